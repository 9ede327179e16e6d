// The iteration history, newest first: every field of every iteration, each
// stage as labelled fields, and for an iteration made by the model the
// receipt of its call (the prompt as sent and the raw answer shown on demand).
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "desktop/console/iterations.h"
#include "desktop/console/names.h"
#include "desktop/console/project_view.h"
#include "research/call_report.h"
#include "research/loop_settings.h"
#include "research/receipts.h"

namespace kestrova::desktop::console {

namespace {

// One member of a stage: key is its name in the stored JSON, label the text shown in the table's
// field column.
struct Field {
  const char* key;
  const char* label;
};

struct Stage {
  const char* key;
  const char* label;
  std::vector<Field> fields;
};

// The order of stages and fields here is the order of the rows. The table is built once, on first
// use, and later calls return the same object. A stage added here must also be listed in kTop in
// add_iteration, or its content appears twice.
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

// Compares the text of the keys, not pointers. Used to pick out the members of a stage that have
// no label of their own.
bool is_known(const Stage& stage, const std::string& key) {
  for (const Field& f : stage.fields)
    if (key == f.key) return true;
  return false;
}

// Stands in the stage column of the receipt's rows, which belong to none of the three stages.
constexpr const char* kCall = "模型调用 model call";

std::string seconds_text(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", static_cast<double>(ms) / 1000.0);
  return buf;
}

// An unreported count shows as "?", which keeps it apart from a reported 0.
std::string count_text(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "?"; }

// The rows of an iteration's receipt; the prompt and the raw answer only when raw.
void add_receipt(std::vector<ui::Row>& rows, const std::string& n, const research::Receipt& r, bool raw) {
  std::string model = r.model;
  // The answering model is named only when the service reported one and it differs from the model
  // asked for.
  if (r.answered_model && *r.answered_model != r.model) model += "（服务答复为 " + *r.answered_model + "）";
  rows.push_back({n, kCall, "模型与服务 model · service", model + " · " + research::service_host(r.base_url)});
  rows.push_back({n, kCall, "开始 started", r.started_at});
  rows.push_back({n, kCall, "耗时 duration", seconds_text(r.duration_ms)});
  // Usage can be absent as a whole or in parts: without it the row says so, and with only the
  // input count known, say 120, it reads 120 followed by two "?".
  rows.push_back({n, kCall, "tokens",
                  r.usage ? "输入 " + count_text(r.usage->prompt_tokens) + " · 输出 " +
                                count_text(r.usage->completion_tokens) + " · 合计 " + count_text(r.usage->total_tokens)
                          : "服务未报告"});
  if (r.outcome == research::kPlaceholder)
    rows.push_back({n, kCall, "结果 outcome", "模型未给出结构化回答，已按占位记录"});
  // The short rows above are shown for every receipt; only the two long ones below depend on the
  // toggle.
  if (!raw) return;
  rows.push_back({n, kCall, "提示（按发送）prompt as sent", research::sent_prompt(r)});
  rows.push_back(
      {n, kCall, "原始回答 raw answer", r.response_body + (r.response_truncated ? "\n…（超过 1 MiB，已截断）" : "")});
}

void add_iteration(std::vector<ui::Row>& rows, const json::Value& it, const research::Receipt* receipt, bool raw,
                   const research::LoopSettings& settings) {
  const std::string n = index_text(it);
  // An entry of another shape still gets one row with its whole value, and the return keeps
  // as_object() below from being called on it.
  if (!it.is_object()) {
    rows.push_back({n, "", "", display_text(&it)});
    return;
  }
  const json::Value* timestamp = member(it, "timestamp");
  // Only a string goes through time_text; any other value, or a missing timestamp, is left to
  // display_text, so the row is always there.
  rows.push_back({n, "", "时间 timestamp",
                  timestamp && timestamp->is_string() ? time_text(timestamp->as_string()) : display_text(timestamp)});
  const std::vector<const research::IterationNote*> notes = settings.notes_of(it);
  if (settings.without_model(it)) rows.push_back({n, "", "来源 origin", "无模型迭代（未调用模型）"});
  if (receipt) add_receipt(rows, n, *receipt, raw);
  for (const Stage& stage : stages()) {
    const json::Value* s = member(it, stage.key);
    if (!s) continue;
    // A stage that is not an object is shown whole under its own label, and the remaining stages
    // still follow.
    if (!s->is_object()) {
      rows.push_back({n, stage.label, "", display_text(s)});
      continue;
    }
    for (const Field& f : stage.fields) {
      const json::Value* v = s->as_object().find(f.key);
      if (v) rows.push_back({n, stage.label, f.label, display_text(v)});
    }
    // Members without a label follow the known fields under their raw key, so nothing stored in a
    // stage is left out.
    for (const json::Member& m : s->as_object())
      if (!is_known(stage, m.key)) rows.push_back({n, stage.label, m.key, display_text(&m.value)});
  }
  rows.push_back({n, "", "决定 decision", display_text(member(it, "decision"))});
  // A no-model note is skipped because the origin row already tells it, and a note without a
  // reason has nothing to add.
  for (const research::IterationNote* note : notes)
    if (note->kind != research::kNoModelNote && !note->reason.empty())
      rows.push_back({n, "", "理由 reason", note->kind + "：" + note->reason});
  // The same rule at the top level: a member not handled above is shown under its raw key. The
  // names in kTop already have their rows, stages included.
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
  // The prompts and raw answers are long: shown only on demand.
  auto raw = std::make_shared<bool>(false);
  auto& toggle = page.button("显示提示与原始回答").named("toggle_raw_calls");
  auto& table =
      page.table("全部迭代（最新在前）", {"迭代", "阶段", "字段", "内容"}, {}, "whitespace-pre-line page-wide")
          .named("history");
  // Both the show handler and the toggle run this, each on its own copy; the copies share one flag
  // through raw, so a later refresh keeps the chosen display.
  const auto fill = [&table, &summary, raw](const engine::ProjectState& p) {
    const json::Array& its = iterations_of(p);
    // Declared outside the try so that a failed read leaves it empty, and kept until the rows are
    // built because receipts holds pointers rather than copies.
    research::CallsLog log;
    try {
      log = research::read_calls(p.project_id);
    } catch (const std::exception&) {
      // Without its receipts the history still shows every iteration.
    }
    // Matched to the iterations by position; a null entry means no receipt is shown for that
    // iteration.
    const std::vector<const research::Receipt*> receipts = research::receipts_of_iterations(log, p.iterations);
    research::LoopSettings settings;
    try {
      settings = research::load_loop_settings(p.project_id);
    } catch (const std::exception&) {
      // Without its notes the history still shows every iteration.
    }
    std::vector<ui::Row> rows;
    // Only an estimate to save reallocations; an iteration may give more or fewer rows.
    rows.reserve(its.size() * 16);
    // Counts an unsigned index down: with 3 iterations i is 2, 1, 0, and with none the body never
    // runs. The bound check covers a receipts list shorter than the iterations.
    for (std::size_t i = its.size(); i-- > 0;)
      add_iteration(rows, its[i], i < receipts.size() ? receipts[i] : nullptr, *raw, settings);
    table.set_rows(std::move(rows));
    summary.set_text(its.empty() ? "还没有迭代。" : "共 " + std::to_string(its.size()) + " 次迭代。");
  };
  toggle.on_click([view, raw, fill, &toggle] {
    *raw = !*raw;
    // The caption names what the next click will do, so it is the opposite of the current state.
    toggle.set_text(*raw ? "隐藏提示与原始回答" : "显示提示与原始回答");
    // Redraws from the project state last shown, without loading the project again; the receipts
    // and notes are read afresh.
    fill(view->shown);
  });
  view->on_show(fill);
}

}  // namespace kestrova::desktop::console
