// The project files of the projects directory, and reading one of them for
// simdjson (internal to the store and its listings).
#pragma once

#include <dirent.h>
#include <ctime>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

// Calls each(dir_fd, name) for every entry of dir whose name ends in
// ".json", in listing order, while listing, except entries that the directory
// reports as FIFOs, sockets, devices or directories; false when the directory may not
// be listed. Throws std::filesystem::filesystem_error when it cannot be read.
bool for_each_json_name(const std::filesystem::path& dir,
                        const std::function<void(int dir_fd, const std::string& name)>& each);

// Reads the whole file name of dir_fd into buf (grown as needed, with
// simdjson's padding after the content) and returns the content's length; no
// value when the entry is no longer a regular file, or is a dangling or
// looping link. The open does not block,
// so a FIFO put in a file's place after it was listed is passed over, not
// waited on. When mtime is given it receives the file's modification time.
// Failures throw std::filesystem::filesystem_error naming dir/name.
std::optional<std::size_t> read_padded(int dir_fd, const std::filesystem::path& dir, const std::string& name,
                                       std::string& buf, struct timespec* mtime = nullptr);

}  // namespace kestrova::engine
