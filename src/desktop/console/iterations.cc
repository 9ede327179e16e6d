/*
 * Turns loosely typed JSON into display strings without trusting its shape. The lookups test the
 * type before they descend and answer a mismatch with nullptr, and the text functions accept that
 * nullptr, so a lookup's result can go straight into field_text or display_text. field_text sends
 * two coded fields through the label table and leaves the rest to display_text.
 */
#include "desktop/console/iterations.h"

#include "common/json_write.h"
#include "desktop/console/labels.h"
#include "i18n/catalogue.h"

namespace kestrova::desktop::console {

const json::Array& iterations_of(const engine::ProjectState& project) {
  // Static because a reference is returned: a local array would be gone before the caller could
  // read it.
  static const json::Array kNone;
  return project.iterations.is_array() ? project.iterations.as_array() : kNone;
}

const json::Value* member(const json::Value& iteration, std::string_view key) {
  return iteration.is_object() ? iteration.as_object().find(key) : nullptr;
}

const json::Value* stage_member(const json::Value& iteration, std::string_view stage, std::string_view key) {
  // A non-object iteration also ends up as nullptr here, so the next line's test covers both
  // levels.
  const json::Value* s = member(iteration, stage);
  return s && s->is_object() ? s->as_object().find(key) : nullptr;
}

std::string display_text(const json::Value* value) {
  if (!value) return {};
  if (value->is_string()) return value->as_string();
  if (value->is_array()) {
    std::string out;
    for (const json::Value& item : value->as_array()) {
      // The bullet makes out non-empty after the first item, even if that item's text is empty, so
      // later items get their line break. ["a","b"] gives "• a\n• b"; an empty array gives "".
      if (!out.empty()) out += '\n';
      out += "• " + json::text_of(item);
    }
    return out;
  }
  return json::text_of(*value);
}

const std::vector<StageFields>& stage_fields() {
  static const std::vector<StageFields> kStages = {
      {"abduction",
       i18n::mark("溯因 abduction"),
       {{"observation", i18n::mark("观察 observation")},
        {"candidate_hypotheses", i18n::mark("候选假设 candidate_hypotheses")},
        {"selected_hypothesis", i18n::mark("选定假设 selected_hypothesis")},
        {"rationale", i18n::mark("理由 rationale")}}},
      {"deduction",
       i18n::mark("演绎 deduction"),
       {{"experimental_prediction", i18n::mark("实验预测 experimental_prediction")},
        {"experiment_design", i18n::mark("实验设计 experiment_design")},
        {"metrics", i18n::mark("指标 metrics")},
        {"sample_size", i18n::mark("样本量 sample_size")}}},
      {"induction",
       i18n::mark("归纳 induction"),
       {{"results_summary", i18n::mark("结果摘要 results_summary")},
        {"hypothesis_status", i18n::mark("假设状态 hypothesis_status")},
        {"confidence", i18n::mark("置信度 confidence")},
        {"learned_patterns", i18n::mark("学到的规律 learned_patterns")},
        {"next_questions", i18n::mark("下一步问题 next_questions")}}},
  };
  return kStages;
}

std::string field_text(std::string_view key, const json::Value* value) {
  // Codes are strings; a number or null stored under "decision" falls through to display_text.
  if (value && value->is_string()) {
    if (key == "hypothesis_status") return code_name(Coded::HypothesisStatus, value->as_string());
    if (key == "decision") return code_name(Coded::Decision, value->as_string());
  }
  return display_text(value);
}

std::string index_text(const json::Value& iteration) {
  const json::Value* index = member(iteration, "index");
  // Reached for a non-object iteration too, since member returns nullptr for it.
  if (!index) return "#?";
  return "#" + json::text_of(*index);
}

}  // namespace kestrova::desktop::console
