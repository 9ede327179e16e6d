// The two programs as a user starts them: an ordinary failure at start-up ends
// in one line on standard error and status 1, never in an abort.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The defaults describe a run that never got going: not exited and status -1, which fails the
// checks made on it later.
struct Outcome {
  bool exited = false;
  int status = -1;
  std::string out;
  std::string err;
};

// Runs program without the named environment variables; stops it after 20 s.
Outcome run(const char* program, const std::vector<const char*>& unset) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // Descriptors 1 and 2 carry the pipes from here on, so the originals can go before the program
    // starts.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    // Only the child loses these variables. Should execl fail, the child ends with 127, which
    // cannot pass for the expected status 1.
    for (const char* name : unset) ::unsetenv(name);
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent has closed its own write ends by now. While it held them, neither pipe could reach
  // its end.
  Outcome o;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < end) {
    // The 200 ms limit brings a silent program back to the deadline check.
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A pipe closed without remaining data may report POLLHUP alone, and it takes a read to see
      // its end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[1024];
      ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? o.out : o.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // This must precede waitpid, which would otherwise wait for as long as the program runs.
  if (open > 0) ::kill(pid, SIGKILL);  // still running: it did not fail as expected
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.exited = open == 0 && WIFEXITED(status);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

void expect_one_line_and_status_1(const Outcome& o, const std::string& what) {
  EXPECT_TRUE(o.exited) << "stderr: " << o.err;
  EXPECT_EQ(o.status, 1);
  ASSERT_FALSE(o.err.empty());
  // The first newline must be the last character: "no\n" has it at 2 with size 3. A second line or
  // a missing newline fails.
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  EXPECT_THAT(o.err, HasSubstr(what));
  EXPECT_THAT(o.err, Not(HasSubstr("terminate called")));
}

TEST(ProgramsTest, TheBrowserProgramSaysWhenPort8080IsTaken) {
  kestrova::testing::TempHome home;
  // Hold the port; if another program holds it already, that serves as well.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8080);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ours = ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(holder, 1) == 0;
  if (!ours && errno != EADDRINUSE) GTEST_SKIP() << "cannot hold port 8080 here";
  // The holder stays open until the program has ended, so the port cannot become free in between.
  Outcome o = run(KESTROVA_WEB, {});
  ::close(holder);
  expect_one_line_and_status_1(o, "8080");
  EXPECT_THAT(o.err, HasSubstr("another program holds this port"));
  EXPECT_EQ(o.out, "");
}

TEST(ProgramsTest, TheWindowProgramSaysWhenThereIsNoDisplay) {
  kestrova::testing::TempHome home;
  Outcome o = run(KESTROVA_APP, {"DISPLAY", "WAYLAND_DISPLAY"});
  expect_one_line_and_status_1(o, "cannot open a window");
}

// A data folder open to others is the owner's alone once the program has
// started, even when it could not go on.
TEST(ProgramsTest, AnOpenDataFolderIsMadePrivateAtStart) {
  namespace fs = std::filesystem;
  kestrova::testing::TempHome home;
  kestrova::testing::write_text(home.projects_dir() / "p.json", "{}");
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                         fs::perms::others_exec;
  for (const fs::path& d : {home.data_dir(), home.projects_dir()}) fs::permissions(d, open);
  Outcome o = run(KESTROVA_APP, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(o.status, 1) << o.err;
  for (const fs::path& d : {home.data_dir(), home.projects_dir()})
    EXPECT_EQ(fs::status(d).permissions() & fs::perms::mask, fs::perms::owner_all) << d;
}

}  // namespace
