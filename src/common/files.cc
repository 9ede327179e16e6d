/*
 * Holds the process-wide choice of data folder, which a mutex guards for readers and writers.
 */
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

void use_data_dir(fs::path dir) {
  std::lock_guard lock(data_dir_mutex);
  chosen_data_dir = std::move(dir);
}

}  // namespace kestrova::files
