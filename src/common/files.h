// Paths and whole-file I/O shared by the engine and the desktop, through the
// platform Env in use (platform/env.h).
//
// File-system failures are std::filesystem::filesystem_error naming the path
// that the caller gave, never a temporary file of ours.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kestrova::files {

namespace fs = std::filesystem;

// The user's home directory: $HOME when set and non-empty, else the password entry.
inline fs::path home_dir() { return platform::env().home_dir(); }

// ~/.kestrova-science (not created here).
fs::path data_dir();

// The operations below are those of the Env in use; platform/env.h states
// their contracts.
inline std::string read_file(const fs::path& path) { return platform::env().read_file(path); }

inline void write_file_atomic(const fs::path& path, std::string_view content,
                              std::optional<fs::perms> mode = std::nullopt) {
  platform::env().write_file_atomic(path, content, mode);
}

using platform::is_temp_file_name;

inline void sweep_stale_temps(const fs::path& dir) { platform::env().sweep_stale_temps(dir); }

inline void sweep_stale_temps_beside(const fs::path& path) { platform::env().sweep_stale_temps_beside(path); }

inline void append_file(const fs::path& path, std::string_view content, std::optional<fs::perms> mode = std::nullopt) {
  platform::env().append_file(path, content, mode);
}

}  // namespace kestrova::files
