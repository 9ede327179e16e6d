/*
 * Judges from a project's stored iterations whether its loop continues, has converged or was
 * aborted. The ProjectState overload only builds the outline and passes it on. The other counts
 * the supported iterations at the end of the list, then returns the first reason that applies, so
 * the order of its tests is the rule of precedence. It does not call check_criteria itself.
 */
#include "engine/convergence.h"

#include <stdexcept>

#include "common/json_write.h"
#include "engine/loop_engine.h"
#include "engine/loop_values.h"
#include "engine/project_outline.h"
#include "i18n/catalogue.h"

namespace kestrova::engine {

namespace {

bool counts_as_supported(const IterationOutline& it, const ConvergenceCriteria& criteria) {
  if (!it.object || it.decision == "redirected" || it.status != "supported") return false;
  if (!criteria.min_confidence) return true;
  // With a minimum set, an iteration without a confidence does not count; one equal to the minimum
  // does.
  return it.confidence && *it.confidence >= *criteria.min_confidence;
}

std::int64_t index_at(const std::vector<IterationOutline>& its, std::size_t position) {
  // Without a stored index the one-based position stands in: position 2 gives 3.
  return its[position].index.value_or(static_cast<std::int64_t>(position + 1));
}

// Whether count stored iterations reach max_iterations; a limit that is no
// number is never reached.
bool limit_reached(std::int64_t count, const json::Value& max_iterations) {
  if (max_iterations.is_int()) return count >= max_iterations.as_int();
  // A fractional limit works too: 2.5 is not reached by 2 iterations but is by 3.
  if (max_iterations.is_number()) return static_cast<double>(count) >= max_iterations.as_real();
  return false;
}

}  // namespace

void check_criteria(const ConvergenceCriteria& criteria) {
  // Written as a negated range test so that NaN, which fails every comparison, is refused as well.
  if (criteria.min_confidence && !(*criteria.min_confidence >= 0.0 && *criteria.min_confidence <= 1.0))
    throw std::invalid_argument(i18n::fill(i18n::tr("The least confidence {0} is not between 0 and 1"),
                                           {json::real_text(*criteria.min_confidence)}));
  if (criteria.supported_in_a_row && *criteria.supported_in_a_row < 1)
    throw std::invalid_argument(i18n::fill(i18n::tr("Supported iterations in a row must be at least 1, not {0}"),
                                           {std::to_string(*criteria.supported_in_a_row)}));
}

ConvergenceEvaluation evaluate_convergence(const ProjectState& project, const ConvergenceCriteria& criteria) {
  return evaluate_convergence(outline_of(project), criteria);
}

ConvergenceEvaluation evaluate_convergence(const ProjectOutline& project, const ConvergenceCriteria& criteria) {
  const LoopConfig config = loop_config_from_dict(loop_status_of(project));
  if (!project.iterations_array)
    throw LoopDataError(
        i18n::fill(i18n::tr("stored iterations are {0}, not an array"), {type_phrase(project.head.iterations)}));
  const std::vector<IterationOutline>& its = project.iterations;

  ConvergenceEvaluation out;
  out.criteria = criteria;
  out.max_iterations = config.max_iterations;
  out.iterations = static_cast<std::int64_t>(its.size());
  // Leaves the defaults of decision and reason; the code below needs at least one iteration.
  if (its.empty()) return out;
  out.last = index_at(its, its.size() - 1);
  // Walks back from the latest and stops at the first that does not count. For supported,
  // redirected, supported, supported without stored indexes, streak ends at 2, first at 3 and last
  // is 4.
  for (std::size_t i = its.size(); i-- > 0 && counts_as_supported(its[i], criteria);) {
    ++out.streak;
    out.first = index_at(its, i);
  }

  const auto decide = [&](const char* decision, EvaluationReason reason) {
    out.decision = decision;
    out.reason = reason;
    return out;
  };
  const IterationOutline& latest = its.back();
  const auto latest_is = [&](std::string_view decision) { return latest.object && latest.decision == decision; };
  if (latest_is("aborted")) return decide("aborted", EvaluationReason::MarkedAborted);
  if (latest_is("converged")) return decide("converged", EvaluationReason::MarkedConverged);
  // Without the test for a positive need, a need of 0 would be met by a streak of 0.
  if (criteria.needed() > 0 && out.streak >= criteria.needed())
    return decide("converged", EvaluationReason::CriteriaMet);
  if (limit_reached(out.iterations, config.max_iterations)) return decide("converged", EvaluationReason::LimitReached);
  // Reached only below the limit, so a redirect does not extend a loop that has used up its
  // iterations.
  if (latest_is("redirected")) return decide("continue", EvaluationReason::Redirected);
  return decide("continue", EvaluationReason::NotYet);
}

}  // namespace kestrova::engine
