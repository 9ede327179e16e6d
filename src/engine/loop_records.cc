/*
 * Converts loop configurations and iterations between C++ records and JSON objects, with one table
 * per record pairing member names with field pointers. Writing walks a table and emits its fields
 * in order; reading uses the same table, so both directions agree on names. Values are carried
 * over without type checks, which lets odd values from a project file survive a round trip.
 * Configurations ignore unknown members, whereas stage objects refuse them.
 */
#include "engine/loop_records.h"

#include <array>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "engine/loop_values.h"
#include "i18n/catalogue.h"

namespace kestrova::engine {

Iteration::Iteration(json::Value index_, json::Value timestamp_, AbductionRecord abduction_, DeductionRecord deduction_,
                     InductionRecord induction_, json::Value decision_)
    : index(std::move(index_)),
      timestamp(std::move(timestamp_)),
      abduction(std::move(abduction_)),
      deduction(std::move(deduction_)),
      induction(std::move(induction_)),
      decision(std::move(decision_)) {
  // Tests the member, as the parameter has been moved from. An iteration read without a timestamp
  // gets the time of reading, so reading the same object twice can give unequal records.
  if (timestamp.is_null() || (timestamp.is_string() && timestamp.as_string().empty())) timestamp = utc_timestamp();
}

std::int64_t Iteration::index_number() const {
  if (!index.is_int())
    throw LoopDataError(i18n::fill(i18n::tr("iteration index is {0}, not an integer"), {type_phrase(index)}));
  return index.as_int();
}

namespace {

// Each stage record's fields by their member names, in field order.
template <typename Record>
using FieldList = std::initializer_list<std::pair<std::string_view, json::Value Record::*>>;

// A field added to a record must also be added to its table. Otherwise it is not written, and a
// stage object that holds it is refused on reading. The list's backing array lives as long as this
// namespace-scope constant.
const FieldList<LoopConfig> kConfigFields{
    {"max_iterations", &LoopConfig::max_iterations},
    {"convergence_criteria", &LoopConfig::convergence_criteria},
    {"reasoning_mode", &LoopConfig::reasoning_mode},
    {"checkpoint_on_iteration", &LoopConfig::checkpoint_on_iteration},
};

const FieldList<AbductionRecord> kAbductionFields{
    {"observation", &AbductionRecord::observation},
    {"candidate_hypotheses", &AbductionRecord::candidate_hypotheses},
    {"selected_hypothesis", &AbductionRecord::selected_hypothesis},
    {"rationale", &AbductionRecord::rationale},
};

const FieldList<DeductionRecord> kDeductionFields{
    {"experimental_prediction", &DeductionRecord::experimental_prediction},
    {"experiment_design", &DeductionRecord::experiment_design},
    {"metrics", &DeductionRecord::metrics},
    {"sample_size", &DeductionRecord::sample_size},
};

const FieldList<InductionRecord> kInductionFields{
    {"results_summary", &InductionRecord::results_summary},
    {"hypothesis_status", &InductionRecord::hypothesis_status},
    {"learned_patterns", &InductionRecord::learned_patterns},
    {"confidence", &InductionRecord::confidence},
    {"next_questions", &InductionRecord::next_questions},
};

// Writes every field in the table, defaults included, so a stage that the reasoning mode skipped
// still appears as a full object.
template <typename Record>
json::Object record_to_dict(const Record& r, const FieldList<Record>& fields) {
  json::Object out;
  out.reserve(fields.size());
  for (const auto& [name, member] : fields) out.append_unique(std::string(name), r.*member);
  return out;
}

template <typename Record>
Record stage_from_dict(const json::Object& data, std::string_view stage, const FieldList<Record>& fields) {
  Record r;
  const json::Value* v = data.find(stage);
  // An absent stage gives a record of defaults; a stage that is present but null goes on to the
  // test below and throws.
  if (!v) return r;
  if (!v->is_object())
    throw LoopDataError(
        i18n::fill(i18n::tr("iteration member \"{0}\" is {1}, not an object"), {stage, type_phrase(*v)}));
  // Walks the data rather than the table, because that is what brings unknown members to light.
  // Fields the object does not mention keep their defaults.
  for (const json::Member& m : v->as_object()) {
    bool known = false;
    for (const auto& [name, member] : fields)
      if (name == m.key) {
        r.*member = m.value;
        known = true;
        break;
      }
    // Accepting an unknown member would lose it silently, since writing the record back emits
    // table fields only.
    if (!known)
      throw LoopDataError(
          i18n::fill(i18n::tr("iteration member \"{0}\" holds the unknown member \"{1}\""), {stage, m.key}));
  }
  return r;
}

}  // namespace

json::Object loop_config_to_dict(const LoopConfig& config) { return record_to_dict(config, kConfigFields); }

LoopConfig loop_config_from_dict(const json::Object& data) {
  LoopConfig config;
  // Walks the table, so unknown members are never seen: {"max_iterations": 5, "note": "a"} gives a
  // limit of 5 with the other defaults, and "note" is gone if the result is written back. A member
  // that is present and null overrides the default.
  for (const auto& [name, member] : kConfigFields)
    if (const json::Value* v = data.find(name)) config.*member = *v;
  return config;
}

json::Object iteration_to_dict(const Iteration& it) {
  json::Object out;
  out.reserve(6);
  out.append_unique("index", it.index);
  out.append_unique("timestamp", it.timestamp);
  // Stages are nested objects, each built from its own table, and come out even when they hold
  // nothing but defaults.
  out.append_unique("abduction", record_to_dict(it.abduction, kAbductionFields));
  out.append_unique("deduction", record_to_dict(it.deduction, kDeductionFields));
  out.append_unique("induction", record_to_dict(it.induction, kInductionFields));
  out.append_unique("decision", it.decision);
  return out;
}

Iteration iteration_from_dict(const json::Object& data) {
  const json::Value* index = data.find("index");
  if (!index) throw LoopDataError(i18n::tr("iteration object lacks \"index\""));
  const json::Value* timestamp = data.find("timestamp");
  // Stages are converted in this order, so when several are malformed the error names the first.
  AbductionRecord abduction = stage_from_dict(data, "abduction", kAbductionFields);
  DeductionRecord deduction = stage_from_dict(data, "deduction", kDeductionFields);
  InductionRecord induction = stage_from_dict(data, "induction", kInductionFields);
  const json::Value* decision = data.find("decision");
  // The empty text for a missing timestamp makes the constructor put in the current time. The
  // index is copied whatever its type; index_number is where a non-integer is refused.
  return Iteration(*index, timestamp ? *timestamp : json::Value(""), std::move(abduction), std::move(deduction),
                   std::move(induction), decision ? *decision : json::Value("continue"));
}

}  // namespace kestrova::engine
