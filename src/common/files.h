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

// The data folder (not created here): the one use_data_dir named, else
// ~/.kestrova-science.
fs::path data_dir();

// Puts the data folder at `dir` for the rest of the process, in place of
// ~/.kestrova-science: the command line's KESTROVA_HOME. Called before
// anything resolves a path under it (the settings path is fixed at its first
// use); the window and the browser page never call it.
void use_data_dir(fs::path dir);

// What every program does first: when the data folder's own bits let the
// group or others in (a folder made by an earlier version, or opened by
// hand), takes their bits off what the programs keep there (the projects and
// the trash, with everything below them, and the settings and profiles
// files), then off the folder itself, last, so that a start cut short does
// it again. Never loosens a bit, follows no link below the folder, touches
// nothing else in it. A private folder costs one look at it and nothing
// more. Housekeeping: never throws; what cannot be changed stays as it is.
void keep_data_dir_private();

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
