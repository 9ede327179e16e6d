// loop start / status / converge / redirect, results, run.
#include <unistd.h>

#include <algorithm>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/words.h"
#include "common/json_write.h"
#include "engine/engine.h"
#include "engine/loop_results.h"
#include "i18n/catalogue.h"
#include "model/chat.h"
#include "model/settings.h"
#include "research/call_totals.h"
#include "research/loop_settings.h"
#include "research/measurement_change.h"
#include "research/project_change.h"
#include "research/research.h"

namespace kestrova::cli {

namespace {

// The modes --mode accepts. The error text in mode_option spells out the same four names, so a new
// mode has to be added in both places.
constexpr std::string_view kModes[] = {"full", "abduction", "deduction", "induction"};

// The stored iterations, refusing stored data of another shape.
const json::Array& stored_iterations(const engine::ProjectState& p) {
  // Tested before as_array(), so stored data of the wrong shape ends in an error that says what is
  // wrong with it.
  if (!p.iterations.is_array())
    throw engine::LoopDataError(i18n::tr("the project's stored iterations are not an array"));
  return p.iterations.as_array();
}

// The iteration that --iteration names, or the last one, as a record.
engine::Iteration chosen_iteration(const engine::ProjectState& p, const Args& args) {
  const json::Array& its = stored_iterations(p);
  // An empty list gets its own message. Without this test the default number below would be 0, and
  // the range error would speak of an iteration nobody asked for.
  if (its.empty()) throw RefusedError(i18n::fill(i18n::tr("Project {0} has no iterations"), {p.project_id}));
  // Iterations are numbered from 1 on the command line, so the size is also the number of the last
  // one: with 5 stored and no --iteration, n is 5 and its[4] is read.
  const std::int64_t n = args.has("iteration") ? parse_integer(*args.value("iteration"), "--iteration")
                                               : static_cast<std::int64_t>(its.size());
  // Both bounds matter because n - 1 becomes an index: with 5 iterations, 0 would wrap round to a
  // huge index and 6 would read past the end.
  if (n < 1 || static_cast<std::uint64_t>(n) > its.size())
    throw RefusedError(i18n::fill(i18n::tr("No iteration {0}: the project holds {1}"),
                                  {std::to_string(n), std::to_string(its.size())}));
  const json::Value& stored = its[static_cast<std::size_t>(n - 1)];
  if (!stored.is_object())
    throw engine::LoopDataError(i18n::fill(i18n::tr("stored iteration {0} is not an object"), {std::to_string(n)}));
  return engine::iteration_from_dict(stored.as_object());
}

// Begins with a blank and is empty when no confidence is asked for, so callers can put it straight
// after "supported" or "in a row" in either case.
std::string confidence_words(const engine::ConvergenceCriteria& c) {
  return c.min_confidence ? i18n::fill(i18n::tr(" with confidence ≥ {0}"), {json::real_text(*c.min_confidence)})
                          : std::string();
}

// The criteria as the command line says them: "3 supported in a row with
// confidence ≥ 0.8; limit 10 iterations".
std::string criteria_words(const engine::ConvergenceCriteria& c, const json::Value& max_iterations) {
  // Without a criterion there is no row to describe, so only the limit is named.
  if (!c.any()) return i18n::fill(i18n::tr("limit {0} iterations"), {json::text_of(max_iterations)});
  return i18n::fill(i18n::tr("{0} supported in a row{1}; limit {2} iterations"),
                    {std::to_string(c.needed()), confidence_words(c), json::text_of(max_iterations)});
}

// The evaluation with its reason: "#7–#9 supported with confidence ≥ 0.8:
// converged" and its like.
std::string evaluation_words(const engine::ConvergenceEvaluation& e) {
  using enum engine::EvaluationReason;
  const std::string latest = "#" + std::to_string(e.last);
  const std::string count = std::to_string(e.iterations);
  const std::string max = json::text_of(e.max_iterations);
  // Only NotYet leaves the switch; each other reason returns its own text. The outcome after the
  // colon is written out per reason and not taken from e.decision, so a new reason needs a text
  // that agrees with the decision the engine gives for it.
  switch (e.reason) {
    case NoIterations:
      return i18n::tr("no iterations yet: continue");
    case MarkedAborted:
      return i18n::fill(i18n::tr("{0} marked aborted: aborted"), {latest});
    case MarkedConverged:
      return i18n::fill(i18n::tr("{0} marked converged: converged"), {latest});
    case CriteriaMet:
      // A row of one iteration is named once: first 7 and last 7 give "#7 supported", not "#7–#7
      // supported".
      if (e.first == e.last)
        return i18n::fill(i18n::tr("{0} supported{1}: converged"), {latest, confidence_words(e.criteria)});
      return i18n::fill(i18n::tr("{0}–{1} supported{2}: converged"),
                        {"#" + std::to_string(e.first), latest, confidence_words(e.criteria)});
    case LimitReached:
      // The number of iterations picks the singular or plural, not the limit: 1 "reaches" it, 10
      // "reach" it.
      return i18n::fill(i18n::trn("{0} iteration reaches the limit of {1}: converged",
                                  "{0} iterations reach the limit of {1}: converged", static_cast<long>(e.iterations)),
                        {count, max});
    case Redirected:
      return i18n::fill(i18n::tr("{0} redirected: continue"), {latest});
    case NotYet:
      break;
  }
  // Without a criterion there is no row to count, as in "4 of 10 iterations: continue". With 3 in
  // a row at confidence 0.8 wanted and 1 so far, the text is "4 of 10 iterations, 1 of 3 supported
  // in a row with confidence ≥ 0.8: continue".
  if (!e.criteria.any()) return i18n::fill(i18n::tr("{0} of {1} iterations: continue"), {count, max});
  return i18n::fill(
      i18n::tr("{0} of {1} iterations, {2} of {3} supported in a row{4}: continue"),
      {count, max, std::to_string(e.streak), std::to_string(e.criteria.needed()), confidence_words(e.criteria)});
}

// The reasoning mode --mode names, refusing an unknown one.
std::string mode_option(const Args& args, std::string fallback) {
  // The fallback goes through the same check as a given value, so it has to be one of kModes too.
  std::string mode = args.value("mode").value_or(std::move(fallback));
  if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
    throw RefusedError(
        i18n::fill(i18n::tr("Unknown reasoning mode '{0}'; known: full, abduction, deduction, induction"), {mode}));
  return mode;
}

// The evaluable criteria and memory budget, from the options over `base`:
// "none" clears a criterion.
void settings_options(const Args& args, engine::ConvergenceCriteria& criteria, std::size_t& memory_budget) {
  // An option that is not given leaves its value alone. That lets 'loop start' pass in empty
  // criteria and 'loop config' the stored ones. "none" is compared first, so it is not parsed as a
  // number.
  if (const std::optional<std::string> v = args.value("min-confidence"))
    criteria.min_confidence = *v == "none" ? std::nullopt : std::optional<double>(parse_real(*v, "--min-confidence"));
  if (const std::optional<std::string> v = args.value("supported-in-a-row"))
    criteria.supported_in_a_row =
        *v == "none" ? std::nullopt : std::optional<std::int64_t>(parse_integer(*v, "--supported-in-a-row"));
  if (const std::optional<std::string> v = args.value("memory-budget")) {
    const std::int64_t n = parse_integer(*v, "--memory-budget");
    // Compared while still signed: a negative number cast to size_t would become an enormous
    // budget and pass the minimum.
    if (n < static_cast<std::int64_t>(research::kLeastMemoryBudget))
      throw RefusedError(i18n::fill(i18n::tr("--memory-budget must be at least {0} bytes, not {1}"),
                                    {std::to_string(research::kLeastMemoryBudget), std::to_string(n)}));
    memory_budget = static_cast<std::size_t>(n);
  }
  try {
    // Checked once, after the options are applied, so the rules see the final combination, stored
    // values included. The exception is passed on as a RefusedError with the same text.
    engine::check_criteria(criteria);
  } catch (const std::invalid_argument& e) {
    throw RefusedError(e.what());
  }
}

std::int64_t max_option(const Args& args, std::int64_t fallback) {
  // The fallback is held to the same range as the option. A limit of 0 is refused, so it cannot be
  // used to mean "no limit".
  const std::int64_t max = args.has("max") ? parse_integer(*args.value("max"), "--max") : fallback;
  if (max < 1) throw RefusedError(i18n::fill(i18n::tr("--max must be at least 1, not {0}"), {std::to_string(max)}));
  return max;
}

// A criterion that is not set is written as null instead of being left out, so scripts find the
// same keys each time. loop_config reads min_confidence and supported_in_a_row back out of this
// object, so renaming them here breaks it there.
json::Object evaluation_json(const engine::ConvergenceEvaluation& e) {
  json::Object criteria;
  criteria.set("min_confidence",
               e.criteria.min_confidence ? json::Value(*e.criteria.min_confidence) : json::Value(nullptr));
  criteria.set("supported_in_a_row", e.criteria.supported_in_a_row
                                         ? json::Value(static_cast<long long>(*e.criteria.supported_in_a_row))
                                         : json::Value(nullptr));
  criteria.set("max_iterations", e.max_iterations);
  return json::Object{{"decision", e.decision}, {"reason", evaluation_words(e)}, {"criteria", std::move(criteria)}};
}

int loop_start(const Args& args) {
  // The action is itself a positional word, so 'loop start ID' counts as two and the id is at
  // index 1. The other loop actions count the same way.
  args.expect_positional(2);
  const std::string& id = args.positional()[1];
  // The options are read and checked before start_loop is called, so a wrong value leaves the
  // project as it was. What is not given falls back to a limit of 10, mode "full", no criteria and
  // the default memory budget.
  const std::int64_t max = max_option(args, 10);
  const std::string mode = mode_option(args, "full");
  engine::ConvergenceCriteria criteria;
  std::size_t budget = research::kDefaultMemoryBudget;
  settings_options(args, criteria, budget);
  // The text of --criteria becomes part of the LoopConfig. The criteria that can be evaluated and
  // the memory budget travel beside it, as arguments of start_loop.
  const engine::LoopConfig config =
      engine::LoopEngine{}.create_config(max, args.value("criteria").value_or(""), mode, !args.has("no-checkpoint"));
  std::size_t dropped = 0;
  try {
    // When iterations would be lost and --discard-iterations was not given, this throws with their
    // count, which fills the message below. Otherwise it returns how many were dropped.
    dropped = research::start_loop(id, config, criteria, budget, args.has("discard-iterations"));
  } catch (const research::IterationsWouldBeDropped& e) {
    throw RefusedError(i18n::fill(
        i18n::trn("Project {0} holds {1} iteration, which 'loop start' would drop; change the settings with 'loop "
                  "config' instead, or pass --discard-iterations to drop it",
                  "Project {0} holds {1} iterations, which 'loop start' would drop; change the settings with 'loop "
                  "config' instead, or pass --discard-iterations to drop them",
                  static_cast<long>(e.count())),
        {id, std::to_string(e.count())}));
  }
  if (json_output()) {
    print_json(json::Object{{"project_id", id},
                            {"max_iterations", max},
                            {"reasoning_mode", mode},
                            {"checkpoint_on_iteration", !args.has("no-checkpoint")},
                            {"dropped_iterations", dropped}});
    return 0;
  }
  // The plural follows the number dropped, not the limit: a limit of 10 with 1 dropped ends in "1
  // iteration dropped". When nothing was dropped, that part is left out.
  print((dropped > 0
             ? i18n::fill(i18n::trn("Loop started: max {0} iterations, mode {1}, {2} iteration dropped",
                                    "Loop started: max {0} iterations, mode {1}, {2} iterations dropped",
                                    static_cast<long>(dropped)),
                          {std::to_string(max), mode, std::to_string(dropped)})
             : i18n::fill(i18n::tr("Loop started: max {0} iterations, mode {1}"), {std::to_string(max), mode})) +
        "\n");
  return 0;
}

// The configuration and settings as stored, with the options over them.
int loop_config(const Args& args) {
  args.expect_positional(2);
  const std::string& id = args.positional()[1];
  const engine::ProjectState p = engine::ProjectState::load(id);
  // Settings can be changed only where a loop has been started. Other projects are sent to 'loop
  // start', which sets the configuration up.
  if (p.research_mode != "loop")
    throw RefusedError(
        i18n::fill(i18n::tr("Project {0} is not in loop mode; start the loop with 'loop start' first"), {id}));
  engine::LoopConfig config = engine::loop_config_from_dict(engine::LoopEngine{}.loop_status(p));
  // Each field is replaced only when its option is present, so the defaults of 'loop start', 10
  // and "full", do not overwrite stored values here.
  if (args.has("max")) config.max_iterations = max_option(args, 10);
  if (args.has("criteria")) config.convergence_criteria = *args.value("criteria");
  if (args.has("mode")) config.reasoning_mode = mode_option(args, "full");
  // Refused before either flag is applied; otherwise --no-checkpoint would quietly win, because it
  // is assigned last.
  if (args.has("checkpoint") && args.has("no-checkpoint"))
    throw UsageError(i18n::fill(i18n::tr("{0} and {1} exclude each other"), {"--checkpoint", "--no-checkpoint"}));
  if (args.has("checkpoint")) config.checkpoint_on_iteration = true;
  if (args.has("no-checkpoint")) config.checkpoint_on_iteration = false;
  research::LoopSettings settings = research::load_loop_settings(id);
  // Changes both members of settings in place, so configure_loop and the output below work with
  // the merged values.
  settings_options(args, settings.criteria, settings.memory_budget);
  // The first call here that stores anything. A wrong option has thrown by now, so a refused
  // command changes nothing.
  const engine::ProjectState saved = research::configure_loop(id, config, settings.criteria, settings.memory_budget);
  // Stored iterations that are not an array count as 0 instead of throwing, since the settings
  // have already been saved and an error here would suggest they were not.
  const std::size_t kept = saved.iterations.is_array() ? saved.iterations.as_array().size() : 0;
  if (json_output()) {
    // Evaluates the loop only to reuse the way evaluation_json writes unset criteria as null; the
    // decision and reason are not used.
    const json::Object criteria =
        evaluation_json(engine::evaluate_convergence(saved, settings.criteria)).at("criteria").as_object();
    print_json(json::Object{{"project_id", id},
                            {"max_iterations", config.max_iterations},
                            {"convergence_criteria", config.convergence_criteria},
                            {"reasoning_mode", config.reasoning_mode},
                            {"checkpoint_on_iteration", config.checkpoint_on_iteration},
                            {"min_confidence", criteria.at("min_confidence")},
                            {"supported_in_a_row", criteria.at("supported_in_a_row")},
                            {"memory_budget_bytes", settings.memory_budget},
                            {"kept_iterations", kept}});
    return 0;
  }
  print(i18n::fill(i18n::trn("Loop settings saved: max {0} iterations, mode {1}, {2}; {3} iteration kept",
                             "Loop settings saved: max {0} iterations, mode {1}, {2}; {3} iterations kept",
                             static_cast<long>(kept)),
                   {json::text_of(config.max_iterations), json::text_of(config.reasoning_mode),
                    criteria_words(settings.criteria, config.max_iterations), std::to_string(kept)}) +
        "\n");
  return 0;
}

int loop_status(const Args& args) {
  args.expect_positional(2);
  const std::string& id = args.positional()[1];
  const engine::ProjectState p = engine::ProjectState::load(id);
  json::Object status = engine::LoopEngine{}.loop_status(p);
  const research::LoopSettings settings = research::load_loop_settings(id);
  const engine::ConvergenceEvaluation e = engine::evaluate_convergence(p, settings.criteria);
  if (json_output()) {
    // Added in the JSON branch only. The table below makes a row of each member of status and then
    // adds these values itself, so setting them earlier would show them twice.
    status.set("evaluation", evaluation_json(e));
    status.set("memory_budget_bytes", static_cast<long long>(settings.memory_budget));
    print_json(status);
    return 0;
  }
  std::vector<Row> rows;
  for (const json::Member& m : status) rows.push_back({loop_label(m.key), loop_value(m.value)});
  // The limit is taken from the evaluation, so this row and the evaluation row name the same
  // number.
  rows.push_back({loop_label("criteria"), criteria_words(settings.criteria, e.max_iterations)});
  rows.push_back({loop_label("evaluation"), evaluation_words(e)});
  rows.push_back({loop_label("memory_budget_bytes"), std::to_string(settings.memory_budget)});
  print(table({}, rows));
  return 0;
}

// Reads only, so it takes no lock: a save replaces the file whole.
int loop_converge(const Args& args) {
  args.expect_positional(2);
  const std::string& id = args.positional()[1];
  const engine::LoopEngine loop;
  const engine::ProjectState p = engine::ProjectState::load(id);
  const engine::LoopConfig config = engine::loop_config_from_dict(loop.loop_status(p));
  const engine::Iteration it = chosen_iteration(p, args);
  // Two judgements are made: converge() looks at the one chosen iteration under the configuration,
  // and evaluate_convergence() looks at the whole loop under the stored criteria. --iteration
  // therefore changes the decision on the first line but not the evaluation printed under it.
  const std::string decision = loop.converge(it, config);
  const engine::ConvergenceEvaluation e = engine::evaluate_convergence(p, research::load_loop_settings(id).criteria);
  if (json_output()) {
    print_json(json::Object{{"iteration", it.index}, {"decision", decision}, {"evaluation", evaluation_json(e)}});
    return 0;
  }
  print(decision + "\n" + i18n::fill(i18n::tr("criteria: {0}"), {evaluation_words(e)}) + "\n");
  return 0;
}

// The common end of 'loop redirect' and 'loop mark'. It reads positional()[1] without a check of
// its own, so a caller has to call expect_positional first, as both do.
int loop_decide(const Args& args, std::string_view decision) {
  // Without --iteration the index stays empty and decide_iteration settles which iteration is
  // meant. The number it returns is the one reported, so the output names the iteration in both
  // cases.
  const std::optional<std::int64_t> index =
      args.has("iteration") ? std::optional<std::int64_t>(parse_integer(*args.value("iteration"), "--iteration"))
                            : std::nullopt;
  const std::string reason = args.value("reason").value_or("");
  std::int64_t n = 0;
  try {
    n = research::decide_iteration(args.positional()[1], index, decision, reason);
  } catch (const engine::LoopDataError& e) {
    throw RefusedError(e.what());
  }
  if (json_output()) {
    print_json(json::Object{{"project_id", args.positional()[1]},
                            {"iteration", n},
                            {"decision", std::string(decision)},
                            {"reason", reason}});
    return 0;
  }
  // The reason is free text from the user, so it passes through terminal_text before it is shown;
  // the JSON form carries it as given.
  print((reason.empty()
             ? i18n::fill(i18n::tr("Iteration {0} {1}"), {std::to_string(n), decision})
             : i18n::fill(i18n::tr("Iteration {0} {1}: {2}"), {std::to_string(n), decision, terminal_text(reason)})) +
        "\n");
  return 0;
}

int loop_redirect(const Args& args) {
  args.expect_positional(2);
  return loop_decide(args, "redirected");
}

int loop_mark(const Args& args) {
  args.expect_positional(3);
  const std::string& decision = args.positional()[2];
  // "redirected" is turned away here as well, since that decision has its own action, 'loop
  // redirect'.
  if (decision != "converged" && decision != "aborted")
    throw UsageError(i18n::fill(i18n::tr("'loop mark' takes converged or aborted, not '{0}'"), {decision}));
  return loop_decide(args, decision);
}

}  // namespace

// Checks that the options fit the action before running it, so an option the action would ignore
// is an error. These checks also come before the one for an unknown action: 'loop stop --max 5' is
// told about --max, and only 'loop stop' alone is told that the action is unknown.
int cmd_loop(const Args& args) {
  if (args.positional().empty())
    throw UsageError(i18n::tr("expected start, config, status, converge, redirect or mark"));
  const std::string& action = args.positional()[0];
  const bool starting = action == "start";
  const bool configuring = action == "config";
  const bool deciding = action == "redirect" || action == "mark";
  const bool settings = args.has("max") || args.has("criteria") || args.has("mode") || args.has("no-checkpoint") ||
                        args.has("min-confidence") || args.has("supported-in-a-row") || args.has("memory-budget");
  if (!starting && !configuring && settings)
    throw UsageError(
        i18n::tr("--max, --criteria, --mode, --no-checkpoint, --min-confidence, --supported-in-a-row and "
                 "--memory-budget belong to 'loop start' and 'loop config'"));
  // Kept apart from the settings above because only 'loop config' takes it: 'loop start' has
  // checkpoints on unless --no-checkpoint is given.
  if (args.has("checkpoint") && !configuring)
    throw UsageError(i18n::fill(i18n::tr("{0} belongs to {1}"), {"--checkpoint", "'loop config'"}));
  if (args.has("discard-iterations") && !starting)
    throw UsageError(i18n::fill(i18n::tr("{0} belongs to {1}"), {"--discard-iterations", "'loop start'"}));
  if (args.has("reason") && !deciding)
    throw UsageError(
        i18n::fill(i18n::tr("{0} belongs to {1} and {2}"), {"--reason", "'loop redirect'", "'loop mark'"}));
  if ((starting || configuring || action == "status") && args.has("iteration"))
    throw UsageError(i18n::tr("--iteration belongs to 'loop converge', 'loop redirect' and 'loop mark'"));
  if (starting) return loop_start(args);
  if (configuring) return loop_config(args);
  if (action == "status") return loop_status(args);
  if (action == "converge") return loop_converge(args);
  if (action == "redirect") return loop_redirect(args);
  if (action == "mark") return loop_mark(args);
  throw UsageError(i18n::fill(
      i18n::tr("unknown loop action '{0}'; expected start, config, status, converge, redirect or mark"), {action}));
}

// Required options and numbers are read into results before change_project is called, so a missing
// or malformed one stops the command before the project is touched.
int cmd_results(const Args& args) {
  args.expect_positional(2);
  engine::IterationResults results;
  const std::int64_t index = parse_integer(args.positional()[1], "N");
  results.hypothesis_status = args.required("status");
  results.confidence = parse_real(args.required("confidence"), "--confidence");
  results.summary = args.value("summary").value_or("");
  // The option can be given several times, and entry_lines can make several entries of one value,
  // so the list may end up longer than the number of options. --next works the same way.
  for (const std::string& v : args.values("pattern"))
    for (std::string& line : engine::entry_lines(v)) results.learned_patterns.push_back(std::move(line));
  for (const std::string& v : args.values("next"))
    for (std::string& line : engine::entry_lines(v)) results.next_questions.push_back(std::move(line));
  // record_results works on the state that change_project passes in, so this command neither loads
  // nor saves the project itself.
  research::change_project(args.positional()[0],
                           [&](engine::ProjectState& p) { engine::record_results(p, index, results); });
  if (json_output()) {
    // Lists the entries as they were split above, not the option values as typed.
    json::Array patterns, questions;
    for (const std::string& p : results.learned_patterns) patterns.emplace_back(p);
    for (const std::string& q : results.next_questions) questions.emplace_back(q);
    print_json(json::Object{{"project_id", args.positional()[0]},
                            {"iteration", index},
                            {"hypothesis_status", results.hypothesis_status},
                            {"confidence", results.confidence},
                            {"summary", results.summary},
                            {"learned_patterns", std::move(patterns)},
                            {"next_questions", std::move(questions)}});
    return 0;
  }
  print(i18n::fill(
            i18n::tr("Iteration {0}: {1}, confidence {2}"),
            {std::to_string(index), terminal_text(results.hypothesis_status), json::real_text(results.confidence)}) +
        "\n");
  return 0;
}

int cmd_measure(const Args& args) {
  args.expect_positional(2);
  const std::int64_t number = parse_integer(args.positional()[1], "N");
  const double value = parse_real(args.required("value"), "--value");
  const engine::Measurement m = research::record_measurement(args.positional()[0], number, args.required("name"), value,
                                                             args.value("unit").value_or(""));
  // Both forms of output show the Measurement that record_measurement returned, not the options it
  // was given.
  if (json_output()) {
    print_json(json::Object{{"project_id", args.positional()[0]},
                            {"iteration", static_cast<long long>(m.iteration)},
                            {"name", m.name},
                            {"value", m.value},
                            {"unit", m.unit}});
    return 0;
  }
  // The unit brings its own leading blank, so without one the line ends at the number: "Iteration
  // 3: loss = 0.25", but "Iteration 3: latency = 12.5 ms".
  print(i18n::fill(i18n::tr("Iteration {0}: {1} = {2}"),
                   {std::to_string(m.iteration), terminal_text(m.name),
                    json::real_text(m.value) + (m.unit.empty() ? "" : " " + terminal_text(m.unit))}) +
        "\n");
  return 0;
}

namespace {

// One run as a line for scripts.
json::Object run_json(const research::ResearchRun& run) {
  const research::ResearchOutcome& o = run.outcome;
  json::Object out;
  // Null when no iteration was recorded, so scripts can tell such a run from one that has a
  // number.
  out.set("index", o.recorded() ? json::Value(static_cast<long long>(o.index)) : json::Value(nullptr));
  // A kind that is not named here, ModelFailed among them, comes out as "failed".
  const char* outcome = o.kind == research::ResearchOutcome::Kind::ModelFilled    ? "model_filled"
                        : o.kind == research::ResearchOutcome::Kind::Placeholder  ? "placeholder"
                        : o.kind == research::ResearchOutcome::Kind::Unstructured ? "unstructured"
                                                                                  : "failed";
  // Cancelling is known from the receipt and not from the outcome's kind, so this has to come
  // after the word chosen above and replace it.
  if (run.receipt && run.receipt->outcome == research::kCancelled) outcome = "cancelled";
  out.set("outcome", outcome);
  // Null when the run has no receipt. The keys that depend on it are still written, as null or as
  // empty arrays, so the shape of the object does not change.
  const research::Receipt* r = run.receipt ? &*run.receipt : nullptr;
  out.set("model", r ? json::Value(r->model) : json::Value(nullptr));
  out.set("answered_model", r && r->answered_model ? json::Value(*r->answered_model) : json::Value(nullptr));
  json::Value tokens = nullptr;
  if (r && r->usage) {
    // A single count can be missing even when usage is present. It is then written as null, which
    // keeps "not reported" apart from 0.
    const auto count = [](const std::optional<std::int64_t>& n) {
      return n ? json::Value(static_cast<long long>(*n)) : json::Value(nullptr);
    };
    tokens = json::Object{{"prompt", count(r->usage->prompt_tokens)},
                          {"completion", count(r->usage->completion_tokens)},
                          {"total", count(r->usage->total_tokens)}};
  }
  out.set("tokens", std::move(tokens));
  out.set("duration_ms", r ? json::Value(static_cast<long long>(r->duration_ms)) : json::Value(nullptr));
  json::Array stored, not_stored;
  if (r) {
    for (const std::string& f : r->fields_stored) stored.emplace_back(f);
    for (const std::string& f : r->fields_not_stored) not_stored.emplace_back(f);
  }
  out.set("stored_fields", std::move(stored));
  out.set("not_stored_fields", std::move(not_stored));
  // Filled for ModelFailed only. Another kind that fell through to "failed" above has null here.
  out.set("failure",
          o.kind == research::ResearchOutcome::Kind::ModelFailed ? json::Value(o.failure) : json::Value(nullptr));
  return out;
}

// The exit status of runs of which one got no structured answer: the model
// answered in prose, and nothing was recorded for it.
constexpr int kUnstructuredStatus = 3;

// Runs for `run --until-converged` without --max-runs.
constexpr std::int64_t kDefaultMaxRuns = 10;

// Where a key could have come from, for a run that found none.
std::string no_key_text(const ResolvedConnection& c) {
  // A key source of "profile" means that a profile was used and held no key, so the message names
  // just that one. Otherwise it lists the places a key can come from and how to save one.
  if (c.api_key_source == "profile") return i18n::fill(i18n::tr("Profile '{0}' holds no API key"), {c.profile});
  return i18n::fill(i18n::tr("No API key: none in KESTROVA_API_KEY, a profile (--profile, KESTROVA_PROFILE) or the "
                             "settings file {0}; save one with 'kestrova-cli config set api_key -' or the settings "
                             "page"),
                    {model::settings_path().string()});
}

// `run --no-model`: a placeholder iteration, noted as made without the model.
int run_without_model(const std::string& id, const Args& args) {
  // Options about the model call or about repeating have no effect here, so each is refused by
  // name. The first match in this order is the one reported. A new option of 'run' that concerns
  // only the model belongs in this list too.
  for (const char* other : {"repeat", "until-converged", "max-runs", "no-memory", "past-convergence", "base-url",
                            "model", "profile", "timeout", "quiet", "progress"})
    if (args.has(other))
      throw UsageError(i18n::fill(i18n::tr("{0} does not go with {1}"), {"--" + std::string(other), "--no-model"}));
  const engine::Iteration it = research::run_plain_iteration(id, args.value("question").value_or(""));
  if (json_output()) {
    // Has the same keys as run_json, so scripts can read both kinds of run alike. What only a
    // model call could supply is null or empty.
    print_json(json::Object{{"index", it.index},
                            {"outcome", "no_model"},
                            {"model", nullptr},
                            {"answered_model", nullptr},
                            {"tokens", nullptr},
                            {"duration_ms", nullptr},
                            {"stored_fields", json::Array{}},
                            {"not_stored_fields", json::Array{}},
                            {"failure", nullptr}});
    return 0;
  }
  print(i18n::fill(i18n::tr("Iteration {0} recorded without the model"), {std::to_string(it.index_number())}) + "\n");
  return 0;
}

}  // namespace

// Makes runs one after another until the count is used up, the loop's evaluation says stop, or a
// run is refused. A plain run makes one, --repeat sets a number, and --until-converged goes on
// until the evaluation stops it, with --max-runs as its ceiling.
int cmd_run(const Args& args) {
  args.expect_positional(1);
  const std::string& id = args.positional()[0];
  // Branches off before the connection is resolved, so this path needs neither a key nor a model.
  if (args.has("no-model")) return run_without_model(id, args);
  const std::string question = args.value("question").value_or("");
  const bool until = args.has("until-converged");
  if (until && args.has("repeat"))
    throw UsageError(i18n::fill(i18n::tr("{0} and {1} exclude each other"), {"--repeat", "--until-converged"}));
  if (args.has("max-runs") && !until)
    throw UsageError(i18n::fill(i18n::tr("{0} belongs to {1}"), {"--max-runs", "--until-converged"}));
  // --past-convergence skips the very evaluation by which --until-converged stops.
  if (until && args.has("past-convergence"))
    throw UsageError(i18n::fill(i18n::tr("{0} does not go with {1}"), {"--past-convergence", "--until-converged"}));
  const char* count_option = until ? "--max-runs" : "--repeat";
  const std::optional<std::string> count_text = until ? args.value("max-runs") : args.value("repeat");
  // A given number wins; without one, --until-converged may make 10 runs and a plain run makes 1.
  // Both errors name count_option, so the user sees the option that was really used.
  const std::int64_t repeat = count_text ? parse_integer(*count_text, count_option) : until ? kDefaultMaxRuns : 1;
  if (repeat < 1)
    throw RefusedError(i18n::fill(i18n::tr("{0} must be at least 1, not {1}"), {count_option, std::to_string(repeat)}));
  if (args.has("quiet") && args.has("progress"))
    throw UsageError(i18n::fill(i18n::tr("{0} and {1} exclude each other"), {"--quiet", "--progress"}));
  const bool as_json = json_output();
  const bool past = args.has("past-convergence");
  // Resolved once, before the loop, so every repeat uses the same connection.
  const ResolvedConnection connection = resolve_connection(args);
  const research::RunOptions run_options{!args.has("no-memory"), connection.connection};
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  // Progress appears by itself only when standard error is a terminal. --progress asks for it when
  // that is a file or pipe, and --quiet turns it off.
  Progress progress(!args.has("quiet") && (terminal || args.has("progress")), terminal, repeat);
  bool unstructured = false;
  for (std::int64_t i = 0; i < repeat; ++i) {
    // A loop that has converged (by its criteria, its limit or the
    // researcher's verdict) is not run further unless asked.
    if (!past) {
      // Evaluated again before each run, since the run before it may have met the criteria or
      // reached the limit.
      const engine::ConvergenceEvaluation e = research::evaluate_loop(id);
      if (e.stops()) {
        // A stop before the first run is an error unless --until-converged was given, because the
        // user asked for a run and gets none. In the other cases it is a normal end: '--repeat 5'
        // on a loop that reaches its limit after 3 runs prints "Stopped" and leaves out the last
        // 2.
        if (i == 0 && !until)
          throw RefusedError(
              i18n::fill(i18n::tr("The loop has converged ({0}); pass --past-convergence to run it anyway"),
                         {evaluation_words(e)}));
        // Not printed with --json, so that output holds nothing but the objects of the runs.
        if (!as_json) print((i > 0 ? "\n" : "") + i18n::fill(i18n::tr("Stopped: {0}"), {evaluation_words(e)}) + "\n");
        break;
      }
    }
    // Said on standard error, where scripts keep their warnings; the run goes on.
    if (const std::optional<std::string> warning = research::budget_warning(id))
      print_error("kestrova-cli run: " + terminal_text(*warning) + "\n");
    research::ResearchRun run;
    // Comes after the evaluation, so a converged loop says so even when there is no key, and
    // before progress.begin, so no progress is shown for a run that cannot start.
    if (connection.connection.api_key.empty()) throw RefusedError(no_key_text(connection));
    try {
      progress.begin(i + 1);
      run = research::run_research(id, question, connection.timeout, research::FrontEnd::Cli, {}, run_options);
      progress.end(run.outcome.recorded() ? i18n::tr("answered") : i18n::tr("no iteration recorded"));
    } catch (const research::ModelRunRefused&) {
      throw RefusedError(
          i18n::fill(i18n::tr("Reasoning mode 'induction' records what experiments showed, not model answers: record "
                              "them with 'kestrova-cli results {0} N --status S --confidence C', or change the mode "
                              "with 'kestrova-cli loop config {0} --mode M'"),
                     {id}));
    }
    const research::ResearchOutcome& outcome = run.outcome;
    // Handled before anything is printed, so a run without a key leaves no JSON object, only the
    // error.
    if (outcome.kind == research::ResearchOutcome::Kind::NoApiKey) throw RefusedError(no_key_text(connection));
    // Printed before the refusal below, so a failed run still gives scripts its object, with the
    // failure in it, before the command ends in an error.
    if (as_json) print_json(run_json(run));
    const bool prose = outcome.kind == research::ResearchOutcome::Kind::Unstructured;
    // A run that recorded nothing ends the command, and the remaining repeats are not tried. An
    // answer in prose is the exception: it is shown and the loop goes on.
    if (!outcome.recorded() && !prose) throw RefusedError(outcome.headline());
    // One prose answer or placeholder is enough for exit status 3. The flag is not cleared again,
    // so later runs with structured answers do not bring the status back to 0.
    unstructured = unstructured || prose || outcome.kind == research::ResearchOutcome::Kind::Placeholder;
    // Runs are parted by a blank line, put before each text except the first.
    if (!as_json) print((i > 0 ? "\n" : "") + terminal_text(research::outcome_text(outcome, run.receipt), true) + "\n");
  }
  return unstructured ? kUnstructuredStatus : 0;
}

}  // namespace kestrova::cli
