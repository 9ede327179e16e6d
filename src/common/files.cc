#include "common/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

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
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("cannot open file", path);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) fail("cannot stat file", path);
  if (S_ISDIR(st.st_mode)) fail("cannot read file", path, EISDIR);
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
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  mode_t create_mode = 0666;
  bool set_exact = false;
  if (mode) {
    create_mode = static_cast<mode_t>(*mode) & 07777;
    set_exact = true;
  } else {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      create_mode = st.st_mode & 07777;
      set_exact = true;
    }
  }
  fs::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    tmp = dir / temp_name(path);
    // Created with no access for others from the start; widened below if asked.
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, set_exact ? (create_mode & 0700) : create_mode);
    if (raw < 0 && errno != EEXIST) fail("cannot create file", tmp);
  }
  if (raw < 0) fail("cannot create file", tmp, EEXIST);
  Fd fd(raw);
  try {
    if (set_exact && ::fchmod(fd.get(), create_mode) != 0) fail("cannot set permissions", tmp);
    write_all(fd.get(), content, tmp);
    if (::fsync(fd.get()) != 0) fail("cannot flush file", tmp);
    if (::close(fd.release()) != 0) fail("cannot close file", tmp);
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace file", path);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
}

void append_file(const fs::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (fd.get() < 0) fail("cannot open file for appending", path);
  write_all(fd.get(), content, path);
  if (::close(fd.release()) != 0) fail("cannot close file", path);
}

}  // namespace kestrova::files
