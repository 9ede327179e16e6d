// Entries of a task micro-loop, the log they are written to, and the steps
// of a run (WorkflowEngine::micro_loop makes them all; the research floor
// makes them under the project's lock, one entry at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kestrova::engine {

class ProjectState;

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

// The most micro-iterations a run started from a front end makes, every
// front end alike (the research floor refuses more).
inline constexpr std::int64_t kMostMicroIterations = 1000;

// Whether a task id can name its log file: it holds no "/" and no NUL character.
bool is_usable_task_id(std::string_view task_id);

// <projects>/<project_id>/micro-loops/<task_id>.jsonl (creates nothing).
std::filesystem::path micro_loop_log_path(const std::filesystem::path& projects_dir, std::string_view project_id,
                                          std::string_view task_id);

// What a run refuses before anything changes: an unusable project or task id
// (std::invalid_argument), a task id or prompt that is not valid UTF-8
// (json::Utf8Error), since the project's save would refuse it after the log's
// lines were written.
void check_micro_loop(std::string_view project_id, std::string_view task_id, std::string_view prompt);

// The entry of micro-iteration `index` of a run of `iterations`, stamped now:
// the prompt when it is not empty, else "Micro-loop iteration {index} for
// {task_id}", and the outcome "Iteration {index}/{iterations} completed —
// awaiting researcher input".
MicroIteration micro_iteration(std::int64_t index, std::int64_t iterations, std::string_view task_id,
                               std::string_view prompt);

// The path of the project's log for the task, with its folder (and the
// project's own folder) created as needed. File-system failures propagate.
std::filesystem::path prepare_micro_loop_log(std::string_view project_id, std::string_view task_id);

// Appends the entry's line (single-line JSON and "\n") to the log, which is
// opened and closed for it and created when absent. File-system failures
// propagate, naming the log.
void append_micro_iteration(const std::filesystem::path& log, const MicroIteration& entry);

// The status a task gets back after a run: "in_progress" for "pending" and
// "looping", any other status as it was.
std::string status_after_micro_loop(std::string_view previous);

// The run's end, saving nothing: the task set to status_after_micro_loop(previous),
// and the log's path under "micro_loop_<task_id>" in artifacts (a new key goes
// last, an existing one keeps its place).
void finish_micro_loop(ProjectState& project, std::string_view task_id, std::string_view previous,
                       const std::filesystem::path& log);

// One line of a task's micro-loop log as read back: the line as it stands,
// and its JSON object when it holds one (a hand-edited log may hold anything).
struct MicroLoopLine {
  std::string text;
  std::optional<json::Object> entry;
  // A line longer than kMostMicroLogLineBytes is handed out cut: its first
  // bytes (whole characters) in text, no entry, and its length here.
  bool cut = false;
  std::uint64_t size = 0;  // the line's length in bytes
};

// Lines longer than this are cut when read back: no page holds more of a line.
inline constexpr std::size_t kMostMicroLogLineBytes = std::size_t{64} * 1024;

// Lines of a log counted from its end, newest first.
struct MicroLoopPage {
  std::vector<MicroLoopLine> lines;  // newest first
  bool older = false;                // the log holds lines before these
};

// The page of a log of `size` bytes that read(offset, length) gives (fewer
// bytes at its end): its non-empty lines counted from the end, `skip` of them
// passed over, then up to `count`, newest first. The bytes are read
// backwards in pieces of at most `piece` bytes, and each line handed out
// once more on its own, so what is held at a time is one piece and the page's
// lines, whatever the size. A text that ends without "\n" has that last line
// too. For read_micro_loop_page and for tests of the splitting.
MicroLoopPage micro_loop_page_of(std::uint64_t size, const std::function<std::string(std::uint64_t, std::size_t)>& read,
                                 std::size_t skip, std::size_t count, std::size_t piece);

// micro_loop_page_of the project's log for the task: nothing when there is
// no such log (or either id cannot name one). File-system failures while
// reading an existing log propagate, naming it (anything there that is not a
// regular file is refused without being waited on).
MicroLoopPage read_micro_loop_page(std::string_view project_id, std::string_view task_id, std::size_t skip,
                                   std::size_t count);

}  // namespace kestrova::engine
