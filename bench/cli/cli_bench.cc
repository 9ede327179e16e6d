// Command-line figures:
//   cli_start_ms_vs_true             what starting `kestrova-cli --version`
//                                    costs over starting /bin/true, in ms: the
//                                    median of paired runs, one after the other
//   cli_projects_vs_list_all_10000   over 10,000 realistic project files,
//                                    `kestrova-cli projects` run as a process
//                                    (start-up, listing, aligned output) /
//                                    an in-process list_all of the same files
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_write.h"
#include "support/measure.h"
#include "support/realistic_project.h"

// Times kestrova-cli as a whole process against two references: an in-process list_all over the
// same project files, and the spawning of /bin/true. main points HOME at a fresh temporary
// directory, fills the projects directory with generated files, and then measures both sides of
// each comparison in turn within one loop. Every child goes through run_program and inherits this
// process's environment, so HOME has to be set before the first one starts. A short listing or a
// failing child throws, so a bad run is not counted as a fast one.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::engine;

constexpr int kProjects = 10000;
constexpr int kRuns = 9;

using Clock = std::chrono::steady_clock;
using bench::median;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void write_plain(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write " + path.string());
  ::close(fd);
}

// Runs the program with one argument (or none), its output to /dev/null.
void run_program(const char* path, const char* arg) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string prog = path, cmd = arg ? arg : "";
  // argv needs writable strings, hence the copies above. Without an argument the second slot is
  // itself the null that ends the list.
  char* argv[] = {prog.data(), arg ? cmd.data() : nullptr, nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ) != 0)
    throw std::runtime_error("spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit code means something only after a normal exit, so WIFEXITED is tested first; death by
  // a signal also counts as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(prog + " " + cmd + " failed");
}

void run_cli_projects() { run_program(KESTROVA_CLI_PATH, "projects"); }

// The start-up of `kestrova-cli --version` beyond that of /bin/true, paired
// so that the machine's load weighs on both alike.
double start_ms_over_true() {
  constexpr int kPairs = 41;
  // Three untimed rounds bring both programs into the page cache before any pair counts.
  for (int i = 0; i < 3; ++i) {
    run_program(KESTROVA_CLI_PATH, "--version");
    run_program("/bin/true", nullptr);
  }
  std::vector<double> differences;
  for (int i = 0; i < kPairs; ++i) {
    auto t0 = Clock::now();
    run_program(KESTROVA_CLI_PATH, "--version");
    const double cli = seconds_since(t0);
    t0 = Clock::now();
    run_program("/bin/true", nullptr);
    // The second seconds_since covers only /bin/true, because t0 was restarted: 5.0 ms against 1.2
    // ms records 3.8.
    differences.push_back((cli - seconds_since(t0)) * 1e3);
  }
  return median(differences);
}

}  // namespace

int main() {
  // mkdtemp overwrites the XXXXXX in place, so tmpl holds the real directory name only after the
  // call.
  std::string tmpl = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  const fs::path home = tmpl;
  ::setenv("HOME", home.c_str(), 1);
  const fs::path projects = _projects_dir();
  for (int n = 0; n < kProjects; ++n) {
    ProjectState p = bench::realistic_project(n);
    write_plain(projects / (p.project_id + ".json"), json::dump(p.to_dict(), json::Style::Indented));
  }

  // Warm the page cache.
  if (ProjectState::list_all().size() != kProjects) throw std::runtime_error("list_all missed files");
  run_cli_projects();

  std::vector<double> list_times, cli_times;
  for (int r = 0; r < kRuns; ++r) {
    auto t0 = Clock::now();
    const std::vector<IndexEntry> entries = ProjectState::list_all();
    list_times.push_back(seconds_since(t0));
    if (entries.size() != kProjects) throw std::runtime_error("list_all missed files");
    t0 = Clock::now();
    run_cli_projects();
    cli_times.push_back(seconds_since(t0));
  }
  const double list_s = median(list_times), cli_s = median(cli_times);
  std::printf("list_all_ms_median: %.1f\ncli_projects_ms_median: %.1f\ncli_projects_vs_list_all_10000: %.3f\n",
              list_s * 1e3, cli_s * 1e3, cli_s / list_s);
  std::printf("cli_start_ms_vs_true: %.2f\n", start_ms_over_true());
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing once the figures are printed.
  fs::remove_all(home, ec);
  return 0;
}
