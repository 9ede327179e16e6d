// Changes made while another program holds the project's lock: the page says
// that it waits and goes on answering, as does every other visit; the change
// is made once the lock is let go, or refused, nothing changed, after the
// bound.
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>

#include "console_fixture.h"
#include "desktop/shared/project_lock_wait.h"
#include "engine/project_lock.h"
#include "support/lock_wait.h"

namespace kestrova::desktop::console {
namespace {

using namespace std::chrono_literals;

class LockWaitTest : public ConsoleTest {
 protected:
  // Runs what a visitor does while the test holds the lock. A page that waited
  // for the lock on the UI thread would answer nothing until the lock is let
  // go: it is let go then, and the test fails.
  void while_held(const std::function<void()>& act) {
    std::future<void> answered = std::async(std::launch::async, act);
    if (answered.wait_for(20s) == std::future_status::ready) return answered.get();
    held_.reset();
    answered.get();
    FAIL() << "nothing answered while another program held the lock";
  }

  void hold(const std::string& id) {
    std::optional<engine::ProjectLock> taken = engine::ProjectLock::try_lock(id);
    ASSERT_TRUE(taken);
    held_.emplace(std::move(*taken));
  }

  // A project in loop mode with one iteration.
  engine::ProjectState looping() {
    engine::ProjectState p = make_project();
    _LOOP.start_loop(p, _LOOP.create_config(10));
    _LOOP.run_iteration(p, "H1");
    return p;
  }

  // Every file of the store but the locks, with its bytes.
  std::map<std::string, std::string> stored() {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.projects_dir()))
      if (e.is_regular_file() && e.path().extension() != ".lock") out[e.path().string()] = testing::read_text(e.path());
    return out;
  }

  std::optional<engine::ProjectLock> held_;
};

TEST_F(LockWaitTest, AHeldLockHoldsNeitherThePageNorAnyOtherVisit) {
  const testing::ScopedLockWait wait(5min);  // the test lets go itself
  const engine::ProjectState p = make_project();
  const engine::ProjectState other = make_project("Other");
  auto page = open_project(p.project_id);
  hold(p.project_id);

  while_held([&] { page.select("task_phase0_ethics").choose("complete"); });
  EXPECT_EQ(page.label("workflow_status").text(), kLockWaitText);
  EXPECT_TRUE(page.waiting());
  EXPECT_TRUE(page.button("推进阶段").busy());
  EXPECT_TRUE(page.button("运行微循环").busy());
  EXPECT_EQ(project_file(p.project_id).at("tasks").as_object().at("phase0_ethics").as_string(), "pending");

  // Every other visit is answered at once: a page opens, and another project changes.
  while_held([&] {
    auto second = open_project(other.project_id);
    second.select("task_phase0_ethics").choose("complete");
    EXPECT_EQ(second.label("workflow_status").text(), "✅ 伦理与合规 → 已完成");
    open("/projects");
  });

  // What the holder saves stays: the waiting change reads the project again
  // under the lock it waited for.
  engine::ProjectState changed = engine::ProjectState::load(p.project_id);
  changed.set_task("phase0_gap_analysis", "in_progress");
  changed.save();
  held_.reset();
  page.settle();
  EXPECT_EQ(page.label("workflow_status").text(), "✅ 伦理与合规 → 已完成");
  EXPECT_FALSE(page.button("推进阶段").busy());
  EXPECT_FALSE(page.button("运行微循环").busy());
  const json::Object tasks = project_file(p.project_id).at("tasks").as_object();
  EXPECT_EQ(tasks.at("phase0_ethics").as_string(), "complete");
  EXPECT_EQ(tasks.at("phase0_gap_analysis").as_string(), "in_progress");
  EXPECT_EQ(page.select("task_phase0_gap_analysis").value(), "in_progress");
  EXPECT_TRUE(engine::ProjectLock::try_lock(p.project_id)) << "the change let go of the lock";
}

