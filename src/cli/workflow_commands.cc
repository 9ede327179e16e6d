// task, advance, micro-loop.
#include <algorithm>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/suggest.h"
#include "cli/table.h"
#include "engine/engine.h"
#include "engine/project_outline.h"
#include "research/micro_loop_run.h"
#include "research/project_change.h"

namespace kestrova::cli {

namespace {

// A task id of the catalogue, or one the project already holds.
void require_task(const engine::ProjectState& p, std::string_view task_id) {
  for (const engine::TaskDef& t : engine::ALL_TASKS)
    if (t.id == task_id) return;
  if (p.tasks.contains(task_id)) return;
  throw RefusedError("Unknown task '" + std::string(task_id) + "' (kestrova-cli show " + p.project_id +
                     " lists the tasks)");
}

// Why advance_phase left the project where it was.
std::string why_not_advanced(const engine::ProjectState& p) {
  if (p.phase >= 2) return engine::phase_name(p.phase) + " is the last phase";
  const std::vector<const engine::TaskDef*> unfinished = engine::WorkflowEngine{}.unfinished_tasks(p);
  if (unfinished.empty()) return engine::phase_name(p.phase) + " cannot advance";
  std::string open;
  for (const engine::TaskDef* t : unfinished)
    open += (open.empty() ? "" : ", ") + std::string(t->id) + " (" + p.task_status(t->id) + ")";
  const std::size_t count = unfinished.size();
  return engine::phase_name(p.phase) + " has " + std::to_string(count) + " task" + (count == 1 ? "" : "s") +
         " not complete: " + open;
}

}  // namespace

int cmd_task(const Args& args) {
  args.expect_positional(3);
  const std::string& id = args.positional()[0];
  const std::string& task = args.positional()[1];
  const std::string& status = args.positional()[2];
  if (status.empty()) throw RefusedError("The status is empty");
  const bool known =
      std::find(std::begin(kKnownStatuses), std::end(kKnownStatuses), status) != std::end(kKnownStatuses);
  // The engine stores any text; only "complete" counts, so another word is
  // most likely a slip that would keep the phase from advancing.
  const std::string unknown = known
                                  ? std::string()
                                  : "'" + status + "' is not pending, in_progress or complete" +
                                        did_you_mean(status, kKnownStatuses) + "; only complete counts when advancing";
  if (!known && args.has("strict")) throw RefusedError("Status " + unknown);
  research::change_project(id, [&](engine::ProjectState& p) {
    require_task(p, task);
    p.set_task(task, status);
    p.save();
  });
  if (!known) print_error("kestrova-cli task: warning: status " + terminal_text(unknown) + " (stored as given)\n");
  if (json_output()) {
    print_json(json::Object{{"project_id", id}, {"task", task}, {"status", status}, {"known_status", known}});
    return 0;
  }
  print(terminal_text(task + ": " + status) + "\n");
  return 0;
}

int cmd_advance(const Args& args) {
  args.expect_positional(1);
  const std::int64_t phase = research::change_project(args.positional()[0], [&](engine::ProjectState& p) {
                               const std::int64_t before = p.phase;
                               const std::int64_t after = engine::WorkflowEngine{}.advance_phase(p);
                               if (after == before) throw RefusedError("Not advanced: " + why_not_advanced(p));
                               p.save();
                               return after;
                             }).result;
  if (json_output()) {
    print_json(json::Object{
        {"project_id", args.positional()[0]}, {"phase", phase}, {"phase_name", engine::phase_name(phase)}});
    return 0;
  }
  print(engine::phase_name(phase) + "\n");
  return 0;
}

int cmd_micro_loop(const Args& args) {
  args.expect_positional(2);
  const std::string& id = args.positional()[0];
  const std::string& task = args.positional()[1];
  const std::int64_t n = args.has("iterations") ? parse_integer(*args.value("iterations"), "-n") : 5;
  if (n < 1) throw RefusedError("-n must be at least 1, not " + std::to_string(n));
  if (n > engine::kMostMicroIterations)
    throw RefusedError("-n must be at most " + std::to_string(engine::kMostMicroIterations) + ", not " +
                       std::to_string(n) + " (run it again for more)");
  const std::string prompt = args.value("prompt").value_or("");
  require_task(engine::load_outline(id).head, task);
  // Each entry is shown as it is written; only the JSON form, one line for
  // the whole run, keeps them (a thousand at most).
  json::Array iterations;
  const bool as_json = json_output();
  (void)research::run_micro_loop(id, task, n, prompt, [&](const engine::MicroIteration& e) {
    if (as_json) {
      iterations.emplace_back(json::Object{{"index", e.index}, {"timestamp", e.timestamp}, {"outcome", e.outcome}});
      return;
    }
    // The columns of a table, as wide as the run's last index and a
    // timestamp with its fraction.
    constexpr std::size_t kStampWidth = 32;
    std::string line = std::to_string(e.index);
    line.resize(std::to_string(n).size(), ' ');
    line += "  " + e.timestamp;
    line.resize(std::max(line.size(), std::to_string(n).size() + 2 + kStampWidth), ' ');
    print(line + "  " + terminal_text(e.outcome) + "\n");
  });
  if (as_json) print_json(json::Object{{"project_id", id}, {"task", task}, {"iterations", std::move(iterations)}});
  return 0;
}

}  // namespace kestrova::cli
