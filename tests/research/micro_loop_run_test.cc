// Micro-loop runs as every front end makes them: bounded, entry by entry
// under the project's lock, the end saved on the project as it is by then.
#include "research/micro_loop_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/engine.h"
#include "engine/project_lock.h"
#include "research/project_change.h"
#include "support/temp_home.h"

namespace kestrova::research {
namespace {

namespace fs = std::filesystem;

class MicroLoopRunTest : public testing::TempHomeTest {
 protected:
  MicroLoopRunTest() {
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "Spin qubits");
    p.save();
    id_ = p.project_id;
  }
  fs::path log() const { return home_.projects_dir() / id_ / "micro-loops" / (task_ + ".jsonl"); }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    const std::string text = testing::read_text(log());
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  std::string project_text() const { return testing::read_text(home_.projects_dir() / (id_ + ".json")); }
  json::Object project_file() const { return json::parse(project_text()).as_object(); }

  std::string id_;
  const std::string task_ = "phase0_ethics";
};

TEST_F(MicroLoopRunTest, EachEntryIsWrittenOnItsOwnAndTheEndSavedOnce) {
  std::vector<std::string> seen;
  const MicroLoopRun run = run_micro_loop(id_, task_, 3, "guide", [&](const engine::MicroIteration& e) {
    // Written before it is told of, and the lock released again.
    EXPECT_EQ(log_lines().size(), static_cast<std::size_t>(e.index));
    EXPECT_EQ(log_lines().back(), json::dump(e.to_dict(), json::Style::SingleLine));
    EXPECT_TRUE(engine::ProjectLock::try_lock(id_).has_value());
    EXPECT_EQ(project_file().at("tasks").as_object().at(task_).as_string(), "pending") << "nothing saved yet";
    seen.push_back(e.outcome);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"Iteration 1/3 completed — awaiting researcher input",
                                            "Iteration 2/3 completed — awaiting researcher input",
                                            "Iteration 3/3 completed — awaiting researcher input"}));
  EXPECT_EQ(run.entries, 3);
  EXPECT_EQ(run.head.task_status(task_), "in_progress");
  const json::Object file = project_file();
  EXPECT_EQ(file.at("tasks").as_object().at(task_).as_string(), "in_progress");
  EXPECT_EQ(file.at("artifacts").as_object().at("micro_loop_" + task_).as_string(), log().string());
  EXPECT_EQ(json::parse(log_lines()[0]).as_object().at("prompt").as_string(), "guide");
}

// The status at the end comes from the task's status then: a change made
// during the run is what the run's end restores from.
TEST_F(MicroLoopRunTest, TheEndRestoresFromTheStatusTheTaskHasThen) {
  run_micro_loop(id_, task_, 2, "", [&](const engine::MicroIteration& e) {
    if (e.index == 1)
      change_head(id_, [&](engine::ProjectState& head) {
        head.set_task(task_, "complete");
        return true;
      });
  });
  EXPECT_EQ(project_file().at("tasks").as_object().at(task_).as_string(), "complete");
}

TEST_F(MicroLoopRunTest, RefusalsComeBeforeAnythingIsWritten) {
  const std::string before = project_text();
  struct Case {
    std::string project;
    std::string task;
    std::int64_t count;
  };
  for (const Case& c : {Case{id_, task_, 0}, Case{id_, task_, -1}, Case{id_, task_, engine::kMostMicroIterations + 1},
                        Case{id_, "a/b", 1}, Case{"a\nb", task_, 1}, Case{"", task_, 1}}) {
    SCOPED_TRACE(c.project + " " + c.task + " " + std::to_string(c.count));
    EXPECT_THROW(run_micro_loop(c.project, c.task, c.count, ""), std::invalid_argument);
  }
  EXPECT_THROW(run_micro_loop(id_, task_, 1, "bad\xff"), json::Utf8Error);
  EXPECT_THROW(run_micro_loop("proj-000000000000", task_, 1, ""), engine::ProjectNotFoundError);
  EXPECT_FALSE(fs::exists(home_.projects_dir() / "proj-000000000000"));
  EXPECT_FALSE(fs::exists(home_.projects_dir() / id_));
  EXPECT_EQ(project_text(), before);
}

// A failure between entries (here, what the caller does with one) ends the
// run at once: the lines written stay, the project file is as it was.
TEST_F(MicroLoopRunTest, AFailureEndsTheRunWithoutASave) {
  const std::string before = project_text();
  EXPECT_THROW(run_micro_loop(id_, task_, 5, "",
                              [](const engine::MicroIteration& e) {
                                if (e.index == 2) throw std::runtime_error("cannot show it");
                              }),
               std::runtime_error);
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(project_text(), before);
}

}  // namespace
}  // namespace kestrova::research
