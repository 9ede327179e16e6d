// A task micro-loop run the way every front end runs one: at most
// engine::kMostMicroIterations entries, each made and appended to the task's
// log on its own, under the project's lock, which is released between
// entries; then the run's end (the task's status restored, the log's path
// among the artifacts) saved under the lock, on the project as it is by then.
//
// A run of a thousand entries therefore keeps none of them and never holds
// the lock for long: another visit or command changes the project meanwhile,
// or moves it to the trash, without waiting for the run; what it saved stays.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/micro_loop.h"
#include "engine/project.h"

namespace kestrova::research {

struct MicroLoopRun {
  std::int64_t entries = 0;  // the lines the run wrote
  // The project as the run's end saved it, without its iterations (an empty
  // array), as change_head gives it.
  engine::ProjectState head;
};

// Runs `iterations` micro-iterations of the task and calls each(entry) after
// each entry was written (the lock released), if given. Before anything
// changes, throws std::invalid_argument for a count outside 1 to
// engine::kMostMicroIterations and what engine::check_micro_loop throws, and
// engine::ProjectNotFoundError when there is no such project. The task's
// status at the end is status_after_micro_loop of its status then: the one it
// had at the start, unless a change made meanwhile set another. When the
// project goes away between two entries (to the trash, say), the run stops
// with engine::ProjectNotFoundError; the lines written stay in its log. File-
// system failures, and what each throws, end the run at once the same way;
// either way the project file is as it was.
MicroLoopRun run_micro_loop(std::string_view project_id, std::string_view task_id, std::int64_t iterations,
                            std::string_view prompt,
                            const std::function<void(const engine::MicroIteration&)>& each = {});

}  // namespace kestrova::research
