// The POSIX Env: plain system calls, no blocking on FIFOs or devices, and
// every failure naming the caller's path.

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "platform/env.h"

namespace kestrova::platform {

namespace {

// The default err is evaluated at the call, so call this straight after the system call that
// failed. Where another call comes in between, the callers save errno first and pass it in.
[[noreturn]] void fail(const char* what, const fs::path& p, int err = errno) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// Owns one descriptor and closes it on scope exit, including when fail throws. A negative value
// means there is nothing to close, so the result of a failed open can be wrapped before it is
// checked.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the destructor then does nothing. Needed where the descriptor outlives the
  // scope or where the result of close has to be checked.
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// write may take less than it was given, so the loop moves on by what was taken: of 10 bytes with
// 4 written, the next call gets the last 6. Empty content makes no call at all.
void write_all(int fd, std::string_view content, const fs::path& p) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write file", p);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Reads fd to its end into buf from offset `at`, keeping `padding` spare
// bytes after the content; `want` is the size the file reported (0 when it
// reports none). Returns the length read.
std::size_t read_all(int fd, std::size_t want, std::string& buf, std::size_t padding, const fs::path& p) {
  std::size_t got = 0;
  for (;;) {
    // One read of the stated size normally fetches everything; a file that
    // reports no size, or shrank, is read to its end.
    if (buf.size() < got + want + 1 + padding) buf.resize(std::max(buf.size() * 2, got + want + 1 + padding));
    // The resize above leaves room for at least one byte, so a read that returns 0 means the end
    // of the file and not a full buffer.
    const std::size_t room = buf.size() - padding - got;
    // With want 100, the first read asks for 100; if only 40 come, the next asks for 60. The whole
    // room is used only when want is 0, and the buffer then doubles as it fills.
    const ssize_t n = ::read(fd, buf.data() + got, want > got ? want - got : room);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", p);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // Stops without a further read to confirm the end, so bytes added after the size was taken are
    // not read.
    if (want > 0 && got >= want) break;
  }
  // The buffer may be longer than the content, and bytes past this length may be left from an
  // earlier file, so callers have to use the returned length.
  return got;
}

// Opens path without blocking (a FIFO would otherwise wait for a writer, a
// device might be waited on too) and refuses anything but a regular file.
int open_regular(const fs::path& path, int flags, const char* open_what, mode_t create_mode = 0) {
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, create_mode));
  if (fd.get() < 0) fail(open_what, path);
  // Checks the open descriptor and not the path, so the answer is about the very file that was
  // opened, even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("cannot stat file", path);
  // A directory can be opened for reading without an error, so it is turned away here, under the
  // caller's own message.
  if (S_ISDIR(st.st_mode)) fail(open_what, path, EISDIR);
  if (!S_ISREG(st.st_mode)) fail("not a regular file", path, EINVAL);
  // Regular files never block; clearing the flag keeps every later read and
  // write plainly blocking, whatever the file system makes of it.
  const int fl = ::fcntl(fd.get(), F_GETFL);
  // Only O_NONBLOCK is taken out of the flags read back; O_APPEND, which append_file relies on,
  // stays set.
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) fail(open_what, path);
  return fd.release();
}

// Forty links are followed; if the path reached after them is a link too, final_target fails with
// ELOOP, which also ends a loop of links.
constexpr int kMaxLinks = 40;

// The bits of a file created with no mode asked for.
constexpr mode_t kOwnerOnly = 0600;

// Drops the group's and others' bits of what st describes (at path), when it
// has any; a failure is passed over.
void take_off_others(const char* path, const struct stat& st) {
  const mode_t bits = st.st_mode & 07777;
  if ((bits & 077) != 0) (void)::chmod(path, bits & ~static_cast<mode_t>(077));
}

// The file that a write to path lands in: path itself, or the end of the
// chain of symbolic links starting there (which need not exist yet).
fs::path final_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    // Any lstat failure ends the walk as well, not only a missing name; the caller's own system
    // calls then meet the error and report it.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (hops == kMaxLinks) fail("cannot write file", path, ELOOP);
    std::error_code ec;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) fail("cannot write file", path, ec.value());
    // A relative link counts from the directory that holds it: /a/b/conf pointing to ../c/conf
    // gives /a/b/../c/conf, and the system resolves the dots.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
}

// Each thread has its own generator, seeded from env on its first call, so no lock is needed. For
// notes.md and the value 0x1f the name is .notes.md.00000000001f.tmp. sweep_stale_temps finds
// leftovers through is_temp_file_name, so the two have to agree on this shape.
std::string temp_name(Env& env, const fs::path& target) {
  static thread_local std::mt19937_64 rng = [&env] {
    std::uint64_t seed = 0;
    env.random_bytes(std::as_writable_bytes(std::span(&seed, 1)));
    return std::mt19937_64(seed);
  }();
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFULL));
  return "." + target.filename().string() + suffix;
}

