// Entries of a task micro-loop and the log they are written to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kestrova::engine {

// One micro-iteration of a run; also one line of the task's micro-loop log.
struct MicroIteration {
  std::int64_t index = 0;  // 1 for the first micro-iteration of a run
  std::string timestamp;
  std::string prompt;
  std::string outcome;

  // {"index", "timestamp", "prompt", "outcome"} in that order.
  json::Object to_dict() const;

  friend bool operator==(const MicroIteration&, const MicroIteration&) = default;
};

// Whether a task id can name its log file: it holds no "/" and no NUL character.
bool is_usable_task_id(std::string_view task_id);

// <projects>/<project_id>/micro-loops/<task_id>.jsonl (creates nothing).
std::filesystem::path micro_loop_log_path(const std::filesystem::path& projects_dir, std::string_view project_id,
                                          std::string_view task_id);

// One line of a task's micro-loop log as read back: the line as it stands,
// and its JSON object when it holds one (a hand-edited log may hold anything).
struct MicroLoopLine {
  std::string text;
  std::optional<json::Object> entry;
};

// The lines of the project's log for the task, oldest first, empty lines left
// out; none when there is no such log (or either id cannot name one). File-
// system failures while reading an existing log propagate, naming it.
std::vector<MicroLoopLine> read_micro_loop_log(std::string_view project_id, std::string_view task_id);

}  // namespace kestrova::engine
