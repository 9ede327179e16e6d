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

bool is_project_file_name(std::string_view name) { return name.size() >= 5 && name.substr(name.size() - 5) == ".json"; }

}  // namespace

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
    // FIFOs, sockets, devices and directories are never opened; links and
    // entries of unknown type are checked when they are read.
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    name.assign(e->d_name);
    each(::dirfd(d), name);
  }
}

std::optional<std::size_t> read_padded(int dir_fd, const fs::path& dir, const std::string& name, std::string& buf,
                                       struct timespec* mtime) {
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    if (err == ENXIO) return std::nullopt;  // a socket
    // A dangling or looping link is no project file; a file that vanished is
    // a failure.
    struct stat link {};
    if ((err == ENOENT || err == ELOOP) && ::fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode))
      return std::nullopt;
    fail("cannot open file", dir / name, err);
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
