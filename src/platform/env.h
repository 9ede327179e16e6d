// The platform seam: everything the program asks of the operating system's
// file system, its random bytes and the user's home directory goes through
// one Env. The programs use the POSIX one; tests put in an Env of their own
// (see ScopedEnv) to make a step fail the way a full disk or a refused
// permission would.
//
// File-system failures are std::filesystem::filesystem_error naming the path
// that the caller gave, never a temporary file of ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

namespace fs = std::filesystem;

// One file that Env::read_files hands to its visitor. The views live until
// the visitor returns.
struct ListedFile {
  std::string_view name;     // the entry's name in the directory
  std::string_view content;  // the whole content; `padding` writable bytes follow it
  std::int64_t modified_ns;  // modification time, nanoseconds since the epoch
  std::size_t matched;       // names that matched in this listing: at least the number of visits, for reserving
};

// One entry that Env::stat_files reports: what tells a later look whether
// the file changed.
struct FileStamp {
  std::string name;          // the entry's name in the directory
  std::int64_t modified_ns;  // modification time, nanoseconds since the epoch
  std::uintmax_t size;       // size in bytes
  bool operator==(const FileStamp&) const = default;
};

// Told of a matching entry that Env::read_files could not check, open or
// read, with the failure, which names the file.
using UnreadableEntry = std::function<void(std::string_view name, const fs::filesystem_error& error)>;

