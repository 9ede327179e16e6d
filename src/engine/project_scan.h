// The project files of the projects directory, newest first, and reading one
// of them for simdjson (internal to the store and its listings).
#pragma once

#include <dirent.h>
#include <time.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

// The names of dir's entries that end in ".json", in listing order. Throws
// std::filesystem::filesystem_error when the directory cannot be read; its
// descriptor stays open as long as the result (fd()).
class JsonNames {
 public:
  // No value when the directory may not be listed.
  static std::optional<JsonNames> of(const std::filesystem::path& dir);
  ~JsonNames();
  JsonNames(JsonNames&& other) noexcept;
  JsonNames(const JsonNames&) = delete;
  JsonNames& operator=(const JsonNames&) = delete;
  JsonNames& operator=(JsonNames&&) = delete;

  int fd() const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  JsonNames() = default;
  DIR* dir_ = nullptr;
  std::vector<std::string> names_;
};

// Calls each(dir_fd, name) for every entry of dir whose name ends in
// ".json", in listing order, while listing; false when the directory may not
// be listed. Throws std::filesystem::filesystem_error when it cannot be read.
bool for_each_json_name(const std::filesystem::path& dir,
                        const std::function<void(int dir_fd, const std::string& name)>& each);

class ProjectFiles {
 public:
  struct File {
    std::string name;  // "<something>.json", a regular file (links followed)
    struct timespec mtime;
  };

  // Lists dir's "*.json" regular files by modification time, newest first
  // (equal times in listing order). Entries that are no regular file are
  // passed over unopened. A directory that may not be listed gives a listing
  // that is not readable(); other failures, an entry vanishing among them,
  // throw std::filesystem::filesystem_error.
  static ProjectFiles newest_first(const std::filesystem::path& dir);

  bool readable() const { return names_.has_value(); }
  // The directory's descriptor, for read_padded.
  int fd() const;
  const std::vector<File>& files() const { return files_; }

 private:
  ProjectFiles() = default;
  std::optional<JsonNames> names_;
  std::vector<File> files_;
};

// Reads the whole file name of dir_fd into buf (grown as needed, with
// simdjson's padding after the content) and returns the content's length; no
// value when the entry is no longer a regular file. The open does not block,
// so a FIFO put in a file's place after it was listed is passed over, not
// waited on. When mtime is given it receives the file's modification time.
// Failures throw std::filesystem::filesystem_error naming dir/name.
std::optional<std::size_t> read_padded(int dir_fd, const std::filesystem::path& dir, const std::string& name,
                                       std::string& buf, struct timespec* mtime = nullptr);

}  // namespace kestrova::engine
