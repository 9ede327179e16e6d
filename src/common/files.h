// Paths and whole-file I/O shared by the engine and the desktop.
//
// File-system failures are std::filesystem::filesystem_error naming the path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::files {

namespace fs = std::filesystem;

// The user's home directory: $HOME when set and non-empty, else the password entry.
fs::path home_dir();

// ~/.kestrova-science (not created here).
fs::path data_dir();

// The whole content of a file.
std::string read_file(const fs::path& path);

// Replaces path's content atomically: writes a temporary file in the same
// directory, flushes it to disk and renames it over path, so readers see the
// old content or the new, never a part. With `mode` the file gets exactly
// those permission bits, from its creation on; without it, an existing file's
// bits are kept and a new file gets 0666 less the umask.
void write_file_atomic(const fs::path& path, std::string_view content, std::optional<fs::perms> mode = std::nullopt);

// Appends content to path, creating it when absent.
void append_file(const fs::path& path, std::string_view content);

}  // namespace kestrova::files
