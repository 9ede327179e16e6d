/*
 * Writes the requested number of micro-iterations to a task's log one by one, then records the end
 * of the micro-loop in the project head. The project lock is taken anew for each entry and
 * released before the callback, so other work on the project can come in between. For that reason
 * the project's existence is checked again each time.
 */
#include "research/micro_loop_run.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/project_lock.h"
#include "i18n/catalogue.h"
#include "research/project_change.h"

namespace kestrova::research {

MicroLoopRun run_micro_loop(std::string_view project_id, std::string_view task_id, std::int64_t iterations,
                            std::string_view prompt, const std::function<void(const engine::MicroIteration&)>& each) {
  // Checked before anything is written; at least one pass is also what guarantees that log is set
  // when the loop ends.
  if (iterations < 1 || iterations > engine::kMostMicroIterations)
    throw std::invalid_argument(i18n::fill(i18n::tr("A micro-loop runs 1 to {0} micro-iterations, not {1}"),
                                           {std::to_string(engine::kMostMicroIterations), std::to_string(iterations)}));
  engine::check_micro_loop(project_id, task_id, prompt);
  require_project(project_id);
  std::filesystem::path log;
  std::int64_t written = 0;
  for (std::int64_t i = 1; i <= iterations; ++i) {
    engine::MicroIteration entry;
    {
      const engine::ProjectLock lock(project_id);
      // Gone meanwhile: nothing is written where the project no longer is.
      if (!engine::ProjectState::exists(project_id))
        throw engine::ProjectNotFoundError(
            i18n::fill(i18n::tr("Project {0} went away while its micro-loop ran; {1} of {2} entries were written"),
                       {project_id, std::to_string(written), std::to_string(iterations)}));
      // Prepared once, under the first lock, and reused for the later entries.
      if (log.empty()) log = engine::prepare_micro_loop_log(project_id, task_id);
      entry = engine::micro_iteration(i, iterations, task_id, prompt);
      engine::append_micro_iteration(log, entry);
    }
    // Counted only after the append, so a project gone at the third of 5 entries reports 2 of 5.
    ++written;
    // An exception from the callback ends the run here: the entries so far stay in the log, and
    // finish_micro_loop is not reached.
    if (each) each(entry);
  }
  // The task's status is taken from the head handed to the change, not from one read before the
  // loop.
  Changed<bool> ended = change_head(project_id, [&](engine::ProjectState& head) {
    engine::finish_micro_loop(head, task_id, head.task_status(task_id), log);
    return true;
  });
  return MicroLoopRun{written, std::move(ended.project)};
}

}  // namespace kestrova::research
