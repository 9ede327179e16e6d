// loop start / status / converge / redirect, results, run.
#include <algorithm>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/output.h"
#include "common/json_write.h"
#include "engine/engine.h"
#include "engine/loop_results.h"
#include "model/chat.h"
#include "model/settings.h"
#include "research/call_totals.h"
#include "research/project_change.h"
#include "research/research.h"

namespace kestrova::cli {

namespace {

constexpr std::string_view kModes[] = {"full", "abduction", "deduction", "induction"};

// The stored iterations, refusing stored data of another shape.
const json::Array& stored_iterations(const engine::ProjectState& p) {
  if (!p.iterations.is_array()) throw engine::LoopDataError("the project's stored iterations are not an array");
  return p.iterations.as_array();
}

// The iteration that --iteration names, or the last one, as a record.
engine::Iteration chosen_iteration(const engine::ProjectState& p, const Args& args) {
  const json::Array& its = stored_iterations(p);
  if (its.empty()) throw RefusedError("Project " + p.project_id + " has no iterations");
  const std::int64_t n = args.has("iteration") ? parse_integer(*args.value("iteration"), "--iteration")
                                               : static_cast<std::int64_t>(its.size());
  if (n < 1 || static_cast<std::uint64_t>(n) > its.size())
    throw RefusedError("No iteration " + std::to_string(n) + ": the project holds " + std::to_string(its.size()));
  const json::Value& stored = its[static_cast<std::size_t>(n - 1)];
  if (!stored.is_object()) throw engine::LoopDataError("stored iteration " + std::to_string(n) + " is not an object");
  return engine::iteration_from_dict(stored.as_object());
}

int loop_start(const Args& args) {
  args.expect_positional(2);
  const std::int64_t max = args.has("max") ? parse_integer(*args.value("max"), "--max") : 10;
  if (max < 1) throw RefusedError("--max must be at least 1, not " + std::to_string(max));
  const std::string mode = args.value("mode").value_or("full");
  if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
    throw RefusedError("Unknown reasoning mode '" + mode + "'; known: full, abduction, deduction, induction");
  const engine::LoopEngine loop;
  const engine::LoopConfig config =
      loop.create_config(max, args.value("criteria").value_or(""), mode, !args.has("no-checkpoint"));
  research::change_project(args.positional()[1], [&](engine::ProjectState& p) { loop.start_loop(p, config); });
  print("Loop started: max " + std::to_string(max) + " iterations, mode " + mode + "\n");
  return 0;
}

int loop_status(const Args& args) {
  args.expect_positional(2);
  const json::Object status = engine::LoopEngine{}.loop_status(engine::ProjectState::load(args.positional()[1]));
  if (args.has("json")) {
    print_json(status);
    return 0;
  }
  std::vector<Row> rows;
  for (const json::Member& m : status) rows.push_back({m.key, json::text_of(m.value)});
  print(table({}, rows));
  return 0;
}

// Reads only, so it takes no lock: a save replaces the file whole.
int loop_converge(const Args& args) {
  args.expect_positional(2);
  const engine::LoopEngine loop;
  const engine::ProjectState p = engine::ProjectState::load(args.positional()[1]);
  const engine::LoopConfig config = engine::loop_config_from_dict(loop.loop_status(p));
  const engine::Iteration it = chosen_iteration(p, args);
  const std::string decision = loop.converge(it, config);
  if (args.has("json")) {
    print_json(json::Object{{"iteration", it.index}, {"decision", decision}});
    return 0;
  }
  print(decision + "\n");
  return 0;
}

int loop_redirect(const Args& args) {
  args.expect_positional(2);
  const std::int64_t index = research::change_project(args.positional()[1], [&](engine::ProjectState& p) {
                               const engine::Iteration it = chosen_iteration(p, args);
                               engine::LoopEngine{}.redirect(p, it);
                               return it.index_number();
                             }).result;
  print("Iteration " + std::to_string(index) + " redirected\n");
  return 0;
}

}  // namespace

int cmd_loop(Argv argv) {
  constexpr OptionSpec options[] = {{"max", true},     {"criteria", true},  {"mode", true},
                                    {"no-checkpoint"}, {"iteration", true}, {"json"}};
  const Args args = Args::parse(argv, options);
  if (print_help_if_asked(args, "loop")) return 0;
  if (args.positional().empty()) throw UsageError("expected start, status, converge or redirect");
  const std::string& action = args.positional()[0];
  const bool starting = action == "start";
  const bool redirecting = action == "redirect";
  if (!starting && (args.has("max") || args.has("criteria") || args.has("mode") || args.has("no-checkpoint")))
    throw UsageError("--max, --criteria, --mode and --no-checkpoint belong to 'loop start'");
  if ((starting || redirecting) && args.has("json"))
    throw UsageError("--json belongs to 'loop status' and 'loop converge'");
  if (starting && args.has("iteration")) throw UsageError("--iteration belongs to 'loop converge' and 'loop redirect'");
  if (starting) return loop_start(args);
  if (action == "status") {
    if (args.has("iteration")) throw UsageError("--iteration belongs to 'loop converge' and 'loop redirect'");
    return loop_status(args);
  }
  if (action == "converge") return loop_converge(args);
  if (redirecting) return loop_redirect(args);
  throw UsageError("unknown loop action '" + action + "'; expected start, status, converge or redirect");
}

int cmd_results(Argv argv) {
  constexpr OptionSpec options[] = {
      {"status", true}, {"confidence", true}, {"summary", true}, {"pattern", true}, {"next", true}};
  const Args args = Args::parse(argv, options);
  if (print_help_if_asked(args, "results")) return 0;
  args.expect_positional(2);
  engine::IterationResults results;
  const std::int64_t index = parse_integer(args.positional()[1], "N");
  results.hypothesis_status = args.required("status");
  results.confidence = parse_real(args.required("confidence"), "--confidence");
  results.summary = args.value("summary").value_or("");
  for (const std::string& v : args.values("pattern"))
    for (std::string& line : engine::entry_lines(v)) results.learned_patterns.push_back(std::move(line));
  for (const std::string& v : args.values("next"))
    for (std::string& line : engine::entry_lines(v)) results.next_questions.push_back(std::move(line));
  research::change_project(args.positional()[0],
                           [&](engine::ProjectState& p) { engine::record_results(p, index, results); });
  print("Iteration " + std::to_string(index) + ": " + terminal_text(results.hypothesis_status) + ", confidence " +
        json::real_text(results.confidence) + "\n");
  return 0;
}

namespace {

// One run as a line for scripts.
json::Object run_json(const research::ResearchRun& run) {
  const research::ResearchOutcome& o = run.outcome;
  json::Object out;
  out.set("index", o.recorded() ? json::Value(static_cast<long long>(o.index)) : json::Value(nullptr));
  const char* outcome = o.kind == research::ResearchOutcome::Kind::ModelFilled   ? "model_filled"
                        : o.kind == research::ResearchOutcome::Kind::Placeholder ? "placeholder"
                                                                                 : "failed";
  if (run.receipt && run.receipt->outcome == research::kCancelled) outcome = "cancelled";
  out.set("outcome", outcome);
  const research::Receipt* r = run.receipt ? &*run.receipt : nullptr;
  out.set("model", r ? json::Value(r->model) : json::Value(nullptr));
  out.set("answered_model", r && r->answered_model ? json::Value(*r->answered_model) : json::Value(nullptr));
  json::Value tokens = nullptr;
  if (r && r->usage) {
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
  out.set("failure",
          o.kind == research::ResearchOutcome::Kind::ModelFailed ? json::Value(o.failure) : json::Value(nullptr));
  return out;
}

// The exit status of a run that recorded only placeholders somewhere: the
// model answered, but gave no structured answer.
constexpr int kPlaceholderStatus = 3;

}  // namespace

int cmd_run(Argv argv) {
  constexpr OptionSpec options[] = {{"question", true}, {"repeat", true}, {"json"}};
  const Args args = Args::parse(argv, options);
  if (print_help_if_asked(args, "run")) return 0;
  args.expect_positional(1);
  const std::string& id = args.positional()[0];
  const std::string question = args.value("question").value_or("");
  const std::int64_t repeat = args.has("repeat") ? parse_integer(*args.value("repeat"), "--repeat") : 1;
  if (repeat < 1) throw RefusedError("--repeat must be at least 1, not " + std::to_string(repeat));
  const bool as_json = args.has("json");
  bool placeholder = false;
  for (std::int64_t i = 0; i < repeat; ++i) {
    // Said on standard error, where scripts keep their warnings; the run goes on.
    if (const std::optional<std::string> warning = research::budget_warning(id))
      print_error("kestrova-cli run: " + terminal_text(*warning) + "\n");
    const research::ResearchRun run =
        research::run_research(id, question, model::DEFAULT_CHAT_TIMEOUT, research::FrontEnd::Cli);
    const research::ResearchOutcome& outcome = run.outcome;
    if (outcome.kind == research::ResearchOutcome::Kind::NoApiKey)
      throw RefusedError("No API key stored in " + model::settings_path().string() +
                         "; save one in the workbench's settings first");
    if (as_json) print_json(run_json(run));
    if (!outcome.recorded()) throw RefusedError(outcome.headline());
    placeholder = placeholder || outcome.kind == research::ResearchOutcome::Kind::Placeholder;
    if (!as_json) print((i > 0 ? "\n" : "") + terminal_text(research::outcome_text(outcome, run.receipt), true) + "\n");
  }
  return placeholder ? kPlaceholderStatus : 0;
}

}  // namespace kestrova::cli
