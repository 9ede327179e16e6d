// The task micro-loop of WorkflowEngine, its steps, and its log read back
// from the end.

#include "engine/micro_loop.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/clock.h"
#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

json::Object MicroIteration::to_dict() const {
  return json::Object{
      {"index", static_cast<long long>(index)}, {"timestamp", timestamp}, {"prompt", prompt}, {"outcome", outcome}};
}

// With no "/" the id stays one path component, and the ".jsonl" that micro_loop_log_path adds
// makes even ".." an ordinary file name, "...jsonl". An empty id passes.
bool is_usable_task_id(std::string_view task_id) {
  return task_id.find('/') == std::string_view::npos && task_id.find('\0') == std::string_view::npos;
}

// Takes the ids as they come: a project id starting with "/" would replace projects_dir in the
// join. micro_loop and read_micro_loop_page check both ids before they come here.
fs::path micro_loop_log_path(const fs::path& projects_dir, std::string_view project_id, std::string_view task_id) {
  return projects_dir / std::string(project_id) / "micro-loops" / (std::string(task_id) + ".jsonl");
}

void check_micro_loop(std::string_view project_id, std::string_view task_id, std::string_view prompt) {
  if (!is_usable_project_id(project_id))
    throw std::invalid_argument(
        i18n::fill(i18n::tr("Cannot run a micro-loop: project id {0} is not usable ({1})"),
                   {json::quote(project_id), project_id_fault_text(project_id_fault(project_id))}));
  if (!is_usable_task_id(task_id))
    throw std::invalid_argument(
        i18n::fill(i18n::tr("Cannot run a micro-loop: task id {0} is not usable"), {json::quote(task_id)}));
  // The task id becomes a key in the project's tasks and part of a key in its artifacts, so
  // ProjectState::save would otherwise throw on it at the end of the run.
  if (!json::is_valid_utf8(task_id))
    throw json::Utf8Error(i18n::tr("Cannot run a micro-loop: the task id is not valid UTF-8"));
  if (!json::is_valid_utf8(prompt))
    throw json::Utf8Error(i18n::tr("Cannot run a micro-loop: the prompt is not valid UTF-8"));
}

MicroIteration micro_iteration(std::int64_t index, std::int64_t iterations, std::string_view task_id,
                               std::string_view prompt) {
  MicroIteration entry;
  entry.index = index;
  entry.timestamp = utc_timestamp();
  // With no prompt, entry 2 of 3 for task "t1" gets "Micro-loop iteration 2 for t1"; a given
  // prompt is repeated unchanged in every entry of the run.
  entry.prompt = prompt.empty() ? "Micro-loop iteration " + std::to_string(index) + " for " + std::string(task_id)
                                : std::string(prompt);
  entry.outcome = "Iteration " + std::to_string(index) + "/" + std::to_string(iterations) +
                  " completed — awaiting researcher input";
  return entry;
}

fs::path prepare_micro_loop_log(std::string_view project_id, std::string_view task_id) {
  fs::path log = micro_loop_log_path(_projects_dir(), project_id, task_id);
  platform::env().create_directories(log.parent_path());
  return log;
}

void append_micro_iteration(const fs::path& log, const MicroIteration& entry) {
  // SingleLine matters: micro_loop_page_of splits the log at "\n" alone, and JSON escapes the line
  // breaks inside a prompt.
  files::append_file(log, json::dump(entry.to_dict(), json::Style::SingleLine) + "\n");
}

std::string status_after_micro_loop(std::string_view previous) {
  // "looping" is mapped too, since handing it back would leave the task looping after its run has
  // ended. A "complete" task stays "complete".
  return previous == "pending" || previous == "looping" ? "in_progress" : std::string(previous);
}

void finish_micro_loop(ProjectState& project, std::string_view task_id, std::string_view previous,
                       const fs::path& log) {
  project.set_task(task_id, status_after_micro_loop(previous));
  project.artifacts.set("micro_loop_" + std::string(task_id), log.string());
}

std::vector<MicroIteration> WorkflowEngine::micro_loop(ProjectState& project, std::string_view task_id,
                                                       std::int64_t iterations, std::string_view prompt) const {
  // Comes first so that a refused run leaves the project and the log untouched.
  check_micro_loop(project.project_id, task_id, prompt);
  // Read before "looping" replaces it, because finish_micro_loop decides the final status from the
  // one before the run.
  const std::string previous = project.task_status(task_id);
  project.set_task(task_id, "looping");
  const fs::path log = prepare_micro_loop_log(project.project_id, task_id);
  std::vector<MicroIteration> entries;
  // Each entry is in the log before the next is made, so a failed append leaves the earlier lines
  // there, the task "looping" in memory and the project unsaved. With iterations at 0 or below no
  // entry is made, yet the steps after the loop still run.
  for (std::int64_t i = 1; i <= iterations; ++i) {
    entries.push_back(micro_iteration(i, iterations, task_id, prompt));
    append_micro_iteration(log, entries.back());
  }
  finish_micro_loop(project, task_id, previous, log);
  project.save();
  return entries;
}

