/*
 * Decides whether a project's research loop should stop, judging by the run of supported
 * iterations at its end. The run is measured first; then the marks on the latest iteration, the
 * caller's criteria and the iteration limit are tested in that order, and the first that applies
 * gives both decision and reason. The helpers read the stored JSON leniently, so a missing or
 * wrongly typed member makes an iteration unsupported instead of raising an error. The project is
 * neither changed nor saved.
 */
#include "engine/convergence.h"

#include <stdexcept>

#include "common/json_write.h"
#include "engine/loop_engine.h"
#include "engine/loop_values.h"

namespace kestrova::engine {

namespace {

const json::Value* induction_member(const json::Object& it, std::string_view key) {
  const json::Value* induction = it.find("induction");
  if (!induction || !induction->is_object()) return nullptr;
  return induction->as_object().find(key);
}

bool decision_is(const json::Object& it, std::string_view decision) {
  const json::Value* d = it.find("decision");
  return d && d->is_string() && d->as_string() == decision;
}

// A redirected iteration ends the run even if its induction says "supported". With min_confidence
// set, an iteration without a numeric confidence does not count either.
bool counts_as_supported(const json::Value& v, const ConvergenceCriteria& criteria) {
  if (!v.is_object()) return false;
  const json::Object& it = v.as_object();
  if (decision_is(it, "redirected")) return false;
  const json::Value* status = induction_member(it, "hypothesis_status");
  if (!status || !status->is_string() || status->as_string() != "supported") return false;
  if (!criteria.min_confidence) return true;
  const json::Value* confidence = induction_member(it, "confidence");
  return confidence && confidence->is_number() && confidence->as_real() >= *criteria.min_confidence;
}

// Falls back to the 1-based position when no integer index is stored, so position 0 gives 1.
std::int64_t index_at(const json::Array& its, std::size_t position) {
  const json::Value& v = its[position];
  if (v.is_object())
    if (const json::Value* index = v.as_object().find("index"); index && index->is_int()) return index->as_int();
  return static_cast<std::int64_t>(position + 1);
}

// Whether count stored iterations reach max_iterations; a limit that is no
// number is never reached.
bool limit_reached(std::int64_t count, const json::Value& max_iterations) {
  // Integers compare exactly. A fractional limit of 2.5 is not reached by 2 iterations but is by
  // 3.
  if (max_iterations.is_int()) return count >= max_iterations.as_int();
  if (max_iterations.is_number()) return static_cast<double>(count) >= max_iterations.as_real();
  return false;
}

}  // namespace

void check_criteria(const ConvergenceCriteria& criteria) {
  // Written as a negated range test because both comparisons are false for NaN, which is thereby
  // refused.
  if (criteria.min_confidence && !(*criteria.min_confidence >= 0.0 && *criteria.min_confidence <= 1.0))
    throw std::invalid_argument("The least confidence " + json::real_text(*criteria.min_confidence) +
                                " is not between 0 and 1");
  if (criteria.supported_in_a_row && *criteria.supported_in_a_row < 1)
    throw std::invalid_argument("Supported iterations in a row must be at least 1, not " +
                                std::to_string(*criteria.supported_in_a_row));
}

ConvergenceEvaluation evaluate_convergence(const ProjectState& project, const ConvergenceCriteria& criteria) {
  // loop_status also throws LoopDataError when the latest iteration, or its abduction member, is
  // not an object.
  const LoopConfig config = loop_config_from_dict(LoopEngine{}.loop_status(project));
  if (!project.iterations.is_array())
    throw LoopDataError("stored iterations are " + type_phrase(project.iterations) + ", not an array");
  const json::Array& its = project.iterations.as_array();

  ConvergenceEvaluation out;
  out.criteria = criteria;
  out.max_iterations = config.max_iterations;
  out.iterations = static_cast<std::int64_t>(its.size());
  if (its.empty()) return out;
  out.last = index_at(its, its.size() - 1);
  // Walks back until the first iteration that does not count. With min_confidence 0.8 and
  // supported iterations of confidence 0.5, 0.9 and 0.85, it stops at the first, leaving streak 2,
  // first 2 and last 3.
  for (std::size_t i = its.size(); i-- > 0 && counts_as_supported(its[i], criteria);) {
    ++out.streak;
    out.first = index_at(its, i);
  }

  const auto decide = [&](const char* decision, EvaluationReason reason) {
    out.decision = decision;
    out.reason = reason;
    return out;
  };
  const json::Value& latest = its.back();
  const bool is_object = latest.is_object();
  if (is_object && decision_is(latest.as_object(), "aborted"))
    return decide("aborted", EvaluationReason::MarkedAborted);
  if (is_object && decision_is(latest.as_object(), "converged"))
    return decide("converged", EvaluationReason::MarkedConverged);
  // Without the needed() > 0 test, unset criteria would need 0 iterations and be met by any
  // streak. Testing before the limit reports CriteriaMet when both hold.
  if (criteria.needed() > 0 && out.streak >= criteria.needed())
    return decide("converged", EvaluationReason::CriteriaMet);
  if (limit_reached(out.iterations, config.max_iterations)) return decide("converged", EvaluationReason::LimitReached);
  if (is_object && decision_is(latest.as_object(), "redirected"))
    return decide("continue", EvaluationReason::Redirected);
  return decide("continue", EvaluationReason::NotYet);
}

}  // namespace kestrova::engine
