#include "desktop/console/iterations.h"

#include "common/json_write.h"

namespace kestrova::desktop::console {

const json::Array& iterations_of(const engine::ProjectState& project) {
  static const json::Array kNone;
  return project.iterations.is_array() ? project.iterations.as_array() : kNone;
}

const json::Value* member(const json::Value& iteration, std::string_view key) {
  return iteration.is_object() ? iteration.as_object().find(key) : nullptr;
}

const json::Value* stage_member(const json::Value& iteration, std::string_view stage, std::string_view key) {
  const json::Value* s = member(iteration, stage);
  return s && s->is_object() ? s->as_object().find(key) : nullptr;
}

std::string display_text(const json::Value* value) {
  if (!value) return {};
  if (value->is_string()) return value->as_string();
  if (value->is_array()) {
    std::string out;
    for (const json::Value& item : value->as_array()) {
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
       "溯因 abduction",
       {{"observation", "观察 observation"},
        {"candidate_hypotheses", "候选假设 candidate_hypotheses"},
        {"selected_hypothesis", "选定假设 selected_hypothesis"},
        {"rationale", "理由 rationale"}}},
      {"deduction",
       "演绎 deduction",
       {{"experimental_prediction", "实验预测 experimental_prediction"},
        {"experiment_design", "实验设计 experiment_design"},
        {"metrics", "指标 metrics"},
        {"sample_size", "样本量 sample_size"}}},
      {"induction",
       "归纳 induction",
       {{"results_summary", "结果摘要 results_summary"},
        {"hypothesis_status", "假设状态 hypothesis_status"},
        {"confidence", "置信度 confidence"},
        {"learned_patterns", "学到的规律 learned_patterns"},
        {"next_questions", "下一步问题 next_questions"}}},
  };
  return kStages;
}

std::string index_text(const json::Value& iteration) {
  const json::Value* index = member(iteration, "index");
  if (!index) return "#?";
  return "#" + json::text_of(*index);
}

}  // namespace kestrova::desktop::console