// A held advisory lock on a file; dropping it releases the lock.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class Env {
 public:
  virtual ~Env() = default;

  // The user's home directory: $HOME when set and non-empty, else the
  // password entry. Throws std::runtime_error when neither gives one.
  virtual fs::path home_dir() = 0;

  // Fills out with random bytes from the system. Throws std::runtime_error
  // when the system gives none.
  virtual void random_bytes(std::span<std::byte> out) = 0;

  // The value of the process's environment variable `name`; no value when it
  // is not set.
  virtual std::optional<std::string> variable(std::string_view name) = 0;

  // The path of the running program's executable, links resolved; an empty
  // path when the system cannot tell.
  virtual fs::path executable_path() = 0;

  // Whether something exists at path, following links when follow_links (a
  // dangling link then does not exist) and not otherwise. Absence includes a
  // path component that is not a directory. Any other failure of the check
  // sets ec (and the result is false).
  virtual bool exists(const fs::path& path, bool follow_links, std::error_code& ec) = 0;

  // The size of the regular file at path, links followed; no value when
  // there is none or it cannot be looked up.
  virtual std::optional<std::uintmax_t> file_size(const fs::path& path) = 0;

  // The permission bits of the file at path, links followed; no value when
  // nothing is there or it cannot be looked up.
  virtual std::optional<fs::perms> permissions(const fs::path& path) = 0;

  // Creates dir and its missing parents, like std::filesystem::create_directories,
  // each directory it creates with exactly the bits 0700 (owner only; the umask
  // does not apply); those that exist keep theirs. Something other than a
  // directory in the way is refused.
  virtual void create_directories(const fs::path& dir) = 0;

  // Creates the directory dir, whose parent must exist, with exactly the
  // permission bits mode (the umask does not apply). Returns false, changing
  // nothing, when a directory (or a link to one) is there already; anything
  // else there is refused.
  virtual bool create_directory(const fs::path& dir, fs::perms mode) = 0;

  // Renames from to to, replacing a file at to. A directory is moved whole
  // (within one file system).
  virtual void rename(const fs::path& from, const fs::path& to) = 0;
  // Removes the file (or empty directory) at path; false when nothing was
  // there. Any other failure throws, naming path.
  virtual bool remove_file(const fs::path& path) = 0;

  // The whole content of a regular file, symbolic links followed. The file is
  // opened without blocking and checked before anything is read, so a FIFO, a
  // socket, a device or a directory at the path is refused with a
  // filesystem_error at once instead of being waited on or read.
  virtual std::string read_file(const fs::path& path) = 0;

  // Up to length bytes of the regular file at path, from byte offset on:
  // fewer at its end, none past it. Opens the file as read_file does.
  virtual std::string read_file_range(const fs::path& path, std::uint64_t offset, std::size_t length) = 0;

  // Reads the regular file at path from its start through one open, in
  // pieces of at most `piece` bytes held in one buffer, and hands each to
  // visit, which returns false to stop there. Opens the file as read_file does.
  virtual void read_file_pieces(const fs::path& path, std::size_t piece,
                                const std::function<bool(std::string_view)>& visit) = 0;

  // Replaces path's content atomically: writes a temporary file, flushes it to
  // disk and renames it over the file, so readers see the old content or the
  // new, never a part. With `mode` the file gets exactly those permission bits,
  // from its creation on; without it, an existing file's bits are kept and a new
  // file gets 0600 (owner only).
  //
  // A symbolic link at path is written through, not replaced: the chain of
  // links (relative targets taken from each link's own directory) is followed to
  // its end, and that file is replaced in its own directory, so the links stay
  // and their final target gets the content and the mode. A dangling link gets
  // its target created, as a plain write through the link would do; the
  // target's directory must exist. More than 40 links in a row fail with ELOOP.
  //
  // The temporary file is named ".<file name>.<12 lowercase hex digits>.tmp"
  // (see is_temp_file_name) and never outlives a failed call. Before the first
  // write into a directory in this process, stale temporary files of that
  // naming left there by an interrupted earlier process are swept (see
  // sweep_stale_temps).
  //
  // Failures name path, whatever step failed; the old content is kept then.
  virtual void write_file_atomic(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) = 0;

  // Appends content to path, creating it when absent, in one write where the
  // system allows. Only a regular file is appended to (opened without
  // blocking); anything else is refused. With `mode` a file that the call
  // creates gets exactly those permission bits; without it, 0600 (owner only).
  // An existing file keeps its bits.
  virtual void append_file(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) = 0;

  // Removes from dir (not its sub-directories) every regular file whose name
  // is_temp_file_name and whose modification time is more than a minute old:
  // the leftovers of writes that were killed, which may hold copies of secrets.
  // A younger one may belong to a write in progress in another process and is
  // left alone, as are links, directories and every other name. Housekeeping
  // only: a directory that cannot be listed, or a file that cannot be removed,
  // is passed over silently.
  virtual void sweep_stale_temps(const fs::path& dir) = 0;

  // sweep_stale_temps of the directory where write_file_atomic(path) puts its
  // temporary files: that of the file at the end of path's chain of links.
  // Silent like the sweep itself, also when the links cannot be followed.
  virtual void sweep_stale_temps_beside(const fs::path& path) = 0;

  // Reads, in directory order, every regular file directly in dir whose name
  // ends in suffix (symbolic links to one included) and hands each to visit
  // with its whole content and modification time. buffer is reused for every
  // file (and across calls, when the caller keeps it): each file is opened
  // once, and its content is followed in the buffer by `padding` bytes the
  // visitor may use, e.g. for a parser that reads past the end.
  //
  // Entries that the directory reports as anything else (FIFOs, sockets,
  // devices, directories) are passed over without being opened; links and
  // entries of unknown type are checked first, and a dangling or looping link
  // is passed over too. The open itself does not block, so a FIFO put in a
  // file's place after it was checked is passed over, not waited on.
  //
  // Returns false, visiting nothing, when dir cannot be opened for want of
  // permission. Any other failure (dir missing, a file that cannot be opened
  // or read, or vanished meanwhile) throws, naming the directory or the file;
  // so does whatever visit throws. With on_unreadable, a file that cannot be
  // checked, opened or read is handed to it instead and the listing goes on.
  virtual bool read_files(const fs::path& dir, std::string_view suffix, std::size_t padding, std::string& buffer,
                          const std::function<void(const ListedFile&)>& visit,
                          const UnreadableEntry& on_unreadable) = 0;

  // The name, modification time and size of every entry directly in dir
  // whose name ends in suffix, in directory order, links followed; entries
  // that are no regular file (after following) are left out, and so is an
  // entry that vanishes while being looked at. Opens and reads no file. An
  // absent directory, or one that cannot be listed for want of permission,
  // gives nothing; any other failure throws, naming dir.
  virtual std::vector<FileStamp> stat_files(const fs::path& dir, std::string_view suffix) = 0;

  // Takes the group's and others' permission bits off what is at path (a
  // symbolic link there is followed) and, with contents, off everything below
  // it, deepest first, so that a directory changes after what it holds and a
  // walk cut short leaves it as open as it was. Bits are only ever taken off.
  // Links below path are neither followed nor changed. Housekeeping: nothing
  // at path, an entry that cannot be looked at or changed (one of another
  // owner, one that vanished) is passed over silently and the rest done.
  virtual void restrict_to_owner(const fs::path& path, bool contents) = 0;

  // An exclusive advisory lock on the file at path, created (0600, owner only)
  // when absent and never deleted. With wait, blocks until the lock is held; without it,
  // returns null when someone else holds it. Two locks taken on one file
  // exclude each other, also within one process; the lock goes with the
  // process that holds it.
  virtual std::unique_ptr<FileLock> lock_file(const fs::path& path, bool wait) = 0;
};

