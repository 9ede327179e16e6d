// Paths and whole-file I/O shared by the engine and the desktop.
//
// File-system failures are std::filesystem::filesystem_error naming the path
// that the caller gave, never a temporary file of ours.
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

// The whole content of a regular file, symbolic links followed. The file is
// opened without blocking and checked before anything is read, so a FIFO, a
// socket, a device or a directory at the path is refused with a
// filesystem_error at once instead of being waited on or read.
std::string read_file(const fs::path& path);

// Replaces path's content atomically: writes a temporary file, flushes it to
// disk and renames it over the file, so readers see the old content or the
// new, never a part. With `mode` the file gets exactly those permission bits,
// from its creation on; without it, an existing file's bits are kept and a new
// file gets 0666 less the umask.
//
// A symbolic link at path is written through, not replaced: the chain of
// links (relative targets taken from each link's own directory) is followed to
// its end, and that file is replaced in its own directory, so the links stay
// and their final target gets the content and the mode. A dangling link gets
// its target created, as a plain write through the link would do; the
// target's directory must exist. More than 40 links in a row fail with ELOOP.
//
// The temporary file is named ".<file name>.<12 lowercase hex digits>.tmp"
// and never outlives a failed call. Before the first write into a directory
// in this process, stale temporary files of that naming left there by an
// interrupted earlier process are swept (see sweep_stale_temps).
//
// Failures name path, whatever step failed; the old content is kept then.
void write_file_atomic(const fs::path& path, std::string_view content, std::optional<fs::perms> mode = std::nullopt);

// Whether name has the form of write_file_atomic's temporary files:
// "." + a non-empty name + "." + 12 lowercase hex digits + ".tmp".
bool is_temp_file_name(std::string_view name);

// Removes from dir (not its sub-directories) every regular file whose name
// is_temp_file_name and whose modification time is more than a minute old:
// the leftovers of writes that were killed, which may hold copies of secrets.
// A younger one may belong to a write in progress in another process and is
// left alone, as are links, directories and every other name. Housekeeping
// only: a directory that cannot be listed, or a file that cannot be removed,
// is passed over silently.
void sweep_stale_temps(const fs::path& dir);

// sweep_stale_temps of the directory where write_file_atomic(path) puts its
// temporary files: that of the file at the end of path's chain of links.
// Silent like the sweep itself, also when the links cannot be followed.
void sweep_stale_temps_beside(const fs::path& path);

// Appends content to path, creating it when absent. Only a regular file is
// appended to (opened without blocking); anything else is refused.
void append_file(const fs::path& path, std::string_view content);

}  // namespace kestrova::files