// Every change of every page waits the same way and, when the lock stays
// held past the bound, is refused with nothing written.
TEST_F(LockWaitTest, EveryChangeGivesUpAfterTheBoundWithNothingChanged) {
  const testing::ScopedLockWait wait(200ms);
  enum Where { project, iteration, list };
  struct Case {
    const char* what;
    Where where;
    std::function<void(ui::testing::Visit&)> act;
    const char* status;
  };
  const Case cases[] = {
      {"a task's status", project, [](auto& v) { v.select("task_phase0_ethics").choose("complete"); },
       "workflow_status"},
      {"advancing", project, [](auto& v) { v.button("推进阶段").click(); }, "workflow_status"},
      {"a micro-loop", project,
       [](auto& v) {
         v.select("micro_task").choose("phase1_visualization");
         v.input("micro_iterations").type("2");
         v.button("运行微循环").click();
       },
       "micro_status"},
      {"the loop settings", project, [](auto& v) { v.button("保存循环设置").click(); }, "loop_run_status"},
      {"an iteration without the model", project, [](auto& v) { v.button("跑一次迭代（无模型）").click(); },
       "loop_run_status"},
      {"a verdict", project, [](auto& v) { v.button("mark_converged").click(); }, "convergence_status"},
      {"the project's note", project,
       [](auto& v) {
         v.input("project_note").type("note");
         v.button("project_note_save").click();
       },
       "project_note_status"},
      {"a task's note", project,
       [](auto& v) {
         v.input("task_note").type("note");
         v.button("task_note_save").click();
       },
       "task_note_status"},
      {"an iteration's results", iteration, [](auto& v) { v.button("记录结果").click(); }, "results_status"},
      {"a measurement", iteration,
       [](auto& v) {
         v.input("measurement_name").type("yield");
         v.input("measurement_value").type("82.5");
         v.button("record_measurement").click();
       },
       "measurement_status"},
      {"removing a measurement", iteration,
       [](auto& v) {
         v.input("measurement_name").type("yield");
         v.button("remove_measurement").click();
       },
       "measurement_status"},
      {"an iteration's verdict", iteration, [](auto& v) { v.button("mark_aborted").click(); }, "decision_status"},
      {"an iteration's note", iteration,
       [](auto& v) {
         v.input("iteration_note").type("note");
         v.button("iteration_note_save").click();
       },
       "iteration_note_status"},
      {"a new title", list,
       [](auto& v) {
         v.input("new_title").type("Renamed");
         v.button("rename").click();
       },
       "manage_status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const engine::ProjectState p = looping();
    const std::string path = "/projects" + (c.where == list ? std::string() : "/" + p.project_id) +
                             (c.where == iteration ? "/iterations/1" : "");
    auto page = open(path);
    if (c.where == list) page.select("manage_project").choose(p.project_id);
    const std::map<std::string, std::string> before = stored();
    hold(p.project_id);
    while_held([&] { c.act(page); });
    EXPECT_EQ(page.label(c.status).text(), kLockWaitText);
    while_held([&] { page.settle(); });
    EXPECT_EQ(page.label(c.status).text(), kLockRefusedText);
    EXPECT_EQ(stored(), before);
    held_.reset();
  }
}

TEST_F(LockWaitTest, ARefusedChangeShowsAgainWhatIsStored) {
  const testing::ScopedLockWait wait(200ms);
  const engine::ProjectState p = make_project();
  auto page = open_project(p.project_id);
  hold(p.project_id);
  while_held([&] {
    page.select("task_phase0_ethics").choose("complete");
    page.settle();
  });
  EXPECT_EQ(page.label("workflow_status").text(), kLockRefusedText);
  EXPECT_EQ(page.select("task_phase0_ethics").value(), "pending");
  EXPECT_FALSE(page.button("推进阶段").busy());
  EXPECT_TRUE(page.notices().empty());
}

// Moving a project to the trash never waits: it is refused at once.
TEST_F(LockWaitTest, TheTrashRefusesABusyProjectAtOnce) {
  const testing::ScopedLockWait wait(5min);
  const engine::ProjectState p = make_project();
  auto page = open("/projects");
  page.select("manage_project").choose(p.project_id);
  hold(p.project_id);
  while_held([&] { page.button("trash").click(); });
  EXPECT_EQ(page.label("manage_status").text(), kLockRefusedText);
  EXPECT_FALSE(page.waiting());
  EXPECT_TRUE(engine::ProjectState::exists(p.project_id));
}

// The research run's recording waits off every page; when another program
// keeps the project, the run says so and gives the answer back.
TEST_F(LockWaitTest, ARunThatCannotRecordGivesTheAnswerBack) {
  const testing::ScopedLockWait wait(200ms);
  const engine::ProjectState p = looping();
  store_settings();
  model_.answer(R"("{\"hypothesis\": \"H2\"}")");
  auto page = open_project(p.project_id);
  const std::string before = file_text(p.project_id);
  hold(p.project_id);
  while_held([&] {
    page.button("跑研究（LLM）").click();
    page.settle();
  });
  EXPECT_EQ(page.label("loop_run_status").text(),
            "❌ 项目正被另一个程序占用：模型的回答未能记录，原文如下\n\n{\"hypothesis\": \"H2\"}");
  EXPECT_FALSE(page.button("跑研究（LLM）").busy());
  EXPECT_EQ(file_text(p.project_id), before);
}

}  // namespace
}  // namespace kestrova::desktop::console