namespace {

// The longest start of text that ends on a whole UTF-8 character.
std::size_t whole_characters(std::string_view text) {
  std::size_t end = text.size();
  // Back over at most three continuation bytes to the start of the last character.
  std::size_t start = end;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  // Empty text, or nothing but continuation bytes: there is no lead byte to judge by, so the text
  // is kept whole.
  if (start == 0) return end;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Ten bytes ending in E2 82 have their lead at offset 8, which needs 3 bytes and has 2, so the
  // result is 8 and the broken character is dropped.
  return end - (start - 1) >= need ? end : start - 1;
}

MicroLoopLine line_of(std::string text, std::uint64_t size) {
  MicroLoopLine line{std::move(text), std::nullopt, size > kMostMicroLogLineBytes, size};
  // Cut text is not parsed, as it is only the start of a line. A line of exactly
  // kMostMicroLogLineBytes is not cut.
  if (line.cut) {
    line.text.resize(whole_characters(line.text));
    return line;
  }
  try {
    json::Value parsed = json::parse(line.text);
    if (parsed.is_object()) line.entry = std::move(parsed.as_object());
  } catch (const std::exception&) {
    // Not JSON: the line stays text.
  }
  return line;
}

}  // namespace

MicroLoopPage micro_loop_page_of(std::uint64_t size, const std::function<std::string(std::uint64_t, std::size_t)>& read,
                                 std::size_t skip, std::size_t count, std::size_t piece) {
  // A piece of 0 would leave `at` where it is and the loop below would never end.
  piece = std::max<std::size_t>(piece, 1);
  MicroLoopPage page;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted;  // [start, end) of each line shown
  std::size_t passed = 0;
  // Takes the line [start, end); false once the page is full and one more line was seen.
  const auto take = [&](std::uint64_t start, std::uint64_t end) {
    // Two "\n" in a row, or one at the end of the log, enclose no line; these count neither
    // towards skip nor towards count.
    if (start == end) return true;
    if (passed < skip) {
      ++passed;
      return true;
    }
    if (wanted.size() < count) {
      wanted.emplace_back(start, end);
      return true;
    }
    page.older = true;
    return false;
  };
  std::uint64_t end = size;  // where the line being looked for ends
  std::uint64_t at = size;   // what lies before this is not looked at yet
  bool going = true;
  while (going && at > 0) {
    const std::uint64_t from = at > piece ? at - piece : 0;
    const std::string bytes = read(from, static_cast<std::size_t>(at - from));
    if (bytes.size() != at - from) break;  // the file shrank: what is gone is not shown
    // With "a\nbb\n" and a count of 1, the "\n" at 4 gives the empty line [5, 5), the one at 1
    // gives [2, 4), "bb", and the take after the loop finds [0, 1), which sets older. Since `end`
    // outlives a piece, a line spanning several needs no joining.
    for (std::size_t i = bytes.size(); going && i-- > 0;) {
      if (bytes[i] != '\n') continue;
      going = take(from + i + 1, end);
      end = from + i;
    }
    at = from;
  }
  // Skipped after a short read, when `at` is still above 0 and the start of the current line is
  // not known.
  if (going && at == 0) take(0, end);  // the first line, which no "\n" comes before
  page.lines.reserve(wanted.size());
  for (const auto& [start, stop] : wanted) {
    const std::uint64_t length = stop - start;
    page.lines.push_back(line_of(
        read(start, static_cast<std::size_t>(std::min<std::uint64_t>(length, kMostMicroLogLineBytes))), length));
  }
  return page;
}

MicroLoopPage read_micro_loop_page(std::string_view project_id, std::string_view task_id, std::size_t skip,
                                   std::size_t count) {
  if (!is_usable_project_id(project_id) || !is_usable_task_id(task_id)) return {};
  const fs::path log = micro_loop_log_path(_projects_dir(), project_id, task_id);
  std::error_code check;
  if (!platform::env().exists(log, true, check) || check) return {};
  // Something there that is no regular file has no size: reading it says why.
  const std::optional<std::uintmax_t> size = platform::env().file_size(log);
  if (!size) (void)platform::env().read_file_range(log, 0, 0);
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  // The size is taken once, so lines appended during the reading lie beyond it and are not shown.
  return micro_loop_page_of(
      size.value_or(0),
      [&](std::uint64_t offset, std::size_t length) { return platform::env().read_file_range(log, offset, length); },
      skip, count, kPiece);
}

}  // namespace kestrova::engine
