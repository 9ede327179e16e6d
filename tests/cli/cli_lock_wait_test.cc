// kestrova-cli while another program holds the project's lock: it says on
// standard error that it waits, goes on when the lock is let go, and gives up
// after --wait SECONDS with status 1 and nothing changed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "cli/cli_fixture.h"

namespace kestrova::cli::testing {
namespace {

class CliLockWait : public CliTest {
 protected:
  // The expectations are the command line's English texts.
  const ScopedVariable english_{"KESTROVA_LANG", "en"};

  void SetUp() override {
    store_settings();
    id_ = create_cli_project();
    ok({"loop", "start", id_});
    ok({"run", id_, "--no-model", "--question", "H1"});
    std::optional<engine::ProjectLock> taken = engine::ProjectLock::try_lock(id_);
    ASSERT_TRUE(taken);
    held_.emplace(std::move(*taken));
  }

  // Every file of the store but the locks, with its bytes.
  std::map<std::string, std::string> stored() {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.projects_dir()))
      if (e.is_regular_file() && e.path().extension() != ".lock")
        out[e.path().string()] = kestrova::testing::read_text(e.path());
    return out;
  }

  std::string waiting_line(const std::string& command, const std::string& seconds) {
    return "kestrova-cli " + command + ": waiting for another program to finish changing project " + id_ + " (up to " +
           seconds + " s; --wait SECONDS)\n";
  }

  std::string id_;
  std::optional<engine::ProjectLock> held_;
};

TEST_F(CliLockWait, ACommandSaysItWaitsAndGoesOnWhenTheLockIsLetGo) {
  CliProcess task({"task", id_, "phase0_ethics", "complete"});
  // Until it says so, it has not found the lock held; the test lets go only then.
  std::string said;
  for (int i = 0; i < 6000 && said.empty(); ++i) {
    said = task.err_so_far();
    if (said.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(said, waiting_line("task", "30"));
  // What the holder saves stays: the command reads the project under the lock.
  engine::ProjectState p = engine::ProjectState::load(id_);
  p.set_task("phase0_gap_analysis", "in_progress");
  p.save();
  held_.reset();
  const CliResult r = task.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, waiting_line("task", "30"));
  const json::Object tasks = project_file(id_).at("tasks").as_object();
  EXPECT_EQ(tasks.at("phase0_ethics").as_string(), "complete");
  EXPECT_EQ(tasks.at("phase0_gap_analysis").as_string(), "in_progress");
}

// Every command that changes a project gives up the same way.
TEST_F(CliLockWait, EveryChangeGivesUpAfterItsWaitWithNothingChanged) {
  model_.answer(R"("{\"hypothesis\": \"H2\"}")");
  const std::vector<std::vector<std::string>> commands = {
      {"task", id_, "phase0_ethics", "complete"},
      {"advance", id_},
      {"micro-loop", id_, "phase1_visualization", "-n", "2"},
      {"loop", "config", id_, "--max", "20"},
      {"loop", "mark", id_, "converged"},
      {"loop", "redirect", id_, "--reason", "contaminated"},
      {"results", id_, "1", "--status", "supported", "--confidence", "0.9"},
      {"measure", id_, "1", "--name", "yield", "--value", "82.5"},
      {"run", id_, "--no-model"},
      {"run", id_},
  };
  const std::map<std::string, std::string> before = stored();
  for (std::vector<std::string> args : commands) {
    const std::string command = args[0];
    SCOPED_TRACE(command + " " + (args.size() > 2 ? args[2] : ""));
    args.insert(args.end(), {"--wait", "0.2"});
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, waiting_line(command, "0.2") + "kestrova-cli " + command + ": Project \"" + id_ +
                         "\" is being changed by another program; gave up after 0.2 s of waiting, nothing changed\n");
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(CliLockWait, WaitTakesSecondsFromZeroUp) {
  const CliResult at_once = cli({"advance", id_, "--wait", "0"});
  EXPECT_EQ(at_once.status, 1);
  EXPECT_EQ(at_once.err.find("waiting for"), std::string::npos) << "no wait, nothing to say";
  EXPECT_NE(at_once.err.find("gave up after 0 s"), std::string::npos) << at_once.err;
  const std::pair<const char*, int> refused[] = {{"soon", 2}, {"inf", 2}, {"-1", 1}, {"1e9", 1}};
  for (const auto& [value, status] : refused) {
    const CliResult r = cli({"advance", id_, "--wait", value});
    EXPECT_EQ(r.status, status) << value << ": " << r.err;
    EXPECT_NE(r.err.find("--wait"), std::string::npos) << r.err;
  }
  // Commands that change no project take no --wait.
  EXPECT_EQ(cli({"show", id_, "--wait", "1"}).status, 2);
  held_.reset();
  EXPECT_EQ(ok({"task", id_, "phase0_ethics", "complete", "--wait", "0"}),
            "Ethics & Compliance (phase0_ethics): complete\n");
}

}  // namespace
}  // namespace kestrova::cli::testing
