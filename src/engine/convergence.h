// Convergence criteria that the program evaluates, beside the free text of
// the loop configuration, and their evaluation over a project's iterations.
//
// The criteria are kept in the project's loop settings file
// (projects/<id>/loop.json, loop_settings_path), since the loop
// configuration's four members hold only the free text. The evaluation reads
// the stored iterations as they are, so it answers for any project, whatever
// its iterations' decisions say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "engine/project.h"
#include "engine/project_outline.h"

namespace kestrova::engine {

struct ConvergenceCriteria {
  // The least confidence an iteration counts with; none: any confidence.
  std::optional<double> min_confidence;
  // How many of the latest iterations must be supported in a row; none: one,
  // when min_confidence is set, else the criterion is not used.
  std::optional<std::int64_t> supported_in_a_row;

  // Whether any evaluable criterion beside the iteration limit is set.
  bool any() const { return min_confidence || supported_in_a_row; }
  // How many supported iterations in a row the criteria ask for (0: none).
  std::int64_t needed() const { return supported_in_a_row ? *supported_in_a_row : min_confidence ? 1 : 0; }

  friend bool operator==(const ConvergenceCriteria&, const ConvergenceCriteria&) = default;
};

// Refuses a min_confidence outside 0 to 1 (NaN included) and a
// supported_in_a_row below 1 with std::invalid_argument.
void check_criteria(const ConvergenceCriteria& criteria);

// Why evaluate_convergence decided as it did, in the order it tests.
enum class EvaluationReason {
  NoIterations,     // nothing to judge yet: "continue"
  MarkedAborted,    // the latest iteration's decision is "aborted": "aborted"
  MarkedConverged,  // the latest iteration's decision is "converged": "converged"
  CriteriaMet,      // iterations first..last supported (with min_confidence): "converged"
  LimitReached,     // as many iterations stored as max_iterations: "converged"
  Redirected,       // the latest iteration was redirected: "continue"
  NotYet,           // none of these: "continue"
};

struct ConvergenceEvaluation {
  std::string decision = "continue";  // "converged", "aborted" or "continue"
  EvaluationReason reason = EvaluationReason::NoIterations;
  std::int64_t iterations = 0;   // stored iterations
  json::Value max_iterations;    // as configured
  std::int64_t streak = 0;       // latest iterations supported in a row (meeting min_confidence)
  std::int64_t first = 0;        // index of the first of those (0 when none)
  std::int64_t last = 0;         // index of the latest iteration (0 when none)
  ConvergenceCriteria criteria;  // as evaluated

  // Whether the loop should stop: converged or aborted.
  bool stops() const { return decision != "continue"; }
};

// Evaluates the project's loop under its configuration in force and the
// criteria. An iteration counts as supported when its induction's
// hypothesis_status is "supported", its confidence (a number) is at least
// min_confidence when that is set, and its decision is not "redirected".
// Throws LoopDataError for stored iterations that are not an array or a
// stored configuration that is not an object.
ConvergenceEvaluation evaluate_convergence(const ProjectState& project, const ConvergenceCriteria& criteria);
// The same evaluation of the project an outline was read from.
ConvergenceEvaluation evaluate_convergence(const ProjectOutline& project, const ConvergenceCriteria& criteria);

}  // namespace kestrova::engine
