// The task micro-loop of WorkflowEngine.

#include <filesystem>
#include <stdexcept>

#include "common/clock.h"
#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

json::Object MicroIteration::to_dict() const {
  return json::Object{
      {"index", static_cast<long long>(index)}, {"timestamp", timestamp}, {"prompt", prompt}, {"outcome", outcome}};
}

bool is_usable_task_id(std::string_view task_id) {
  return task_id.find('/') == std::string_view::npos && task_id.find('\0') == std::string_view::npos;
}

fs::path micro_loop_log_path(const fs::path& projects_dir, std::string_view project_id, std::string_view task_id) {
  return projects_dir / std::string(project_id) / "micro-loops" / (std::string(task_id) + ".jsonl");
}

std::vector<MicroLoopLine> read_micro_loop_log(std::string_view project_id, std::string_view task_id) {
  if (!is_usable_project_id(project_id) || !is_usable_task_id(task_id)) return {};
  const fs::path log = micro_loop_log_path(_projects_dir(), project_id, task_id);
  std::error_code check;
  if (!platform::env().exists(log, true, check) || check) return {};
  const std::string content = files::read_file(log);
  std::vector<MicroLoopLine> lines;
  for (std::size_t at = 0; at < content.size();) {
    std::size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    MicroLoopLine line{content.substr(at, end - at), std::nullopt};
    at = end + 1;
    if (line.text.empty()) continue;
    try {
      json::Value parsed = json::parse(line.text);
      if (parsed.is_object()) line.entry = std::move(parsed.as_object());
    } catch (const std::exception&) {
      // Not JSON: the line stays text.
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<MicroIteration> WorkflowEngine::micro_loop(ProjectState& project, std::string_view task_id,
                                                       std::int64_t iterations, std::string_view prompt) const {
  if (!is_usable_project_id(project.project_id))
    throw std::invalid_argument(i18n::fill(i18n::tr("Cannot run a micro-loop: project id {0} is not usable"),
                                           {json::quote(project.project_id)}));
  if (!is_usable_task_id(task_id))
    throw std::invalid_argument(
        i18n::fill(i18n::tr("Cannot run a micro-loop: task id {0} is not usable"), {json::quote(task_id)}));
  // The log's lines are written before the project is saved: what the save
  // would refuse is refused here, before either.
  if (!json::is_valid_utf8(task_id))
    throw json::Utf8Error(i18n::tr("Cannot run a micro-loop: the task id is not valid UTF-8"));
  if (!json::is_valid_utf8(prompt))
    throw json::Utf8Error(i18n::tr("Cannot run a micro-loop: the prompt is not valid UTF-8"));

  const std::string previous = project.task_status(task_id);
  project.set_task(task_id, "looping");

  const fs::path log = micro_loop_log_path(_projects_dir(), project.project_id, task_id);
  platform::env().create_directories(log.parent_path());

  const std::string total = std::to_string(iterations);
  std::vector<MicroIteration> entries;
  for (std::int64_t i = 1; i <= iterations; ++i) {
    MicroIteration entry;
    entry.index = i;
    entry.timestamp = utc_timestamp();
    entry.prompt = prompt.empty() ? "Micro-loop iteration " + std::to_string(i) + " for " + std::string(task_id)
                                  : std::string(prompt);
    entry.outcome = "Iteration " + std::to_string(i) + "/" + total + " completed — awaiting researcher input";
    entries.push_back(entry);
    files::append_file(log, json::dump(entry.to_dict(), json::Style::SingleLine) + "\n");
  }

  project.set_task(task_id, previous == "pending" || previous == "looping" ? "in_progress" : previous);
  project.artifacts.set("micro_loop_" + std::string(task_id), log.string());
  project.save();
  return entries;
}

}  // namespace kestrova::engine
