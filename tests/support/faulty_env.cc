/*
 * Puts a layer of chosen failures in front of the real file system calls. A test registers a fault
 * for an operation, and each override looks it up before it hands the call on to EnvWrapper, so a
 * failing call never reaches the disk. Most overrides throw through check(), while those whose
 * callers expect an error code, an empty value or silence answer in that way instead. The fault
 * table has no lock, so faults should be set before other threads use the Env.
 */
#include "support/faulty_env.h"

#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kestrova::testing {

namespace fs = std::filesystem;

// in_use_ is declared last, so the fault table exists before this Env is put to use, and is
// destroyed first, so the Env is out of use before the table goes.
FaultyEnv::FaultyEnv() : EnvWrapper(platform::default_env()), in_use_(*this) {}

// One fault is kept per operation: a second call for the same op replaces the first, path
// condition included. An err of 0 would mean no fault.
void FaultyEnv::fail(Op op, int err, std::function<bool(const fs::path&)> where) {
  faults_[op] = Fault{err, std::move(where)};
}

int FaultyEnv::fault(Op op, const fs::path& path) const {
  auto it = faults_.find(op);
  if (it == faults_.end() || (it->second.where && !it->second.where(path))) return 0;
  return it->second.err;
}

void FaultyEnv::check(Op op, const fs::path& path, const char* what) const {
  // The generic category reads err as an errno value, so a caller's comparison with std::errc
  // works: EACCES equals std::errc::permission_denied.
  if (int err = fault(op, path)) throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

void FaultyEnv::random_bytes(std::span<std::byte> out) {
  if (int err = fault(Op::RandomBytes, {}))
    throw std::runtime_error(std::string("no random bytes from the system: ") + std::strerror(err));
  EnvWrapper::random_bytes(out);
}

std::optional<fs::perms> FaultyEnv::permissions(const fs::path& path) {
  // The errno value is dropped here, since the result has no room for it; any fault looks the
  // same.
  if (fault(Op::Permissions, path)) return std::nullopt;
  return EnvWrapper::permissions(path);
}

bool FaultyEnv::exists(const fs::path& path, bool follow_links, std::error_code& ec) {
  if (int err = fault(Op::Exists, path)) {
    // This form does not throw. The false alone would read as "not there", so the caller has to
    // look at ec to tell a failure from an absent file.
    ec.assign(err, std::generic_category());
    return false;
  }
  return EnvWrapper::exists(path, follow_links, ec);
}

void FaultyEnv::create_directories(const fs::path& dir) {
  check(Op::CreateDirectories, dir, "cannot create directory");
  EnvWrapper::create_directories(dir);
}

bool FaultyEnv::create_directory(const fs::path& dir, fs::perms mode) {
  check(Op::CreateDirectory, dir, "cannot create directory");
  return EnvWrapper::create_directory(dir, mode);
}

std::string FaultyEnv::read_file_range(const fs::path& path, std::uint64_t offset, std::size_t length) {
  check(Op::ReadFileRange, path, "cannot open file");
  return EnvWrapper::read_file_range(path, offset, length);
}

void FaultyEnv::read_file_pieces(const fs::path& path, std::size_t piece,
                                 const std::function<bool(std::string_view)>& visit) {
  // Fails before the first piece, so visit is not called at all.
  check(Op::ReadFilePieces, path, "cannot open file");
  EnvWrapper::read_file_pieces(path, piece, visit);
}

void FaultyEnv::rename(const fs::path& from, const fs::path& to) {
  // The fault's condition sees only the source path; one written for the target's name would not
  // match.
  check(Op::Rename, from, "cannot rename");
  EnvWrapper::rename(from, to);
}

bool FaultyEnv::remove_file(const fs::path& path) {
  check(Op::RemoveFile, path, "cannot remove");
  return EnvWrapper::remove_file(path);
}

std::vector<platform::FileStamp> FaultyEnv::stat_files(const fs::path& dir, std::string_view suffix) {
  check(Op::StatFiles, dir, "cannot list directory");
  return EnvWrapper::stat_files(dir, suffix);
}

std::string FaultyEnv::read_file(const fs::path& path) {
  check(Op::ReadFile, path, "cannot open file");
  return EnvWrapper::read_file(path);
}

void FaultyEnv::write_file_atomic(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) {
  // Checked before anything is written, so a file already at path keeps its old content.
  check(Op::WriteFile, path, "cannot write file");
  EnvWrapper::write_file_atomic(path, content, mode);
}

void FaultyEnv::append_file(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) {
  check(Op::AppendFile, path, "cannot open file for appending");
  EnvWrapper::append_file(path, content, mode);
}

bool FaultyEnv::read_files(const fs::path& dir, std::string_view suffix, std::size_t padding, std::string& buffer,
                           const std::function<void(const platform::ListedFile&)>& visit,
                           const platform::UnreadableEntry& on_unreadable) {
  // This operation is looked up at two levels: first for the directory, then for each file in it.
  // A fault without a condition already matches the directory, so failing a single file needs a
  // condition that holds for the file's path and not for dir.
  if (int err = fault(Op::ReadFiles, dir)) {
    if (err == EACCES || err == EPERM) return false;  // as the POSIX Env answers a refused listing
    // Always throws here, as the same fault was just found: EIO, for example, ends up as a
    // filesystem_error, while EACCES returned false above.
    check(Op::ReadFiles, dir, "cannot list directory");
  }
  // A fault on a file of the directory fails the listing when it reaches it,
  // or is handed to on_unreadable when there is one.
  return EnvWrapper::read_files(
      dir, suffix, padding, buffer,
      [&](const platform::ListedFile& file) {
        // The check throws and is caught at once so that on_unreadable receives the same kind of
        // error that a caller without a handler would see.
        try {
          check(Op::ReadFiles, dir / file.name, "cannot open file");
        } catch (const fs::filesystem_error& error) {
          if (!on_unreadable) throw;
          on_unreadable(file.name, error);
          // Skips visit for this file only; the listing goes on with the next one.
          return;
        }
        visit(file);
      },
      on_unreadable);
}

void FaultyEnv::restrict_to_owner(const fs::path& path, bool contents) {
  // No exception and no result: the caller cannot notice the fault except by looking at the
  // permissions afterwards.
  if (fault(Op::RestrictToOwner, path) == 0) EnvWrapper::restrict_to_owner(path, contents);
}

std::unique_ptr<platform::FileLock> FaultyEnv::lock_file(const fs::path& path, bool wait) {
  // Comes before any waiting, so a faulty lock fails at once even when wait is true.
  check(Op::LockFile, path, "cannot lock file");
  return EnvWrapper::lock_file(path, wait);
}

}  // namespace kestrova::testing