// The POSIX Env of this system.
Env& default_env();

// The Env in use: default_env() unless a ScopedEnv has put in another.
Env& env();

// Puts `replacement` in use for its own lifetime, then the previous Env
// again. For tests; not meant to be changed while other threads use env().
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& replacement);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// An Env that hands every call to another one; override the calls to change.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}

  fs::path home_dir() override { return target_.home_dir(); }
  void random_bytes(std::span<std::byte> out) override { target_.random_bytes(out); }
  std::optional<std::string> variable(std::string_view name) override { return target_.variable(name); }
  fs::path executable_path() override { return target_.executable_path(); }
  bool exists(const fs::path& path, bool follow_links, std::error_code& ec) override {
    return target_.exists(path, follow_links, ec);
  }
  std::optional<std::uintmax_t> file_size(const fs::path& path) override { return target_.file_size(path); }
  std::optional<fs::perms> permissions(const fs::path& path) override { return target_.permissions(path); }
  void create_directories(const fs::path& dir) override { target_.create_directories(dir); }
  bool create_directory(const fs::path& dir, fs::perms mode) override { return target_.create_directory(dir, mode); }
  void rename(const fs::path& from, const fs::path& to) override { target_.rename(from, to); }
  bool remove_file(const fs::path& path) override { return target_.remove_file(path); }
  std::string read_file(const fs::path& path) override { return target_.read_file(path); }
  std::string read_file_range(const fs::path& path, std::uint64_t offset, std::size_t length) override {
    return target_.read_file_range(path, offset, length);
  }
  void read_file_pieces(const fs::path& path, std::size_t piece,
                        const std::function<bool(std::string_view)>& visit) override {
    target_.read_file_pieces(path, piece, visit);
  }
  void write_file_atomic(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) override {
    target_.write_file_atomic(path, content, mode);
  }
  void append_file(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) override {
    target_.append_file(path, content, mode);
  }
  void sweep_stale_temps(const fs::path& dir) override { target_.sweep_stale_temps(dir); }
  void sweep_stale_temps_beside(const fs::path& path) override { target_.sweep_stale_temps_beside(path); }
  bool read_files(const fs::path& dir, std::string_view suffix, std::size_t padding, std::string& buffer,
                  const std::function<void(const ListedFile&)>& visit, const UnreadableEntry& on_unreadable) override {
    return target_.read_files(dir, suffix, padding, buffer, visit, on_unreadable);
  }
  std::vector<FileStamp> stat_files(const fs::path& dir, std::string_view suffix) override {
    return target_.stat_files(dir, suffix);
  }
  void restrict_to_owner(const fs::path& path, bool contents) override { target_.restrict_to_owner(path, contents); }
  std::unique_ptr<FileLock> lock_file(const fs::path& path, bool wait) override {
    return target_.lock_file(path, wait);
  }

 private:
  Env& target_;
};

// Whether name has the form of write_file_atomic's temporary files:
// "." + a non-empty name + "." + 12 lowercase hex digits + ".tmp".
bool is_temp_file_name(std::string_view name);

}  // namespace kestrova::platform