// Whether a directory entry may be a regular file: a regular file, or a link
// that ends at one. A dangling or looping link is not; any other failure to
// look it up propagates.
bool may_be_regular(int dir_fd, const fs::path& dir, const dirent& e) {
  if (e.d_type == DT_REG) return true;
  // Some file systems do not report an entry's type; DT_UNKNOWN is therefore looked up like a
  // link.
  if (e.d_type != DT_LNK && e.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  if (::fstatat(dir_fd, e.d_name, &st, 0) != 0) {
    // Saved because the second fstatat may overwrite errno. That lookup tells a link without a
    // target, which is skipped, from an entry that has itself vanished, which is a failure.
    const int err = errno;
    struct stat link {};
    if ((err == ENOENT || err == ELOOP) && ::fstatat(dir_fd, e.d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(link.st_mode))
      return false;
    fail("cannot stat file", dir / e.d_name, err);
  }
  return S_ISREG(st.st_mode);
}

// Owns the directory stream. Closing it also closes the descriptor that dirfd returns, so that
// descriptor is borrowed and must not be used after this object is gone.
class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

// Holds the lock for as long as it lives. It closes fd_ unconditionally, so it must be given a
// valid descriptor that nobody else closes.
class PosixLock : public FileLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  // Closing the last descriptor of the open file releases the lock.
  ~PosixLock() override { ::close(fd_); }
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;

 private:
  int fd_;
};

class PosixEnv : public Env {
 public:
  fs::path home_dir() override {
    // An empty HOME counts as unset and falls through to the user database.
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd pw{};
    passwd* res = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, hence the test of res. pw_dir points
    // into buf, so the path is built before buf goes away.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
      return fs::path(res->pw_dir);
    throw std::runtime_error("cannot determine the home directory");
  }

  void random_bytes(std::span<std::byte> out) override {
    std::size_t got = 0;
    while (got < out.size()) {
      // A large request may be filled in part, so the loop asks for the rest. With flags 0 the
      // call waits until the system's random source is ready.
      const ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("no random bytes from the system: ") + std::strerror(errno));
      }
      got += static_cast<std::size_t>(r);
    }
  }

  std::optional<std::string> variable(std::string_view name) override {
    // getenv needs a terminating NUL, which a string_view does not promise, hence the copy. A
    // variable set to nothing comes back as an empty string, not as nullopt.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }

  fs::path executable_path() override {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

  bool exists(const fs::path& path, bool follow_links, std::error_code& ec) override {
    ec.clear();
    struct stat st {};
    // A dangling link does not exist when links are followed, and exists when they are not.
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0) return true;
    const int err = errno;
    // A missing name or parent is a plain no and leaves ec clear. Any other error, such as EACCES,
    // also returns false but sets ec, so the caller must look at ec before taking false for
    // absent.
    if (err != ENOENT && err != ENOTDIR) ec.assign(err, std::generic_category());
    return false;
  }

  std::optional<std::uintmax_t> file_size(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
  }

  std::optional<fs::perms> permissions(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<fs::perms>(st.st_mode & 07777);
  }

  void create_directories(const fs::path& dir) override {
    // The missing ones, deepest first, found by looking upwards.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) fail("cannot create directory", p, ENOTDIR);
        break;
      }
      if (errno != ENOENT) fail("cannot create directory", p);
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    std::reverse(missing.begin(), missing.end());  // outermost first
    for (const fs::path& p : missing) create_directory(p, fs::perms::owner_all);
  }

  // Returns true only if the directory was made here. One that is already there, or a link to one,
  // gives false and keeps its permissions.
  bool create_directory(const fs::path& dir, fs::perms mode) override {
    const auto bits = static_cast<mode_t>(mode) & 07777;
    if (::mkdir(dir.c_str(), bits) != 0) {
      const int err = errno;
      struct stat st {};
      if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
      fail("cannot create directory", dir, err);
    }
    // mkdir applies the umask; the bits asked for are set exactly.
    if (::chmod(dir.c_str(), bits) != 0) fail("cannot set permissions", dir);
    return true;
  }

  void rename(const fs::path& from, const fs::path& to) override { fs::rename(from, to); }

  bool remove_file(const fs::path& path) override { return fs::remove(path); }

  std::vector<FileStamp> stat_files(const fs::path& dir, std::string_view suffix) override {
    std::vector<FileStamp> out;
    Dir d(::opendir(dir.c_str()));
    if (!d.get()) {
      if (errno == EACCES || errno == EPERM || errno == ENOENT) return out;
      fail("cannot list directory", dir);
    }
    const int dir_fd = ::dirfd(d.get());
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d.get());
      if (!e) {
        if (errno != 0) fail("cannot list directory", dir);
        break;
      }
      const std::string_view name(e->d_name);
      if (!name.ends_with(suffix)) continue;
      struct stat st {};
      if (::fstatat(dir_fd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      out.push_back(FileStamp{std::string(name),
                              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                              static_cast<std::uintmax_t>(st.st_size)});
    }
    return out;
  }

  std::string read_file(const fs::path& path) override {
    Fd fd(open_regular(path, O_RDONLY, "cannot open file"));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("cannot stat file", path);
    std::string out;
    const std::size_t len = read_all(fd.get(), st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, out, 0, path);
    // read_all leaves at least one spare byte in the buffer; this cuts the string to the content.
    out.resize(len);
    return out;
  }

  // Returns fewer bytes when the file ends first: from a 10-byte file, offset 8 and length 5 give
  // 2 bytes, and an offset past the end gives an empty string.
  std::string read_file_range(const fs::path& path, std::uint64_t offset, std::size_t length) override {
    Fd fd(open_regular(path, O_RDONLY, "cannot open file"));
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(fd.get(), out.data() + got, length - got, static_cast<off_t>(offset + got));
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

  void read_file_pieces(const fs::path& path, std::size_t piece,
                        const std::function<bool(std::string_view)>& visit) override {
    Fd fd(open_regular(path, O_RDONLY, "cannot open file"));
    // At least one byte, because a read into an empty buffer returns 0 and would pass for the end
    // of the file.
    std::string buf(std::max<std::size_t>(piece, 1), '\0');
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot read file", path);
      }
      // A piece may be shorter than asked for, and its view is good only during the call, since
      // the next read overwrites buf. A visitor that returns false ends the reading.
      if (n == 0 || !visit(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return;
    }
  }

  void write_file_atomic(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) override {
    const fs::path target = final_target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    sweep_once(dir);
    // The bits asked for, else those of the file replaced, else owner only:
    // set exactly, whatever the umask.
    mode_t create_mode = kOwnerOnly;
    if (mode) {
      create_mode = static_cast<mode_t>(*mode) & 07777;
    } else {
      struct stat st {};
      if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) create_mode = st.st_mode & 07777;
    }
    // Every failure below names the caller's path: the temporary file is ours,
    // not something the user knows or can act on.
    fs::path tmp;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
      tmp = dir / temp_name(*this, target);
      // Created with no access for others from the start; widened below if asked.
      raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode & 0700);
      if (raw < 0 && errno != EEXIST) fail("cannot write file", path);
    }
    if (raw < 0) fail("cannot write file", path, EEXIST);
    Fd fd(raw);
    try {
      if (::fchmod(fd.get(), create_mode) != 0) fail("cannot set permissions", path);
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

  void append_file(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) override {
    const mode_t bits = mode ? static_cast<mode_t>(*mode) & 07777 : kOwnerOnly;
    int raw = -1;
    bool created = false;
    // A file is created here, or opened as it is: the mode goes to a new file only.
    for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
        raw = open_regular(path, O_WRONLY | O_APPEND, "cannot open file for appending");
        break;
      }
      raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, bits);
      if (raw >= 0) {
        created = true;
      } else if (errno != EEXIST) {
        fail("cannot open file for appending", path);
      }
    }
    if (raw < 0) fail("cannot open file for appending", path, EEXIST);
    Fd fd(raw);
    if (created && ::fchmod(fd.get(), bits) != 0) fail("cannot set permissions", path);
    write_all(fd.get(), content, path);
    if (::close(fd.release()) != 0) fail("cannot close file", path);
  }

  void sweep_stale_temps(const fs::path& dir) override {
    Dir d(::opendir(dir.c_str()));
    // Sweeping is only housekeeping, so a directory that cannot be opened is passed over in
    // silence.
    if (!d.get()) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d.get()))
      if (is_temp_file_name(e->d_name)) names.emplace_back(e->d_name);
    if (names.empty()) return;
    const int dir_fd = ::dirfd(d.get());
    const std::time_t now = std::time(nullptr);
    constexpr std::time_t kStaleAfterSeconds = 60;
    for (const std::string& name : names) {
      struct stat st {};
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      // A young file may belong to a write still going on, perhaps in another process. An age of
      // 60 seconds is kept and 61 is removed; a time in the future gives a negative age and is
      // kept.
      if (now - st.st_mtim.tv_sec <= kStaleAfterSeconds) continue;
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }

  void sweep_stale_temps_beside(const fs::path& path) override {
    fs::path dir;
    try {
      // Temporary files lie beside the final target, not beside a link that leads to it, so the
      // links are followed as write_file_atomic does.
      dir = final_target(path).parent_path();
    } catch (const fs::filesystem_error&) {
      return;
    }
    sweep_stale_temps(dir.empty() ? fs::path(".") : dir);
  }

  // Works in two passes: the first collects the matching names, the second opens, reads and visits
  // them one by one. Only a directory that may not be opened gives false; other listing errors
  // throw.
  bool read_files(const fs::path& dir, std::string_view suffix, std::size_t padding, std::string& buffer,
                  const std::function<void(const ListedFile&)>& visit, const UnreadableEntry& on_unreadable) override {
    Dir d(::opendir(dir.c_str()));
    if (!d.get()) {
      if (errno == EACCES || errno == EPERM) return false;
      fail("cannot list directory", dir);
    }
    const int dir_fd = ::dirfd(d.get());

    // The matching names first, each ended by a NUL, one after the other: the
    // visitor may write into the directory.
    std::string names;
    std::size_t matched = 0;
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is cleared in each round because the calls in the loop body may set it.
      errno = 0;
      const dirent* e = ::readdir(d.get());
      if (!e) {
        if (errno != 0) fail("cannot list directory", dir);
        break;
      }
      const std::size_t len = std::strlen(e->d_name);
      if (!std::string_view(e->d_name, len).ends_with(suffix)) continue;
      bool regular = false;
      try {
        regular = may_be_regular(dir_fd, dir, *e);
      } catch (const fs::filesystem_error& error) {
        if (!on_unreadable) throw;
        // The entry is reported and left out, as regular is still false; without a callback the
        // exception ends the whole listing.
        on_unreadable(std::string_view(e->d_name, len), error);
      }
      if (regular) {
        names.append(e->d_name, len + 1);
        // Counts the names kept by the first pass. Fewer may be visited, as the second pass skips
        // entries that fail or are no longer regular files.
        ++matched;
      }
    }

    for (std::size_t at = 0; at < names.size();) {
      const char* name = names.c_str() + at;
      const std::size_t name_len = std::strlen(name);
      // Moves on before anything can skip the entry, so a continue below cannot repeat the same
      // name.
      at += name_len + 1;
      struct stat st {};
      std::size_t len = 0;
      try {
        Fd fd(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd.get() < 0) {
          if (errno == ENXIO) continue;  // a socket
          fail("cannot open file", dir / name);
        }
        if (::fstat(fd.get(), &st) != 0) fail("cannot stat file", dir / name);
        // The entry may have been replaced since the first pass, so its type is checked again on
        // the open descriptor.
        if (!S_ISREG(st.st_mode)) continue;
        const std::size_t want = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
        len = read_all(fd.get(), want, buffer, padding, dir / name);
      } catch (const fs::filesystem_error& error) {
        if (!on_unreadable) throw;
        on_unreadable(std::string_view(name, name_len), error);
        continue;
      }
      // Outside the try block, so an exception from the visitor is not taken for an unreadable
      // file. The content view lasts only until the next file is read into the same buffer. The
      // time is in nanoseconds: 5 s and 250 ns give 5000000250.
      visit(ListedFile{std::string_view(name, name_len), std::string_view(buffer.data(), len),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, matched});
    }
    return true;
  }

  void restrict_to_owner(const fs::path& path, bool contents) override {
    if (!contents) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) take_off_others(path.c_str(), st);
      return;
    }
    // A link at path leads to what is walked; nftw itself follows none.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return;
    const std::string start(real);
    std::free(real);
    constexpr int kOpenDirectories = 16;
    ::nftw(
        start.c_str(),
        [](const char* entry, const struct stat* st, int kind, FTW*) {
          // Links, and entries that could not be looked at, are passed over.
          if (kind == FTW_F || kind == FTW_D || kind == FTW_DP || kind == FTW_DNR) take_off_others(entry, *st);
          return 0;
        },
        kOpenDirectories, FTW_PHYS | FTW_DEPTH);
  }

  std::unique_ptr<FileLock> lock_file(const fs::path& path, bool wait) override {
    int raw;
    do {
      raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerOnly);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) fail("cannot open lock file", path);
    Fd fd(raw);
    while (::flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK && !wait) return nullptr;
      fail("cannot lock file", path);
    }
    return std::make_unique<PosixLock>(fd.release());
  }

 private:
  // Sweeps dir the first time this process writes into it.
  void sweep_once(const fs::path& dir) {
    {
      // The mutex covers only the set, not the sweep. The directory is marked first, so other
      // threads can write into it while the sweep runs.
      std::lock_guard lock(swept_mutex_);
      if (!swept_.insert(dir.lexically_normal().string()).second) return;
    }
    sweep_stale_temps(dir);
  }

  std::mutex swept_mutex_;
  // Directories already swept, in normalized spelling: a/./b and a/b count as one. Guarded by
  // swept_mutex_.
  std::unordered_set<std::string> swept_;
};

}  // namespace

// Built on the first call and shared from then on, so the record of swept directories holds for
// all users of this Env.
Env& default_env() {
  static PosixEnv env;
  return env;
}

}  // namespace kestrova::platform
