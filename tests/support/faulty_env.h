// An Env for tests that makes chosen calls fail as the system would (a
// permission refused, a full disk), whoever runs the test, root included.
// Every other call goes to the POSIX Env. It is in use while it lives.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/env.h"

namespace kestrova::testing {

class FaultyEnv : public platform::EnvWrapper {
 public:
  enum class Op {
    ReadFile,
    WriteFile,
    AppendFile,
    ReadFiles,
    CreateDirectories,
    CreateDirectory,
    ReadFileRange,
    ReadFilePieces,
    Exists,
    Rename,
    LockFile,
    RandomBytes,
    Permissions,
    RemoveFile,
    StatFiles,
    RestrictToOwner
  };

  FaultyEnv();

  // From now on, op fails with the errno value err on every path for which
  // `where` holds (on every path when it is empty). RandomBytes ignores paths.
  void fail(Op op, int err, std::function<bool(const std::filesystem::path&)> where = {});

  void random_bytes(std::span<std::byte> out) override;
  bool exists(const std::filesystem::path& path, bool follow_links, std::error_code& ec) override;
  // A fault makes the bits unknown, as a refused look-up does.
  std::optional<std::filesystem::perms> permissions(const std::filesystem::path& path) override;
  void create_directories(const std::filesystem::path& dir) override;
  bool create_directory(const std::filesystem::path& dir, std::filesystem::perms mode) override;
  std::string read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::size_t length) override;
  void read_file_pieces(const std::filesystem::path& path, std::size_t piece,
                        const std::function<bool(std::string_view)>& visit) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool remove_file(const std::filesystem::path& path) override;
  std::vector<platform::FileStamp> stat_files(const std::filesystem::path& dir, std::string_view suffix) override;
  std::string read_file(const std::filesystem::path& path) override;
  void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                         std::optional<std::filesystem::perms> mode) override;
  void append_file(const std::filesystem::path& path, std::string_view content,
                   std::optional<std::filesystem::perms> mode) override;
  bool read_files(const std::filesystem::path& dir, std::string_view suffix, std::size_t padding, std::string& buffer,
                  const std::function<void(const platform::ListedFile&)>& visit,
                  const platform::UnreadableEntry& on_unreadable) override;
  std::unique_ptr<platform::FileLock> lock_file(const std::filesystem::path& path, bool wait) override;
  // Housekeeping that passes failures over: a fault leaves path as it is.
  void restrict_to_owner(const std::filesystem::path& path, bool contents) override;

 private:
  struct Fault {
    int err;
    std::function<bool(const std::filesystem::path&)> where;
  };
  // The errno value op fails with at path, or 0.
  int fault(Op op, const std::filesystem::path& path) const;
  // Throws the filesystem_error that op's fault at path makes, if any.
  void check(Op op, const std::filesystem::path& path, const char* what) const;

  std::map<Op, Fault> faults_;
  platform::ScopedEnv in_use_;
};

}  // namespace kestrova::testing
