// The iteration history, newest first: every field of every iteration, each
// stage as labelled fields.
#include <cstddef>
#include <string>
#include <vector>

#include "desktop/console/iterations.h"
#include "desktop/console/names.h"
#include "desktop/console/project_view.h"

namespace kestrova::desktop::console {

namespace {

struct Field {
  const char* key;
  const char* label;
};

struct Stage {
  const char* key;
  const char* label;
  std::vector<Field> fields;
};

const std::vector<Stage>& stages() {
  static const std::vector<Stage> kStages = {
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

bool is_known(const Stage& stage, const std::string& key) {
  for (const Field& f : stage.fields)
    if (key == f.key) return true;
  return false;
}

void add_iteration(std::vector<ui::Row>& rows, const json::Value& it) {
  const std::string n = index_text(it);
  if (!it.is_object()) {
    rows.push_back({n, "", "", display_text(&it)});
    return;
  }
  const json::Value* timestamp = member(it, "timestamp");
  rows.push_back({n, "", "时间 timestamp",
                  timestamp && timestamp->is_string() ? time_text(timestamp->as_string()) : display_text(timestamp)});
  for (const Stage& stage : stages()) {
    const json::Value* s = member(it, stage.key);
    if (!s) continue;
    if (!s->is_object()) {
      rows.push_back({n, stage.label, "", display_text(s)});
      continue;
    }
    for (const Field& f : stage.fields) {
      const json::Value* v = s->as_object().find(f.key);
      if (v) rows.push_back({n, stage.label, f.label, display_text(v)});
    }
    for (const json::Member& m : s->as_object())
      if (!is_known(stage, m.key)) rows.push_back({n, stage.label, m.key, display_text(&m.value)});
  }
  rows.push_back({n, "", "决定 decision", display_text(member(it, "decision"))});
  for (const json::Member& m : it.as_object()) {
    static constexpr const char* kTop[] = {"index", "timestamp", "abduction", "deduction", "induction", "decision"};
    bool known = false;
    for (const char* k : kTop) known = known || m.key == k;
    if (!known) rows.push_back({n, "", m.key, display_text(&m.value)});
  }
}

}  // namespace

void build_history(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading("迭代历史", 2, "text-lg font-semibold mt-4");
  auto& summary = page.label("").named("history_summary");
  auto& table =
      page.table("全部迭代（最新在前）", {"迭代", "阶段", "字段", "内容"}, {}, "whitespace-pre-line page-wide")
          .named("history");
  view->on_show([&table, &summary](const engine::ProjectState& p) {
    const json::Array& its = iterations_of(p);
    std::vector<ui::Row> rows;
    rows.reserve(its.size() * 16);
    for (std::size_t i = its.size(); i-- > 0;) add_iteration(rows, its[i]);
    table.set_rows(std::move(rows));
    summary.set_text(its.empty() ? "还没有迭代。" : "共 " + std::to_string(its.size()) + " 次迭代。");
  });
}

}  // namespace kestrova::desktop::console
