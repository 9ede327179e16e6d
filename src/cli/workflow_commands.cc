// task, advance, micro-loop.
#include <algorithm>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/suggest.h"
#include "cli/table.h"
#include "cli/words.h"
#include "common/text.h"
#include "engine/engine.h"
#include "engine/project_outline.h"
#include "i18n/catalogue.h"
#include "research/micro_loop_run.h"
#include "research/project_change.h"

namespace kestrova::cli {

namespace {

// A task id of the catalogue, or one the project already holds.
void require_task(const engine::ProjectState& p, std::string_view task_id) {
  // The catalogue is tried first, so one of its ids passes even when the project has no entry for
  // it.
  for (const engine::TaskDef& t : engine::ALL_TASKS)
    if (t.id == task_id) return;
  if (p.tasks.contains(task_id)) return;
  throw RefusedError(
      i18n::fill(i18n::tr("Unknown task '{0}' (kestrova-cli show {1} lists the tasks)"), {task_id, p.project_id}));
}

// Why advance_phase left the project where it was.
std::string why_not_advanced(const engine::ProjectState& p) {
  const std::string phase = engine::phase_name(p.phase);
  // Tested before the tasks, so a project in phase 2 gets this answer even with tasks still open.
  if (p.phase >= 2) return i18n::fill(i18n::tr("{0} is the last phase"), {phase});
  const std::vector<const engine::TaskDef*> unfinished = engine::WorkflowEngine{}.unfinished_tasks(p);
  // Without this case the message below would report 0 tasks and end in an empty list.
  if (unfinished.empty()) return i18n::fill(i18n::tr("{0} cannot advance"), {phase});
  std::string open;
  // The separator goes before each entry but the first, and is translated too. In English two
  // tasks read "A (a, pending), B (b, in_progress)".
  for (const engine::TaskDef* t : unfinished)
    open += (open.empty() ? "" : i18n::trc("list", ", ")) + task_label(t->id, p.task_status(t->id));
  const std::size_t count = unfinished.size();
  // The count is passed twice: as a number it selects the singular or plural form, as text it
  // fills {1}.
  return i18n::fill(
      i18n::trn("{0} has {1} task not complete: {2}", "{0} has {1} tasks not complete: {2}", static_cast<long>(count)),
      {phase, std::to_string(count), open});
}

}  // namespace

// The status is checked before the project is opened for change, and the task inside the change,
// against the very state that would be saved.
int cmd_task(const Args& args) {
  args.expect_positional(3);
  const std::string& id = args.positional()[0];
  const std::string& task = args.positional()[1];
  const std::string& status = args.positional()[2];
  if (status.empty()) throw RefusedError(i18n::tr("The status is empty"));
  // The match is exact, so "Complete" with a capital counts as unknown.
  const bool known =
      std::find(std::begin(kKnownStatuses), std::end(kKnownStatuses), status) != std::end(kKnownStatuses);
  // The engine stores any text; only "complete" counts, so another word is
  // most likely a slip that would keep the phase from advancing.
  const std::string unknown =
      known ? std::string()
            : i18n::fill(
                  i18n::tr("'{0}' is not pending, in_progress or complete{1}; only complete counts when advancing"),
                  {status, did_you_mean(status, kKnownStatuses)});
  // Refusing here, ahead of change_project, means that --strict stores nothing.
  if (!known && args.has("strict")) throw RefusedError(i18n::fill(i18n::tr("Status {0}"), {unknown}));
  research::change_project(id, [&](engine::ProjectState& p) {
    // A throw from here leaves the callback before set_task and save run.
    require_task(p, task);
    p.set_task(task, status);
    p.save();
  });
  // Printed only once the change has gone through, so "stored as given" is true when the user
  // reads it.
  if (!known)
    print_error("kestrova-cli task: " +
                i18n::fill(i18n::tr("warning: status {0} (stored as given)"), {terminal_text(unknown)}) + "\n");
  if (json_output()) {
    print_json(json::Object{{"project_id", id}, {"task", task}, {"status", status}, {"known_status", known}});
    return 0;
  }
  // The status can be any text, so it passes through terminal_text on its way to the terminal; the
  // JSON form above carries it unaltered.
  print(terminal_text(i18n::fill(i18n::trc("task set", "{0}: {1}"), {task_label(task), status})) + "\n");
  return 0;
}

int cmd_advance(const Args& args) {
  args.expect_positional(1);
  // The callback's return value, the new phase, comes back as the result member.
  const std::int64_t phase = research::change_project(args.positional()[0], [&](engine::ProjectState& p) {
                               const std::int64_t before = p.phase;
                               const std::int64_t after = engine::WorkflowEngine{}.advance_phase(p);
                               // An unchanged phase number is how a refusal shows: a project in
                               // phase 0 that gets 0 back has not moved. The throw skips save, and
                               // why_not_advanced works out the reason from the same state.
                               if (after == before)
                                 throw RefusedError(i18n::fill(i18n::tr("Not advanced: {0}"), {why_not_advanced(p)}));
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
  // Five iterations are run when the option is absent.
  const std::int64_t n = args.has("iterations") ? parse_integer(*args.value("iterations"), "-n") : 5;
  if (n < 1) throw RefusedError(i18n::fill(i18n::tr("-n must be at least 1, not {0}"), {std::to_string(n)}));
  if (n > engine::kMostMicroIterations)
    throw RefusedError(i18n::fill(i18n::tr("-n must be at most {0}, not {1} (run it again for more)"),
                                  {std::to_string(engine::kMostMicroIterations), std::to_string(n)}));
  const std::string prompt = args.value("prompt").value_or("");
  // The outline's head is enough for this check, so an unknown task is refused before the run
  // starts.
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
    // The columns of a table, as wide as the run's last index and a time (as
    // stored, with its fraction, under --utc).
    const std::string stamp = time_text(e.timestamp);
    // A stored time with six fraction digits takes 32 characters; one whose fraction is left out
    // takes 25 and gets 7 blanks after it.
    const std::size_t stamp_width = output_utc() ? 32 : 22;
    std::string line = std::to_string(e.index);
    // Pads on the right to the digits of n: with n = 10 the index 3 becomes "3 ".
    line.resize(std::to_string(n).size(), ' ');
    line += "  " + stamp;
    // The widths are unsigned, so without the test a stamp wider than its column would wrap the
    // difference round to a huge count.
    if (text::columns(stamp) < stamp_width) line.append(stamp_width - text::columns(stamp), ' ');
    print(line + "  " + terminal_text(e.outcome) + "\n");
  });
  // Reached only when the run returns normally: if it throws, no JSON is printed, whereas plain
  // output has already shown the entries written so far.
  if (as_json) print_json(json::Object{{"project_id", id}, {"task", task}, {"iterations", std::move(iterations)}});
  return 0;
}

}  // namespace kestrova::cli
