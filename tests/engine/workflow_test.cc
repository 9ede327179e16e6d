/*
 * Checks the catalogue of tasks and the rules WorkflowEngine applies to it: what belongs to a
 * phase, how far a phase has come, and when a project may move on. Tests create a project, mark
 * tasks through the fixture's complete helper, and then ask the engine what follows. The engine
 * works on the ProjectState in memory; a project file appears only once save is called. A phase
 * outside 0 to 2 has no tasks, and the tests pin down what each query then gives.
 */
#include "engine/workflow.h"

#include <gtest/gtest.h>

#include "engine/store_files.h"

namespace kestrova::engine {
namespace {

using namespace testing;

// The phases hold 7, 6 and 6 tasks, so in the joined list index 7 is the first task of phase 1 and
// index 13 the first of phase 2.
TEST(TaskCatalogue, PhasesJoinIntoNineteenTasks) {
  ASSERT_EQ(ALL_TASKS.size(), 19u);
  EXPECT_EQ(ALL_TASKS.front().id, "phase0_literature_search");
  EXPECT_EQ(ALL_TASKS[7].id, "phase1_experiment_execution");
  EXPECT_EQ(ALL_TASKS[13].label, "Paper Structure (IMRaD) / 论文结构");
  EXPECT_EQ(ALL_TASKS.back().id, "phase2_peer_review");
  EXPECT_EQ(tasks_for_phase(0).size(), 7u);
  // Comparing addresses shows that the result is a view of PHASE_1_TASKS itself and not a copy.
  EXPECT_EQ(tasks_for_phase(1).data(), PHASE_1_TASKS.data());
  EXPECT_EQ(tasks_for_phase(2).size(), 6u);
  EXPECT_TRUE(tasks_for_phase(-1).empty());
  EXPECT_TRUE(tasks_for_phase(3).empty());
}

TEST(TaskCatalogue, PhaseNamesAndChecklists) {
  WorkflowEngine wf;
  // Phases beyond the known three still get a name, the bare number without a Chinese part, while
  // their checklist is an empty string.
  const std::pair<std::int64_t, const char*> names[] = {{0, "Phase 0: Foundation / 构建基础"},
                                                        {1, "Phase 1: Execution / 实验执行"},
                                                        {2, "Phase 2: Publication / 论文发表"},
                                                        {5, "Phase 5"},
                                                        {-1, "Phase -1"}};
  for (const auto& [phase, name] : names) EXPECT_EQ(phase_name(phase), name);
  EXPECT_EQ(wf.checklist_for_phase(0), "methodology/checklists/phase0-literature.md");
  EXPECT_EQ(wf.checklist_for_phase(1), "methodology/checklists/phase1-experiment.md");
  EXPECT_EQ(wf.checklist_for_phase(2), "methodology/checklists/phase2-publication.md");
  EXPECT_EQ(wf.checklist_for_phase(3), "");
  EXPECT_EQ(wf.checklist_for_phase(-1), "");
}

class Workflow : public TempHomeTest {
 protected:
  WorkflowEngine wf;
  // Marks the first n tasks by writing to p.tasks directly, not through set_task. The span does no
  // bounds check, so n must not exceed its size.
  static void complete(ProjectState& p, std::span<const TaskDef> tasks, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p.tasks.set(tasks[i].id, "complete");
  }
};

TEST_F(Workflow, CreateGivesAllTasksPendingInCatalogueOrderUnsaved) {
  ProjectState p = wf.create("math", "topology", "Knots");
  ASSERT_EQ(p.tasks.size(), 19u);
  std::size_t i = 0;
  // The loop relies on p.tasks keeping the order of insertion: each entry must match the catalogue
  // entry at the same position.
  for (const auto& [id, status] : p.tasks) {
    EXPECT_EQ(id, ALL_TASKS[i++].id);
    EXPECT_EQ(status, "pending");
  }
  EXPECT_EQ(p.updated_at, p.created_at);
  EXPECT_EQ(p.phase, 0);
  EXPECT_FALSE(fs::exists(project_file(p.project_id)));
  p.save();
  // Read back from disk, to show that the order survives saving as well.
  json::Object tasks = file_object(p.project_id).at("tasks").as_object();
  ASSERT_EQ(tasks.size(), 19u);
  EXPECT_EQ(tasks.begin()->key, "phase0_literature_search");
  EXPECT_EQ((tasks.end() - 1)->key, "phase2_peer_review");
}

TEST_F(Workflow, PhaseProgressCountsOnlyExactCompleteOfThatPhase) {
  ProjectState p = wf.create("d", "r", "t");
  complete(p, PHASE_0_TASKS, 3);
  complete(p, PHASE_1_TASKS, 6);
  // Only the exact text "complete" counts. Another capital, "in_progress" and "looping" all leave
  // phase 2 at 0 of 6.
  p.tasks.set(PHASE_2_TASKS[0].id, "Complete");
  p.tasks.set(PHASE_2_TASKS[1].id, "in_progress");
  p.tasks.set(PHASE_2_TASKS[2].id, "looping");
  EXPECT_DOUBLE_EQ(wf.phase_progress(p, 0), 3.0 / 7.0);
  EXPECT_DOUBLE_EQ(wf.phase_progress(p, 1), 1.0);
  EXPECT_DOUBLE_EQ(wf.phase_progress(p, 2), 0.0);
  // Phase 3 has no tasks, and the answer is 0 and not the outcome of dividing by zero.
  EXPECT_DOUBLE_EQ(wf.phase_progress(p, 3), 0.0);
  ProjectState empty("e", "d", "r", "t");
  for (int phase : {0, 1, 2}) EXPECT_EQ(wf.phase_progress(empty, phase), 0.0);
}

TEST_F(Workflow, AdvancePhaseMovesOneStepWhenThePhaseIsDone) {
  struct Case {
    std::int64_t phase;
    std::size_t phase0_complete;
    bool all_complete;
    std::vector<std::int64_t> results;  // of successive calls
  };
  // With phase 0 done, the first call gives 1 and the second stays there, as phase 1 is still
  // pending. Six of seven tasks hold the project at 0. With everything complete it goes 1, 2, 2,
  // since phase 2 is the last. From -1 it steps to 0 with nothing complete, as no task holds it
  // back, and then waits. A phase of 3 stays as it is.
  const Case cases[] = {
      {0, 7, false, {1, 1}},   {0, 6, false, {0}},     {2, 0, true, {2}},
      {0, 0, true, {1, 2, 2}}, {-1, 0, false, {0, 0}}, {3, 0, true, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    ProjectState p = wf.create("d", "r", "t");
    const std::string updated = p.updated_at;
    p.phase = c.phase;
    complete(p, PHASE_0_TASKS, c.phase0_complete);
    if (c.all_complete) complete(p, ALL_TASKS, ALL_TASKS.size());
    for (std::int64_t want : c.results) EXPECT_EQ(wf.advance_phase(p), want);
    EXPECT_EQ(p.phase, c.results.back());
    // Advancing changes the phase but leaves the time stamp alone, and the check after the loop
    // shows that it saves nothing either.
    EXPECT_EQ(p.updated_at, updated);
  }
  // The folder may not exist at all, and directory_iterator throws on a missing folder, so
  // existence is asked first.
  EXPECT_FALSE(fs::exists(projects_dir()) && entry_count(projects_dir()) > 0);
}

// What holds a phase back is exactly what advance_phase waits for.
TEST_F(Workflow, UnfinishedTasksAreWhatHoldsThePhaseBack) {
  ProjectState p = wf.create("d", "r", "t");
  // Six of seven are marked, then the first is set back to "looping", which leaves the first and
  // the last task open. They must come back in catalogue order.
  complete(p, PHASE_0_TASKS, PHASE_0_TASKS.size() - 1);
  p.set_task(PHASE_0_TASKS[0].id, "looping");
  const std::vector<const TaskDef*> open = wf.unfinished_tasks(p);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0]->id, PHASE_0_TASKS[0].id);
  EXPECT_EQ(open[1]->id, PHASE_0_TASKS.back().id);
  EXPECT_EQ(wf.advance_phase(p), 0);

  complete(p, PHASE_0_TASKS, PHASE_0_TASKS.size());
  EXPECT_TRUE(wf.unfinished_tasks(p).empty());
  EXPECT_EQ(wf.advance_phase(p), 1);
}

}  // namespace
}  // namespace kestrova::engine
