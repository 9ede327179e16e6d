// The Research Loop engine: loop mode, placeholder and model-filled
// iterations, the convergence decision, redirection and a status summary.
//
// The engine holds no state. Operations that change a project save it before
// they return; a failing save propagates with the change already made in
// memory. Stored loop data of the wrong shape (a loop configuration or a
// stage of the last iteration that is not an object, iterations that are not
// an array) raises LoopDataError and leaves the project unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engine/loop_records.h"
#include "engine/project.h"

namespace kestrova::engine {

// The results summary of an iteration whose results are still to come.
inline constexpr std::string_view kPendingResults = "Results pending collection and analysis";

class AppendableProject;

// Which members of a model's structured answer an iteration stores under a
// reasoning mode: "full" all four, "abduction" hypothesis, "deduction"
// experiment_design, prediction and metrics, "induction" (and any other
// mode) none.
struct AnswerFields {
  std::string reasoning_mode;       // the mode in force, as text
  std::vector<std::string> stored;  // in the order hypothesis, experiment_design, prediction, metrics
  std::vector<std::string> not_stored;
};

// Why LoopEngine::converge decided as it did, in the order it tests.
enum class ConvergenceReason {
  Redirected,       // the iteration's decision is "redirected": "redirected"
  Aborted,          // its decision is "aborted", which ends the loop: "converged"
  LimitReached,     // its index has reached max_iterations: "converged"
  MarkedConverged,  // its decision is "converged": "converged"
  BelowLimit,       // none of these: "continue"
};

// A convergence decision with its reason.
struct Convergence {
  std::string decision;  // "redirected", "converged" or "continue"
  ConvergenceReason reason = ConvergenceReason::BelowLimit;
};

class LoopEngine {
 public:
  // A configuration holding exactly these values, unchecked.
  LoopConfig create_config(std::int64_t max_iterations = 10, std::string convergence_criteria = "",
                           std::string reasoning_mode = "full", bool checkpoint_on_iteration = true) const;

  // Puts the project into loop mode with this configuration and no
  // iterations (earlier ones are dropped), then saves it.
  ProjectState& start_loop(ProjectState& project, const LoopConfig& config) const;

  // Replaces the loop configuration of a project in loop mode and saves it;
  // the iterations stay as they are. Throws LoopDataError, nothing changed,
  // for a project that is not in loop mode.
  ProjectState& configure_loop(ProjectState& project, const LoopConfig& config) const;

  // Appends and saves a placeholder iteration numbered after the stored ones,
  // filling the stages that the configured reasoning mode names.
  Iteration run_iteration(ProjectState& project, std::string_view hypothesis_prompt = "") const;

  // Appends and saves an iteration filled from the model's structured answer
  // ("hypothesis", "experiment_design", "prediction", "metrics"). A "metrics"
  // value that is a non-zero number or true throws LoopDataError, before
  // anything changes, in the modes that fill the deduction stage. With
  // answer_rationale the abduction's rationale is the answer's "rationale"
  // (when it gives one) rather than the hypothesis again.
  Iteration run_iteration_llm(ProjectState& project, std::string_view observation, const json::Object& reasoning,
                              bool answer_rationale = false) const;

  // run_iteration and run_iteration_llm on a project opened for appending
  // (engine/project_append.h): the same iteration, saved with the cost of one
  // save. The project must be in loop mode; its head keeps the configuration.
  Iteration run_iteration(AppendableProject& project, std::string_view hypothesis_prompt = "") const;
  Iteration run_iteration_llm(AppendableProject& project, std::string_view observation, const json::Object& reasoning,
                              bool answer_rationale = false) const;

  // The answer members that run_iteration_llm stores for the project, by its
  // configuration in force. Throws LoopDataError as run_iteration_llm does
  // for a stored configuration that is not an object.
  AnswerFields answer_fields(const ProjectState& project) const;

  // "redirected", "converged" or "continue" for the iteration under the
  // configuration. Throws LoopDataError when the index has to be compared
  // with max_iterations and either is not a number.
  std::string converge(const Iteration& iteration, const LoopConfig& config) const;

  // converge's decision with the test that gave it; throws as converge does.
  Convergence judge(const Iteration& iteration, const LoopConfig& config) const;

  // Sets the decision of the stored iteration at position index-1 to
  // "converged" or "aborted" (the researcher's verdict) and saves. Throws
  // LoopDataError, nothing changed, for another decision, an index that is
  // not among the stored iterations or an iteration that is not an object.
  ProjectState& mark(ProjectState& project, std::int64_t index, std::string_view decision) const;

  // Marks the stored iteration at position index-1 "redirected", or appends
  // the iteration's object unchanged when there is none; then saves. An index
  // that is not an integer of at least 1 throws LoopDataError, nothing changed.
  ProjectState& redirect(ProjectState& project, const Iteration& iteration) const;

  // research_mode, iteration count, the effective configuration's four
  // values, last_hypothesis and last_decision ("N/A" without iterations).
  json::Object loop_status(const ProjectState& project) const;
};

}  // namespace kestrova::engine
