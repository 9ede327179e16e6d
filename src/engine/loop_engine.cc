/*
 * Drives a hypothesis loop over a project's stored JSON: sets its configuration, builds and
 * appends iterations, judges whether to go on and records verdicts. A run checks the stored data,
 * turns the reasoning mode into stage flags, builds a complete Iteration in memory, and then
 * converts, appends and saves it. Anything that can raise LoopDataError comes before the first
 * change to the project. ProjectState and AppendableProject runs share the same two builders and
 * differ in where the count, the last iteration and the save come from. Judging works on an
 * Iteration and a LoopConfig alone and stores nothing; mark and redirect are what change stored
 * decisions.
 */
#include "engine/loop_engine.h"

#include <stdexcept>
#include <utility>

#include "common/json_write.h"
#include "common/text.h"
#include "engine/loop_values.h"
#include "engine/project_append.h"
#include "i18n/catalogue.h"

namespace kestrova::engine {

namespace {

// The spaces at the inner ends belong to the sentence: hypothesis "X" gives "If X holds, then
// controlled experiment should show predicted effect."
constexpr const char* kPredictionHead = "If ";
constexpr const char* kPredictionTail = " holds, then controlled experiment should show predicted effect.";

// The type is tested first, so a null or numeric value taken over from a project file matches no
// name. The same test serves for decisions as well as modes.
bool is_mode(const json::Value& mode, std::string_view name) { return mode.is_string() && mode.as_string() == name; }

struct Stages {
  bool abduction = false, deduction = false, induction = false;
};

// Mode "deduction" gives {false, true, false} and "full" gives three times true. An unknown or
// non-text mode is no error: all flags stay false, and the iteration is stored with its stage
// records at their defaults.
Stages stages_for(const json::Value& mode) {
  bool full = is_mode(mode, "full");
  return Stages{full || is_mode(mode, "abduction"), full || is_mode(mode, "deduction"),
                full || is_mode(mode, "induction")};
}

// The configuration in force: the stored one, or the default when none is stored.
LoopConfig effective_config(const ProjectState& project) {
  // Null counts as not stored and yields the defaults (10 iterations, mode "full"), while any
  // other non-object is refused below.
  if (project.loop_config.is_null()) return LoopConfig{};
  if (!project.loop_config.is_object())
    throw LoopDataError(
        i18n::fill(i18n::tr("stored loop configuration is {0}, not an object"), {type_phrase(project.loop_config)}));
  return loop_config_from_dict(project.loop_config.as_object());
}

// Returns a reference into the project, not a copy, so the non-const overload built on it lets
// callers edit the iterations in place before they save.
const json::Array& stored_iterations(const ProjectState& project) {
  if (!project.iterations.is_array())
    throw LoopDataError(
        i18n::fill(i18n::tr("stored iterations are {0}, not an array"), {type_phrase(project.iterations)}));
  return project.iterations.as_array();
}

json::Array& stored_iterations(ProjectState& project) {
  // Casting const away is valid here because this overload received a non-const project; as_const
  // picks the checking overload, which keeps the shape test in one place.
  return const_cast<json::Array&>(stored_iterations(std::as_const(project)));
}

const json::Object& as_last_iteration(const json::Value& v) {
  if (!v.is_object())
    throw LoopDataError(i18n::fill(i18n::tr("the last stored iteration is {0}, not an object"), {type_phrase(v)}));
  return v.as_object();
}

// A stage object of a stored iteration, or nullptr when the member is missing.
const json::Object* stored_stage(const json::Object& iteration, std::string_view stage) {
  // Missing and null differ: an absent member gives nullptr, but a member that is present and null
  // is not an object and throws.
  const json::Value* v = iteration.find(stage);
  if (!v) return nullptr;
  if (!v->is_object())
    throw LoopDataError(i18n::fill(i18n::tr("member \"{0}\" of the last stored iteration is {1}, not an object"),
                                   {stage, type_phrase(*v)}));
  return &v->as_object();
}

// Passing nullptr through makes a missing stage and a missing key look alike, so callers need one
// test for both.
const json::Value* stage_member(const json::Object* stage, std::string_view key) {
  return stage ? stage->find(key) : nullptr;
}

// "Previous hypothesis '{H}' was {S}. " for the last stored iteration, or ""
// when there is none.
std::string previous_summary(const json::Value* stored_last) {
  if (!stored_last) return "";
  const json::Object& last = as_last_iteration(*stored_last);
  // Both stages are checked before any text is built. A stage without the wanted member is
  // accepted: no hypothesis gives empty quotes, and no status reads "inconclusive", the record's
  // own default.
  const json::Object* abduction = stored_stage(last, "abduction");
  const json::Object* induction = stored_stage(last, "induction");
  const json::Value* h = stage_member(abduction, "selected_hypothesis");
  const json::Value* s = stage_member(induction, "hypothesis_status");
  return "Previous hypothesis '" + (h ? text_form(*h) : std::string()) + "' was " +
         (s ? text_form(*s) : std::string("inconclusive")) + ". ";
}

// Sets the summary alone; the record's defaults supply the rest, so the status is "inconclusive"
// and the confidence 0.0 until results are entered.
InductionRecord placeholder_induction() {
  InductionRecord r;
  r.results_summary = std::string(kPendingResults);
  return r;
}

// A text member of the model's answer: empty for a missing or false-like
// value, else its text form trimmed.
std::string answer_text(const json::Object& reasoning, std::string_view key) {
  const json::Value* v = reasoning.find(key);
  if (!v || !v->truthy()) return "";
  return text::trim(text_form(*v));
}

// The answer's "metrics" as a sequence. A non-zero number or true is refused
// when the stage will be stored and dropped otherwise.
json::Array answer_metrics(const json::Object& reasoning, bool stored) {
  json::Array out;
  const json::Value* v = reasoning.find("metrics");
  if (!v || !v->truthy()) return out;
  // A single text becomes a one-element array, and an object gives its keys without their values:
  // {"accuracy": 0.9, "f1": 0.8} becomes ["accuracy", "f1"]. Array elements are taken over
  // unchecked.
  switch (v->type()) {
    case json::Value::Type::String:
      out.push_back(*v);
      break;
    case json::Value::Type::Array:
      out = v->as_array();
      break;
    case json::Value::Type::Object:
      for (const json::Member& m : v->as_object()) out.push_back(m.key);
      break;
    default:
      if (stored)
        throw LoopDataError(
            i18n::fill(i18n::tr("the answer's \"metrics\" is {0} ({1}), not a text, an array or an object"),
                       {type_phrase(*v), text_form(*v)}));
      break;
  }
  return out;
}

// The array must be the project's own, as stored_iterations returns it; with a copy, save would
// write the project without the new iteration.
void append_and_save(ProjectState& project, json::Array& iterations, const Iteration& it) {
  iterations.push_back(iteration_to_dict(it));
  project.save();
}

}  // namespace

LoopConfig LoopEngine::create_config(std::int64_t max_iterations, std::string convergence_criteria,
                                     std::string reasoning_mode, bool checkpoint_on_iteration) const {
  return LoopConfig{max_iterations, std::move(convergence_criteria), std::move(reasoning_mode),
                    checkpoint_on_iteration};
}

ProjectState& LoopEngine::start_loop(ProjectState& project, const LoopConfig& config) const {
  // The old iterations are not checked for shape, since they are replaced whole; a project whose
  // stored loop data other calls refuse can therefore still be started afresh.
  project.research_mode = "loop";
  project.loop_config = loop_config_to_dict(config);
  project.iterations = json::Array{};
  project.save();
  return project;
}

ProjectState& LoopEngine::configure_loop(ProjectState& project, const LoopConfig& config) const {
  if (project.research_mode != "loop")
    throw LoopDataError(i18n::tr("the project is not in loop mode: start the loop before configuring it"));
  // Each run works out its stages from the stored configuration, so a changed reasoning mode takes
  // effect with the next iteration and leaves earlier ones alone.
  project.loop_config = loop_config_to_dict(config);
  project.save();
  return project;
}

namespace {

// The placeholder iteration that follows `count` stored ones, the last of
// them being `last` (nullptr when none).
Iteration placeholder_iteration(std::size_t count, const json::Value* last, const Stages& stages,
                                std::string_view hypothesis_prompt) {
  // Numbering follows the count, not the index stored in the last iteration: three stored ones
  // give index 4. The timestamp is left out, so the constructor fills in the current time.
  Iteration it(static_cast<long long>(count + 1));
  const std::string prompt(hypothesis_prompt);

  if (stages.abduction) {
    // Built even when a prompt will replace it, so a malformed last iteration is refused with or
    // without a prompt. Modes that skip abduction never look at it.
    std::string summary = previous_summary(last);
    // The prompt wins over the summary. As the summary is non-empty whenever there is a last
    // iteration, "Initial observation" is left for a first iteration without a prompt.
    it.abduction.observation = !prompt.empty() ? prompt : !summary.empty() ? summary : "Initial observation";
    it.abduction.candidate_hypotheses = json::Array{};
    it.abduction.selected_hypothesis = !prompt.empty() ? prompt : "Hypothesis pending formulation";
    it.abduction.rationale = "Generated from observation context";
  }
  if (stages.deduction) {
    // Must follow the abduction block, because the sentence quotes the hypothesis selected there.
    it.deduction.experimental_prediction =
        kPredictionHead + text_form(it.abduction.selected_hypothesis) + kPredictionTail;
    it.deduction.experiment_design = "Experiment design pending specification";
    it.deduction.metrics = json::Array{};
    it.deduction.sample_size = nullptr;
  }
  if (stages.induction) it.induction = placeholder_induction();
  it.decision = "continue";
  return it;
}

// The model-filled iteration that follows `count` stored ones.
Iteration llm_iteration(std::size_t count, const Stages& stages, std::string_view observation,
                        const json::Object& reasoning, bool answer_rationale) {
  Iteration it(static_cast<long long>(count + 1));
  const std::string hypothesis = answer_text(reasoning, "hypothesis");
  const std::string design = answer_text(reasoning, "experiment_design");
  const std::string prediction = answer_text(reasoning, "prediction");
  // Read before the record is filled, so that a refused value throws while nothing has been
  // stored. Passing the deduction flag lets modes that do not keep metrics ignore such a value.
  json::Array metrics = answer_metrics(reasoning, stages.deduction);
  const std::string obs = text::trim(observation);

  if (stages.abduction) {
    it.abduction.observation = !obs.empty() ? obs : "Initial observation";
    it.abduction.candidate_hypotheses = hypothesis.empty() ? json::Array{} : json::Array{hypothesis};
    // Without a hypothesis in the answer the observation stands in for it, but the candidate list
    // stays empty. For observation "drift seen" and no hypothesis, the selected one is "drift
    // seen" and the candidates are [].
    it.abduction.selected_hypothesis = !hypothesis.empty() ? hypothesis
                                       : !obs.empty()      ? obs
                                                           : "Hypothesis pending formulation";
    const std::string rationale = answer_rationale ? answer_text(reasoning, "rationale") : std::string();
    // Falls back to the answer's own hypothesis, not to the selected one, so the rationale is
    // empty when the answer gives neither.
    it.abduction.rationale = !rationale.empty() ? rationale : hypothesis;
  }
  if (stages.deduction) {
    it.deduction.experimental_prediction = prediction;
    it.deduction.experiment_design = design;
    it.deduction.metrics = std::move(metrics);
    it.deduction.sample_size = nullptr;
  }
  if (stages.induction) it.induction = placeholder_induction();
  it.decision = "continue";
  return it;
}

// The head of an appendable project must be in loop form as load would
// give it; its iterations are counted apart.
void append_to(AppendableProject& project, const Iteration& it) { project.append_and_save(iteration_to_dict(it)); }

}  // namespace

Iteration LoopEngine::run_iteration(ProjectState& project, std::string_view hypothesis_prompt) const {
  json::Array& iterations = stored_iterations(project);
  const Stages stages = stages_for(effective_config(project).reasoning_mode);
  // The pointer into the array is valid just until append_and_save, whose push_back may move the
  // elements; the builder has finished with it by then.
  Iteration it = placeholder_iteration(iterations.size(), iterations.empty() ? nullptr : &iterations.back(), stages,
                                       hypothesis_prompt);
  append_and_save(project, iterations, it);
  return it;
}

Iteration LoopEngine::run_iteration_llm(ProjectState& project, std::string_view observation,
                                        const json::Object& reasoning, bool answer_rationale) const {
  json::Array& iterations = stored_iterations(project);
  const Stages stages = stages_for(effective_config(project).reasoning_mode);
  // The last stored iteration is not read here, so its shape does not matter, unlike in a
  // placeholder run that fills the abduction stage.
  Iteration it = llm_iteration(iterations.size(), stages, observation, reasoning, answer_rationale);
  append_and_save(project, iterations, it);
  return it;
}

Iteration LoopEngine::run_iteration(AppendableProject& project, std::string_view hypothesis_prompt) const {
  const Stages stages = stages_for(effective_config(project.head()).reasoning_mode);
  const json::Value& last = project.last_iteration();
  // A count of zero passes nullptr, which makes the builder treat this as the first iteration
  // whatever the reference holds.
  Iteration it = placeholder_iteration(project.iteration_count(), project.iteration_count() == 0 ? nullptr : &last,
                                       stages, hypothesis_prompt);
  append_to(project, it);
  return it;
}

Iteration LoopEngine::run_iteration_llm(AppendableProject& project, std::string_view observation,
                                        const json::Object& reasoning, bool answer_rationale) const {
  const Stages stages = stages_for(effective_config(project.head()).reasoning_mode);
  // The count alone sets the new index; the stored iterations are not consulted.
  Iteration it = llm_iteration(project.iteration_count(), stages, observation, reasoning, answer_rationale);
  append_to(project, it);
  return it;
}

AnswerFields LoopEngine::answer_fields(const ProjectState& project) const {
  const json::Value mode = effective_config(project).reasoning_mode;
  const Stages stages = stages_for(mode);
  AnswerFields out;
  out.reasoning_mode = text_form(mode);
  // Sorts a field name into one of the two lists, so the order of the calls below is the order
  // within both. Mode "abduction" stores hypothesis and leaves experiment_design, prediction and
  // metrics in not_stored.
  const auto put = [&](bool kept, std::string field) {
    (kept ? out.stored : out.not_stored).push_back(std::move(field));
  };
  put(stages.abduction, "hypothesis");
  put(stages.deduction, "experiment_design");
  put(stages.deduction, "prediction");
  put(stages.deduction, "metrics");
  return out;
}

namespace {

// Whether index >= max_iterations, comparing any two JSON numbers.
bool reached(const json::Value& index, const json::Value& max_iterations) {
  if (!index.is_number() || !max_iterations.is_number())
    throw LoopDataError(
        i18n::fill(i18n::tr("cannot compare iteration index {0} ({1}) with max_iterations {2} ({3})"),
                   {text_form(index), type_phrase(index), text_form(max_iterations), type_phrase(max_iterations)}));
  // Two integers are compared exactly, since large ones may lose digits as floating-point values.
  // Mixed numbers take the line below: index 10 against 9.5 has reached the limit.
  if (index.is_int() && max_iterations.is_int()) return index.as_int() >= max_iterations.as_int();
  return static_cast<long double>(index.as_real()) >= static_cast<long double>(max_iterations.as_real());
}

}  // namespace

std::string LoopEngine::converge(const Iteration& iteration, const LoopConfig& config) const {
  return judge(iteration, config).decision;
}

Convergence LoopEngine::judge(const Iteration& iteration, const LoopConfig& config) const {
  using enum ConvergenceReason;
  // The order of the tests decides. A redirected iteration stays "redirected" even at the limit,
  // and neither this test nor the next reads the index, so a non-numeric one does no harm there.
  if (is_mode(iteration.decision, "redirected")) return {"redirected", Redirected};
  if (is_mode(iteration.decision, "aborted")) return {"converged", Aborted};
  // Comes before the converged mark, which affects the reason but not the decision: with a limit
  // of 10, a marked iteration 10 reports LimitReached and a marked iteration 3 MarkedConverged. It
  // also means a marked iteration still needs a numeric index.
  if (reached(iteration.index, config.max_iterations)) return {"converged", LimitReached};
  if (is_mode(iteration.decision, "converged")) return {"converged", MarkedConverged};
  return {"continue", BelowLimit};
}

ProjectState& LoopEngine::mark(ProjectState& project, std::int64_t index, std::string_view decision) const {
  if (decision != "converged" && decision != "aborted")
    throw LoopDataError(
        i18n::fill(i18n::tr("cannot mark an iteration {0}: only converged or aborted"), {json::quote(decision)}));
  json::Array& iterations = stored_iterations(project);
  // Testing for less than 1 first keeps a negative index from turning into a huge unsigned number.
  // The index is a position in the array; the iteration's own "index" member is not compared.
  if (index < 1 || static_cast<std::uint64_t>(index) > iterations.size())
    throw LoopDataError(i18n::fill(i18n::tr("No iteration {0}: the project holds {1}"),
                                   {std::to_string(index), std::to_string(iterations.size())}));
  json::Value& stored = iterations[static_cast<std::size_t>(index - 1)];
  if (!stored.is_object())
    throw LoopDataError(i18n::fill(i18n::tr("stored iteration {0} is {1}, not an object"),
                                   {std::to_string(index), type_phrase(stored)}));
  // Edits the stored object directly instead of converting it through Iteration, so its other
  // members, unknown ones included, stay as they were.
  stored.as_object().set("decision", std::string(decision));
  project.save();
  return project;
}

ProjectState& LoopEngine::redirect(ProjectState& project, const Iteration& iteration) const {
  json::Array& iterations = stored_iterations(project);
  if (!iteration.index.is_int())
    throw LoopDataError(
        i18n::fill(i18n::tr("cannot redirect an iteration whose index is {0}"), {type_phrase(iteration.index)}));
  const std::int64_t index = iteration.index.as_int();
  if (index < 1)
    throw LoopDataError(
        i18n::fill(i18n::tr("cannot redirect iteration {0}: indices count from 1"), {std::to_string(index)}));
  // With three stored iterations, index 2 gives position 1 and marks the second, while index 4 or
  // 7 lies beyond the end and is appended as the fourth, keeping the index it carries.
  const auto position = static_cast<std::uint64_t>(index - 1);
  if (position < iterations.size()) {
    json::Value& stored = iterations[position];
    if (!stored.is_object())
      throw LoopDataError(i18n::fill(i18n::tr("stored iteration {0} is {1}, not an object"),
                                     {std::to_string(index), type_phrase(stored)}));
    // Nothing but the decision is written; other differences between the passed iteration and the
    // stored one are not saved.
    stored.as_object().set("decision", "redirected");
  } else {
    iterations.push_back(iteration_to_dict(iteration));
  }
  project.save();
  return project;
}

json::Object LoopEngine::loop_status(const ProjectState& project) const {
  const LoopConfig config = effective_config(project);
  const json::Array& iterations = stored_iterations(project);
  // These values stand when there are no iterations, and also when the last one lacks the member
  // concerned, so a missing decision reads "N/A" too.
  json::Value last_hypothesis = "";
  json::Value last_decision = "N/A";
  if (!iterations.empty()) {
    const json::Object& last = as_last_iteration(iterations.back());
    // The abduction stage is the one stage looked at, so a malformed deduction or induction does
    // not stop the status. The value is copied as stored, whatever its JSON type.
    if (const json::Value* h = stage_member(stored_stage(last, "abduction"), "selected_hypothesis"))
      last_hypothesis = *h;
    if (const json::Value* d = last.find("decision")) last_decision = *d;
  }
  json::Object status;
  status.append_unique("research_mode", project.research_mode);
  status.append_unique("iteration", static_cast<long long>(iterations.size()));
  status.append_unique("max_iterations", config.max_iterations);
  status.append_unique("convergence_criteria", config.convergence_criteria);
  status.append_unique("reasoning_mode", config.reasoning_mode);
  status.append_unique("checkpoint_on_iteration", config.checkpoint_on_iteration);
  status.append_unique("last_hypothesis", std::move(last_hypothesis));
  status.append_unique("last_decision", std::move(last_decision));
  return status;
}

}  // namespace kestrova::engine
