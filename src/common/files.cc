#include "common/files.h"

#include <mutex>

namespace kestrova::files {

namespace {

std::mutex data_dir_mutex;
std::optional<fs::path> chosen_data_dir;

}  // namespace

fs::path data_dir() {
  {
    std::lock_guard lock(data_dir_mutex);
    // Copied out before the lock is released.
    if (chosen_data_dir) return *chosen_data_dir;
  }
  return home_dir() / ".kestrova-science";
}

void keep_data_dir_private() {
  // What the programs keep in the data folder: the engine's two folders and
  // the connection's two files.
  static constexpr const char* kKept[] = {"projects", "trash", "desktop-config.json", "profiles.json"};
  constexpr fs::perms kOthers = fs::perms::group_all | fs::perms::others_all;
  try {
    const fs::path dir = data_dir();
    const std::optional<fs::perms> bits = platform::env().permissions(dir);
    if (!bits || (*bits & kOthers) == fs::perms::none) return;
    for (const char* name : kKept) platform::env().restrict_to_owner(dir / name, true);
    platform::env().restrict_to_owner(dir, false);
  } catch (const std::exception&) {
    // No home to find the folder in: nothing of ours to keep private.
  }
}

void use_data_dir(fs::path dir) {
  std::lock_guard lock(data_dir_mutex);
  chosen_data_dir = std::move(dir);
}

}  // namespace kestrova::files
