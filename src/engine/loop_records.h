// Records of the Research Loop and their JSON-object forms.
//
// Every field holds a json::Value. The engine fills them with the types shown
// beside each field, but a record read from a project file takes over whatever
// JSON value stands in a member (a null max_iterations, non-text metrics
// elements, a text index) and writes it back unchanged. Read a field through
// json::Value's typed accessors (as_int, as_string, ...) where its type is
// known, or through the record's helpers below.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/json.h"

namespace kestrova::engine {

// Loop data that cannot be used: an iteration object that cannot be
// converted, a stored loop member of the wrong shape, a refused model answer.
class LoopDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LoopConfig {
  json::Value max_iterations = 10;             // whole number
  json::Value convergence_criteria = "";       // text
  json::Value reasoning_mode = "full";         // "full", "abduction", "deduction" or "induction"
  json::Value checkpoint_on_iteration = true;  // true or false

  friend bool operator==(const LoopConfig&, const LoopConfig&) = default;
};

struct AbductionRecord {
  json::Value observation = "";                      // text
  json::Value candidate_hypotheses = json::Array{};  // array of texts
  json::Value selected_hypothesis = "";              // text
  json::Value rationale = "";                        // text

  friend bool operator==(const AbductionRecord&, const AbductionRecord&) = default;
};

struct DeductionRecord {
  json::Value experimental_prediction = "";  // text
  json::Value experiment_design = "";        // text
  json::Value metrics = json::Array{};       // array, texts as a rule
  json::Value sample_size = nullptr;         // text or null

  friend bool operator==(const DeductionRecord&, const DeductionRecord&) = default;
};

struct InductionRecord {
  json::Value results_summary = "";                // text
  json::Value hypothesis_status = "inconclusive";  // text
  json::Value learned_patterns = json::Array{};    // array of texts
  json::Value confidence = 0.0;                    // real number
  json::Value next_questions = json::Array{};      // array of texts

  friend bool operator==(const InductionRecord&, const InductionRecord&) = default;
};

class Iteration {
 public:
  json::Value index;      // whole number, counting from 1
  json::Value timestamp;  // utc_timestamp text
  AbductionRecord abduction;
  DeductionRecord deduction;
  InductionRecord induction;
  json::Value decision = "continue";  // "continue", "redirected", "converged" or "aborted"

  // The index must be given. A timestamp that is empty text or null is
  // replaced by the current utc_timestamp; any other value is kept as given.
  explicit Iteration(json::Value index, json::Value timestamp = "", AbductionRecord abduction = {},
                     DeductionRecord deduction = {}, InductionRecord induction = {}, json::Value decision = "continue");

  // The index as an integer; throws LoopDataError when it holds another JSON type.
  std::int64_t index_number() const;

  friend bool operator==(const Iteration&, const Iteration&) = default;
};

// The four members of the loop configuration object, in field order.
json::Object loop_config_to_dict(const LoopConfig& config);

// Takes each of the four members unchanged when present (null included),
// the field's default when absent; other members are ignored.
LoopConfig loop_config_from_dict(const json::Object& data);

// The six members of the iteration object, each stage as an object of all
// its fields in field order.
json::Object iteration_to_dict(const Iteration& it);

// Builds an Iteration from its object, taking values unchecked. Throws
// LoopDataError when "index" is missing, when a stage member is not an
// object (null included), or when a stage object holds a member that names
// no field of its record. Missing members take their defaults; unknown
// top-level members are ignored.
Iteration iteration_from_dict(const json::Object& data);

}  // namespace kestrova::engine
