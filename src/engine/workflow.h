// The workflow engine: new projects with every task pending, phase progress,
// phase advancement, checklist paths and task micro-loops.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/micro_loop.h"
#include "engine/project.h"
#include "engine/task_catalogue.h"

namespace kestrova::engine {

// Holds no state; every operation works on the project it is given.
class WorkflowEngine {
 public:
  // A new, unsaved project whose tasks are the 19 catalogue ids in order, each
  // "pending"; updated_at stays equal to created_at.
  ProjectState create(std::string discipline, std::string direction, std::string title,
                      std::string locale = "en") const;

  // Share of the phase's catalogue tasks that are exactly "complete"; 0.0 for
  // a phase without tasks.
  double phase_progress(const ProjectState& project, std::int64_t phase) const;

  // Moves the project one phase on (never past 2) when every task of its
  // current phase is "complete"; returns the phase. Saves nothing.
  std::int64_t advance_phase(ProjectState& project) const;

  // The tasks of the project's current phase whose status is not "complete",
  // in catalogue order: what keeps advance_phase from moving it on.
  std::vector<const TaskDef*> unfinished_tasks(const ProjectState& project) const;

  // Relative path of the phase's methodology checklist; "" for other numbers.
  std::string checklist_for_phase(std::int64_t phase) const;

  // Runs `iterations` micro-iterations of the task: the task is "looping"
  // meanwhile, one line per entry is appended to its log, then the status is
  // restored ("pending"/"looping" become "in_progress"), the log path is put
  // into artifacts as "micro_loop_<task_id>" and the project is saved.
  // Unusable project or task ids throw std::invalid_argument, and a task id or
  // prompt that is not valid UTF-8 json::Utf8Error, before anything changes;
  // file-system failures propagate with the project file unchanged.
  std::vector<MicroIteration> micro_loop(ProjectState& project, std::string_view task_id, std::int64_t iterations = 5,
                                         std::string_view prompt = "") const;
};

}  // namespace kestrova::engine
