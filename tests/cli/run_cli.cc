/*
 * Starts kestrova-cli with its three standard streams tied to files in a temporary folder of its
 * own, then collects exit status and texts once it ends. Files, unlike pipes, cannot fill up and
 * block the child, and err_so_far can read them while it runs.
 */
#include "cli/run_cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "support/temp_home.h"

extern char** environ;

namespace kestrova::cli::testing {

namespace fs = std::filesystem;

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& input) {
  std::string tmpl = (fs::temp_directory_path() / "kestrova-cli-out-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string out = (dir_ / "out").string(), err = (dir_ / "err").string(), in = (dir_ / "in").string();
  kestrova::testing::write_text(dir_ / "in", input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_text{KESTROVA_CLI_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Filled only after argv_text is complete: growing that vector could move its strings and leave
  // these pointers dangling.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, KESTROVA_CLI_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " KESTROVA_CLI_PATH);
}

CliProcess::CliProcess(CliProcess&& other) noexcept : pid_(other.pid_), dir_(std::move(other.dir_)) {
  // Leaves the source without process or folder, so that its destructor neither waits nor deletes
  // what now belongs to this object.
  other.pid_ = -1;
  other.dir_.clear();
}

CliProcess::~CliProcess() {
  // A process nobody waited for is reaped first, as it may still be writing into the folder.
  if (pid_ > 0) wait();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

CliResult CliProcess::wait() {
  CliResult r;
  int status = 0;
  // A signal can interrupt the wait before the child has ended.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = kestrova::testing::read_text(dir_ / "out");
  r.err = kestrova::testing::read_text(dir_ / "err");
  return r;
}

std::string CliProcess::err_so_far() const { return kestrova::testing::read_text(dir_ / "err"); }

CliResult run_cli(const std::vector<std::string>& args, const std::string& input) {
  return CliProcess(args, input).wait();
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
  ::setenv(name_.c_str(), value.c_str(), 1);
}

// Removes the variable; a value it had before is not restored.
ScopedVariable::~ScopedVariable() { ::unsetenv(name_.c_str()); }

}  // namespace kestrova::cli::testing
