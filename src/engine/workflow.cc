/*
 * Applies the fixed task catalogue to a project: it seeds the statuses, measures a phase and
 * decides when the next one may begin. A task counts as done when its status is exactly
 * "complete", a test that complete_count and unfinished_tasks each make and that must stay the
 * same in both. advance_phase changes the project in memory, and saving is left to the caller.
 */
#include "engine/workflow.h"

namespace kestrova::engine {

std::string phase_name(std::int64_t phase) {
  switch (phase) {
    case 0:
      return "Phase 0: Foundation / 构建基础";
    case 1:
      return "Phase 1: Execution / 实验执行";
    case 2:
      return "Phase 2: Publication / 论文发表";
    default:
      return "Phase " + std::to_string(phase);
  }
}

std::string_view name_in(std::string_view pair, i18n::Language language) {
  // The separator includes its spaces, so a bare slash does not split a name. In "Ethics &
  // Compliance / 伦理与合规" it is found at 19, and the Chinese side starts at 19 + 3 = 22.
  const std::size_t slash = pair.find(" / ");
  if (slash == std::string_view::npos) return pair;
  return language == i18n::Language::En ? pair.substr(0, slash) : pair.substr(slash + 3);
}

std::span<const TaskDef> tasks_for_phase(std::int64_t phase) {
  switch (phase) {
    case 0:
      return PHASE_0_TASKS;
    case 1:
      return PHASE_1_TASKS;
    case 2:
      return PHASE_2_TASKS;
    default:
      return {};
  }
}

ProjectState WorkflowEngine::create(std::string discipline, std::string direction, std::string title,
                                    std::string locale) const {
  ProjectState project =
      ProjectState::create(std::move(discipline), std::move(direction), std::move(title), std::move(locale));
  for (const TaskDef& t : ALL_TASKS) project.tasks.set(t.id, "pending");
  return project;
}

namespace {
std::size_t complete_count(const ProjectState& project, std::span<const TaskDef> tasks) {
  std::size_t n = 0;
  for (const TaskDef& t : tasks) {
    const std::string* status = project.tasks.find(t.id);
    // A catalogue task the project has no entry for counts as not complete.
    if (status && *status == "complete") ++n;
  }
  return n;
}
}  // namespace

double WorkflowEngine::phase_progress(const ProjectState& project, std::int64_t phase) const {
  std::span<const TaskDef> tasks = tasks_for_phase(phase);
  // Avoids dividing zero by zero for a phase number outside 0 to 2. With 3 of phase 0's 7 tasks
  // complete the result is 3/7, about 0.43.
  if (tasks.empty()) return 0.0;
  return static_cast<double>(complete_count(project, tasks)) / static_cast<double>(tasks.size());
}

std::int64_t WorkflowEngine::advance_phase(ProjectState& project) const {
  // Moves at most one phase per call; the tasks of the phase just entered are not looked at until
  // the next call.
  if (unfinished_tasks(project).empty() && project.phase < 2) ++project.phase;
  return project.phase;
}

std::vector<const TaskDef*> WorkflowEngine::unfinished_tasks(const ProjectState& project) const {
  std::vector<const TaskDef*> out;
  for (const TaskDef& t : tasks_for_phase(project.phase)) {
    const std::string* status = project.tasks.find(t.id);
    // The pointers stay valid after the return because they point into the constant phase arrays.
    // ALL_TASKS holds copies, so compare ids, not addresses, with what find_task returns.
    if (!status || *status != "complete") out.push_back(&t);
  }
  return out;
}

std::string WorkflowEngine::checklist_for_phase(std::int64_t phase) const {
  switch (phase) {
    case 0:
      return "methodology/checklists/phase0-literature.md";
    case 1:
      return "methodology/checklists/phase1-experiment.md";
    case 2:
      return "methodology/checklists/phase2-publication.md";
    default:
      return "";
  }
}

}  // namespace kestrova::engine
