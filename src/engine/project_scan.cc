#include "engine/project_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

bool newer(const ProjectFiles::File& a, const ProjectFiles::File& b) {
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
  return a.mtime.tv_nsec > b.mtime.tv_nsec;
}

bool is_project_file_name(std::string_view name) {
  return name.size() >= 5 && name.substr(name.size() - 5) == ".json";
}

// The modification time of a listed entry when it is a regular file, links
// followed; no value for anything else (a FIFO, a socket, a device, a
// directory, a link that leads nowhere or in a circle). An entry that has
// vanished since the listing is a failure.
std::optional<struct timespec> regular_file_mtime(int dir_fd, const fs::path& dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) {
    const int err = errno;
    struct stat link {};
    if ((err == ENOENT || err == ELOOP) && ::fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode))
      return std::nullopt;
    fail("cannot stat file", dir / name, err);
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mtim;
}

}  // namespace

std::optional<JsonNames> JsonNames::of(const fs::path& dir) {
  JsonNames out;
  out.dir_ = ::opendir(dir.c_str());
  if (!out.dir_) {
    if (errno == EACCES || errno == EPERM) return std::nullopt;
    fail("cannot list directory", dir, errno);
  }
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(out.dir_);
    if (!e) {
      if (errno != 0) fail("cannot list directory", dir, errno);
      break;
    }
    if (is_project_file_name(e->d_name)) out.names_.emplace_back(e->d_name);
  }
  return out;
}

JsonNames::~JsonNames() {
  if (dir_) ::closedir(dir_);
}

JsonNames::JsonNames(JsonNames&& other) noexcept : dir_(other.dir_), names_(std::move(other.names_)) {
  other.dir_ = nullptr;
}

int JsonNames::fd() const { return ::dirfd(dir_); }

bool for_each_json_name(const fs::path& dir, const std::function<void(int dir_fd, const std::string& name)>& each) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == EACCES || errno == EPERM) return false;
    fail("cannot list directory", dir, errno);
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  std::string name;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) fail("cannot list directory", dir, errno);
      return true;
    }
    if (!is_project_file_name(e->d_name)) continue;
    name.assign(e->d_name);
    each(::dirfd(d), name);
  }
}

ProjectFiles ProjectFiles::newest_first(const fs::path& dir) {
  ProjectFiles out;
  std::optional<JsonNames> found = JsonNames::of(dir);
  if (!found) return out;
  out.names_.emplace(std::move(*found));
  const int dir_fd = out.fd();
  // Only regular files are project files; anything else is passed over
  // before it is opened.
  out.files_.reserve(out.names_->names().size());
  for (const std::string& name : out.names_->names()) {
    std::optional<struct timespec> mtime = regular_file_mtime(dir_fd, dir, name);
    if (mtime) out.files_.push_back(File{name, *mtime});
  }
  std::stable_sort(out.files_.begin(), out.files_.end(), newer);
  return out;
}

int ProjectFiles::fd() const { return names_->fd(); }

std::optional<std::size_t> read_padded(int dir_fd, const fs::path& dir, const std::string& name, std::string& buf,
                                       struct timespec* mtime) {
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENXIO) return std::nullopt;  // a socket
    fail("cannot open file", dir / name, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("cannot stat file", dir / name, errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (mtime) *mtime = st.st_mtim;
  std::size_t want = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::size_t got = 0;
  for (;;) {
    // One read of the stated size normally fetches everything; a file that
    // reports no size, or shrank, is read to its end.
    if (buf.size() < got + want + 1 + simdjson::SIMDJSON_PADDING)
      buf.resize(std::max(buf.size() * 2, got + want + 1 + simdjson::SIMDJSON_PADDING));
    std::size_t room = buf.size() - simdjson::SIMDJSON_PADDING - got;
    ssize_t n = ::read(fd, buf.data() + got, want > got ? want - got : room);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", dir / name, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (want > 0 && got >= want) break;
  }
  return got;
}

}  // namespace kestrova::engine
