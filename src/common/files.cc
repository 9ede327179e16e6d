#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace kestrova::files {

namespace {

[[noreturn]] void fail(const char* what, const fs::path& p, int err = errno) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }

 private:
  int fd_;
};

void write_all(int fd, std::string_view content, const fs::path& p) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write file", p);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string temp_name(const fs::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFULL));
  return "." + target.filename().string() + suffix;
}

// Opens path without blocking (a FIFO would otherwise wait for a writer, a
// device might be waited on too) and refuses anything but a regular file.
int open_regular(const fs::path& path, int flags, const char* open_what, mode_t create_mode = 0) {
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, create_mode));
  if (fd.get() < 0) fail(open_what, path);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) fail("cannot stat file", path);
  if (S_ISDIR(st.st_mode)) fail(open_what, path, EISDIR);
  if (!S_ISREG(st.st_mode)) fail("not a regular file", path, EINVAL);
  // Regular files never block; clearing the flag keeps every later read and
  // write plainly blocking, whatever the file system makes of it.
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) fail(open_what, path);
  return fd.release();
}

constexpr int kMaxLinks = 40;

// The file that a write to path lands in: path itself, or the end of the
// chain of symbolic links starting there (which need not exist yet).
fs::path final_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0;; ++hops) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (hops == kMaxLinks) fail("cannot write file", path, ELOOP);
    std::error_code ec;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) fail("cannot write file", path, ec.value());
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
}

// Sweeps dir the first time this process writes into it.
void sweep_once(const fs::path& dir) {
  static std::mutex mutex;
  static std::unordered_set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(dir.lexically_normal().string()).second) return;
  }
  sweep_stale_temps(dir);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* res = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
    return fs::path(res->pw_dir);
  throw std::runtime_error("cannot determine the home directory");
}

fs::path data_dir() { return home_dir() / ".kestrova-science"; }

std::string read_file(const fs::path& path) {
  Fd fd(open_regular(path, O_RDONLY, "cannot open file"));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) fail("cannot stat file", path);
  std::string out;
  out.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() + 4096);
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

void write_file_atomic(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) {
  const fs::path target = final_target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  sweep_once(dir);
  mode_t create_mode = 0666;
  bool set_exact = false;
  if (mode) {
    create_mode = static_cast<mode_t>(*mode) & 07777;
    set_exact = true;
  } else {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      create_mode = st.st_mode & 07777;
      set_exact = true;
    }
  }
  // Every failure below names the caller's path: the temporary file is ours,
  // not something the user knows or can act on.
  fs::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    tmp = dir / temp_name(target);
    // Created with no access for others from the start; widened below if asked.
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 set_exact ? (create_mode & 0700) : create_mode);
    if (raw < 0 && errno != EEXIST) fail("cannot write file", path);
  }
  if (raw < 0) fail("cannot write file", path, EEXIST);
  Fd fd(raw);
  try {
    if (set_exact && ::fchmod(fd.get(), create_mode) != 0) fail("cannot set permissions", path);
    write_all(fd.get(), content, path);
    if (::fsync(fd.get()) != 0) fail("cannot flush file", path);
    if (::close(fd.release()) != 0) fail("cannot write file", path);
    if (::rename(tmp.c_str(), target.c_str()) != 0) fail("cannot replace file", path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
}

bool is_temp_file_name(std::string_view name) {
  // "." name "." 12 hex digits ".tmp", the name at least one character.
  constexpr std::size_t kTail = 1 + 12 + 4;
  if (name.size() < 1 + 1 + kTail || name.front() != '.' || !name.ends_with(".tmp")) return false;
  std::string_view tail = name.substr(name.size() - kTail);
  if (tail.front() != '.') return false;
  for (char c : tail.substr(1, 12))
    if (!is_lower_hex(c)) return false;
  return true;
}

void sweep_stale_temps(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (is_temp_file_name(e->d_name)) names.emplace_back(e->d_name);
  if (names.empty()) return;
  const int dir_fd = ::dirfd(d);
  const std::time_t now = std::time(nullptr);
  constexpr std::time_t kStaleAfterSeconds = 60;
  for (const std::string& name : names) {
    struct stat st{};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtim.tv_sec <= kStaleAfterSeconds) continue;
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
}

void sweep_stale_temps_beside(const fs::path& path) {
  fs::path dir;
  try {
    dir = final_target(path).parent_path();
  } catch (const fs::filesystem_error&) {
    return;
  }
  sweep_stale_temps(dir.empty() ? fs::path(".") : dir);
}

void append_file(const fs::path& path, std::string_view content) {
  Fd fd(open_regular(path, O_WRONLY | O_CREAT | O_APPEND, "cannot open file for appending", 0666));
  write_all(fd.get(), content, path);
  if (::close(fd.release()) != 0) fail("cannot close file", path);
}

}  // namespace kestrova::files
