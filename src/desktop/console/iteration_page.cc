// /projects/{id}/iterations/{n}: one iteration of a project. Its three
// stages as labelled fields, the receipt of its model call (the prompt as
// sent and the raw answer on demand), its results recorded in place, and the
// researcher's decision on it (redirect, converged, aborted).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_write.h"
#include "common/number_text.h"
#include "common/text.h"
#include "desktop/console/charts.h"
#include "desktop/console/console.h"
#include "desktop/console/iterations.h"
#include "desktop/console/labels.h"
#include "desktop/console/names.h"
#include "desktop/console/notes.h"
#include "desktop/console/project_view.h"
#include "desktop/shared/project_lock_wait.h"
#include "engine/loop_results.h"
#include "engine/measurements.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "research/call_report.h"
#include "research/loop_settings.h"
#include "research/measurement_change.h"
#include "research/project_change.h"
#include "research/receipts.h"

namespace kestrova::desktop::console {

namespace {

// add_iteration uses this to find stored keys that have no label, so that they appear under their
// raw key instead of being dropped.
bool is_known(const StageFields& stage, const std::string& key) {
  for (const FieldLabel& f : stage.fields)
    if (key == f.key) return true;
  return false;
}

// Divides as a double to keep the fraction: 1530 ms reads "1.53 s" where the language writes a
// decimal point.
std::string seconds_text(std::int64_t ms) { return i18n::decimal_text(static_cast<double>(ms) / 1000.0, 2) + " s"; }

// A count the service left out reads "?", so it cannot be taken for zero.
std::string count_text(const std::optional<std::int64_t>& n) { return n ? i18n::count_text(*n) : "?"; }

// The rows of an iteration's receipt; the prompt and the raw answer only when raw.
void add_receipt(std::vector<ui::Row>& rows, const research::Receipt& r, bool raw) {
  // Goes in the stage column of each receipt row, so that the rows read as one group.
  const std::string call = i18n::tr("模型调用 model call");
  std::string model = r.model;
  // The answering model is named only when it was reported and differs from the one asked for:
  // asked "a", answered "b" gives "a（服务答复为 b）".
  if (r.answered_model && *r.answered_model != r.model)
    model = i18n::fill(i18n::tr("{0}（服务答复为 {1}）"), {r.model, *r.answered_model});
  rows.push_back({call, i18n::tr("模型与服务 model · service"), model + " · " + research::service_host(r.base_url)});
  rows.push_back({call, i18n::tr("开始 started"), time_cell(r.started_at)});
  rows.push_back({call, i18n::tr("耗时 duration"), seconds_text(r.duration_ms)});
  // Two things can be absent here: the whole usage record, which gives the sentence at the end, or
  // a single count in it, which count_text turns into "?".
  rows.push_back({call, "tokens",
                  r.usage ? i18n::fill(i18n::tr("输入 {0} · 输出 {1} · 合计 {2}"),
                                       {count_text(r.usage->prompt_tokens), count_text(r.usage->completion_tokens),
                                        count_text(r.usage->total_tokens)})
                          : i18n::tr("服务未报告")});
  if (r.outcome == research::kPlaceholder)
    rows.push_back({call, i18n::tr("结果 outcome"), i18n::tr("模型未给出结构化回答，已按占位记录")});
  // The rows above appear for any receipt; the two long texts below wait for the page's toggle
  // button.
  if (!raw) return;
  rows.push_back({call, i18n::tr("提示（按发送）prompt as sent"), research::sent_prompt(r)});
  rows.push_back({call, i18n::tr("原始回答 raw answer"),
                  r.response_truncated ? i18n::fill(i18n::tr("{0}\n…（超过 1 MiB，已截断）"), {r.response_body})
                                       : r.response_body});
}

// Appends the rows in a fixed order: time, origin, receipt, stages, decision, reasons, then
// whatever else is stored. The JSON may have an unexpected shape at any level, so each level is
// checked before it is opened, and a value of another shape is printed as it is rather than
// dropped.
void add_iteration(std::vector<ui::Row>& rows, const json::Value& it, const research::Receipt* receipt, bool raw,
                   const research::LoopSettings& settings) {
  if (!it.is_object()) {
    rows.push_back({"", "", display_text(&it)});
    return;
  }
  // Only a string is formatted as a time. Anything else goes to display_text, including the null
  // pointer that stands for a missing member.
  const json::Value* timestamp = member(it, "timestamp");
  rows.push_back(
      {"", i18n::tr("时间 timestamp"),
       timestamp && timestamp->is_string() ? time_cell(timestamp->as_string()) : ui::Cell(display_text(timestamp))});
  const std::vector<const research::IterationNote*> notes = settings.notes_of(it);
  if (settings.without_model(it)) rows.push_back({"", i18n::tr("来源 origin"), i18n::tr("无模型迭代（未调用模型）")});
  if (receipt) add_receipt(rows, *receipt, raw);
  for (const StageFields& stage : stage_fields()) {
    // A stage the iteration has not stored gets no rows at all, while one stored as something
    // other than an object gets a single row with its text.
    const json::Value* s = member(it, stage.key);
    if (!s) continue;
    const std::string stage_label = i18n::tr(stage.label);
    if (!s->is_object()) {
      rows.push_back({stage_label, "", display_text(s)});
      continue;
    }
    // Labelled fields come first, in the order of the label table rather than the stored order.
    // The loop after this one adds the keys the table does not know.
    for (const FieldLabel& f : stage.fields) {
      const json::Value* v = s->as_object().find(f.key);
      if (v) rows.push_back({stage_label, i18n::tr(f.label), field_text(f.key, v)});
    }
    for (const json::Member& m : s->as_object())
      if (!is_known(stage, m.key)) rows.push_back({stage_label, m.key, display_text(&m.value)});
  }
  // Unlike a stage field, the decision has its row even when nothing is stored for it.
  rows.push_back({"", i18n::tr("决定 decision"), field_text("decision", member(it, "decision"))});
  // The note of an iteration without a model is left out because the origin row above already
  // tells it; a note without a reason has nothing to add.
  for (const research::IterationNote* note : notes)
    if (note->kind != research::kNoModelNote && !note->reason.empty())
      rows.push_back({"", i18n::tr("理由 reason"),
                      i18n::fill(i18n::tr("{0}：{1}"), {code_name(Coded::Decision, note->kind), note->reason})});
  for (const json::Member& m : it.as_object()) {
    // The keys that already have rows above. A top-level key given a row of its own must be listed
    // here too, or it would appear a second time under its raw name.
    static constexpr const char* kTop[] = {"index", "timestamp", "abduction", "deduction", "induction", "decision"};
    bool known = false;
    for (const char* k : kTop) known = known || m.key == k;
    if (!known) rows.push_back({"", m.key, display_text(&m.value)});
  }
}

// The typed confidence as a number; the engine checks its range.
double confidence_value(const std::string& typed) {
  // Text that is not a finite number throws Refused with the typed text quoted; the record
  // button's handler catches it and shows it as its status.
  const std::optional<double> value = text::finite_number(typed);
  if (!value) throw Refused(i18n::fill(i18n::tr("置信度须是 0 到 1 之间的数，而不是“{0}”"), {text::trim(typed)}));
  return *value;
}

// Turns a stored list into the text of a box with one entry a line, the form entry_lines splits
// again when the results are recorded. A missing value or one that is not an array gives an empty
// box.
std::string lines_of(const json::Value* list) {
  if (!list || !list->is_array()) return {};
  std::string out;
  for (const json::Value& v : list->as_array()) {
    // The break goes in only after some text, so empty entries at the start leave no blank lines:
    // ["", "a"] gives "a".
    if (!out.empty()) out += '\n';
    out += json::text_of(v);
  }
  return out;
}

// A typed measured value as a number.
double measured_value(const std::string& typed) {
  // Sets no range, unlike a confidence, which the engine holds to 0 to 1.
  const std::optional<double> value = text::finite_number(typed);
  if (!value) throw Refused(i18n::fill(i18n::tr("数值须是一个有限的数，而不是“{0}”"), {text::trim(typed)}));
  return *value;
}

// The iteration number of the address, from 1; none for anything else.
std::optional<std::size_t> number_of(const std::string& text) {
  // Nine digits reach at most 999999999, which fits an unsigned long even of 32 bits, so stoul
  // below cannot overflow. Refusing a leading zero rules out 0 itself and leaves "7" as the one
  // spelling of 7.
  if (text.empty() || text.size() > 9 || text[0] == '0') return std::nullopt;
  // stoul alone would accept "+5" and " 5" and read "5x" as 5, so anything but digits is turned
  // away first.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoul(text);
}

// The visit's iteration, as last read.
struct Shown {
  std::string project_id;
  std::size_t number = 0;  // from 1
  // The visit's own copy. Recording results or a decision replaces it with the project as saved,
  // and the refreshers then read from it.
  engine::ProjectState project;
  bool raw = false;
  // The order matters: handlers call front() to redraw the fields table and back() to redraw the
  // measurements. A refresher added at either end would change what they redraw.
  std::vector<std::function<void()>> refreshers;
  void show() {
    for (const auto& refresh : refreshers) refresh();
  }
  // Needs number to lie within the stored list, which iteration_page checks on opening. The
  // reference leads into project, so it must not be kept across an assignment to project.
  const json::Value& iteration() const { return iterations_of(project)[number - 1]; }
};

}  // namespace

// Lays out empty widgets, registers three refreshers that fill them from Shown, and runs these
// once. The handlers added after that copy the input, make the change under the project's lock and
// run the refreshers it affects. Each handler has a share of shown, which keeps the state alive as
// long as the widgets can call back.
void iteration_page(ui::Page& page) {
  const std::string& id = page.param("id");
  const std::optional<std::size_t> number = number_of(page.param("n"));
  std::optional<engine::ProjectState> project =
      read_project_for_page(page, id, [&] { return engine::ProjectState::load(id); });
  if (!project) return;
  // Taken before the project is moved into shown; the link to the next iteration needs it again
  // further down.
  const std::size_t count = iterations_of(*project).size();
  // In a project without iterations count is 0, so any number ends here.
  if (!number || *number > count)
    throw ui::NotFound(i18n::fill(i18n::tr("项目 {0} 没有迭代 {1}"), {id, page.param("n")}));
  // project is moved from here on, so the code below reads shown->project.
  auto shown = std::make_shared<Shown>(Shown{id, *number, std::move(*project), false, {}});
  const std::string base = project_href(id);
  const std::string n = std::to_string(*number);

  page.set_title(i18n::fill(i18n::tr("迭代 #{0} — {1} — Kestrova"), {n, shown->project.title}));
  auto& title = page.heading("", 1, "text-2xl font-bold").named("iteration_title");
  page.link(i18n::tr("← 返回项目"), base).named("back_to_project");
  if (*number > 1)
    page.link(i18n::tr("上一次迭代"), base + "/iterations/" + std::to_string(*number - 1)).named("previous_iteration");
  if (*number < count)
    page.link(i18n::tr("下一次迭代"), base + "/iterations/" + std::to_string(*number + 1)).named("next_iteration");
  auto& fields =
      page.table(i18n::fill(i18n::tr("迭代 #{0}"), {n}), {i18n::tr("阶段"), i18n::tr("字段"), i18n::tr("内容")}, {},
                 "whitespace-pre-line page-wide stack-small")
          .named("iteration_fields");
  auto& toggle = page.button(i18n::tr("显示提示与原始回答")).named("toggle_raw_calls");

  page.heading(i18n::tr("记录实验结果"), 2, "text-lg font-semibold mt-4");
  auto& summary = page.text_area(i18n::tr("结果摘要"), "", "w-96").named("results_summary");
  const ui::Options statuses = code_options(Coded::HypothesisStatus, engine::HYPOTHESIS_STATUSES);
  auto& status_select = page.select(i18n::tr("假设状态"), statuses, "inconclusive", "w-64").named("hypothesis_status");
  auto& confidence = page.input(i18n::tr("置信度（0 到 1）"), "0", "w-64").named("confidence");
  auto& patterns = page.text_area(i18n::tr("学到的规律（每行一条）"), "", "w-96").named("learned_patterns");
  auto& questions = page.text_area(i18n::tr("下一步问题（每行一条）"), "", "w-96").named("next_questions");
  auto& record = page.button(i18n::tr("记录结果"));
  confidence.submits(record);
  auto& status = page.status().named("results_status");

  page.heading(i18n::tr("测量结果"), 3, "font-semibold mt-4");
  auto& measurements = page.table(i18n::tr("本次迭代的测量"), {i18n::tr("名称"), i18n::tr("数值"), i18n::tr("单位")})
                           .named("iteration_measurements");
  auto& measure_name = page.input(i18n::tr("测量名称"), "", "w-64").named("measurement_name");
  auto& measure_value = page.input(i18n::tr("数值"), "", "w-64").named("measurement_value");
  auto& measure_unit = page.input(i18n::tr("单位（可留空）"), "", "w-64").named("measurement_unit");
  auto& record_measure = page.button(i18n::tr("记录测量")).named("record_measurement");
  auto& remove_measure = page.button(i18n::tr("删除这个名称的测量")).named("remove_measurement");
  // The three boxes share one button, so the measurement can be submitted from whichever was typed
  // in last.
  for (ui::TextInput* box : {&measure_name, &measure_value, &measure_unit}) box->submits(record_measure);
  auto& measure_status = page.status().named("measurement_status");

  page.heading(i18n::tr("决定"), 2, "text-lg font-semibold mt-4");
  auto& reason = page.input(i18n::tr("理由（重定向、收敛或中止时记下）"), "", "w-96").named("decision_reason");
  auto& redirect = page.button(i18n::tr("重定向此迭代（redirect）")).named("redirect_iteration");
  auto& converged = page.button(i18n::tr("标记此迭代为已收敛（converged）")).named("mark_converged");
  auto& aborted = page.button(i18n::tr("标记此迭代为中止（aborted）")).named("mark_aborted");
  auto& decision_status = page.status().named("decision_status");

  page.heading(i18n::tr("备注"), 2, "text-lg font-semibold mt-4");
  note_editor(page, id, engine::NoteOf::Iteration, n, i18n::fill(i18n::tr("迭代 #{0} 的备注"), {n}), "iteration_note");

  // Kept by the visit's shared state, so they hold no share of it.
  Shown* s = shown.get();
  // Reads the receipts and the settings again on each run, so a reason just stored with a decision
  // shows at once. Both are extras: if a read fails, the empty object stays and the iteration
  // appears without them.
  shown->refreshers.emplace_back([s, &title, &fields] {
    const json::Value& it = s->iteration();
    title.set_text(i18n::fill(i18n::tr("迭代 {0} — {1}"),
                              {index_text(it), s->project.title.empty() ? s->project.project_id : s->project.title}));
    research::CallsLog log;
    try {
      log = research::read_calls(s->project_id);
    } catch (const std::exception&) {
      // Without its receipt the iteration is still shown.
    }
    // The pointers lead into log, so log has to live until the rows are built.
    const std::vector<const research::Receipt*> receipts = research::receipts_of_iterations(log, s->project.iterations);
    research::LoopSettings settings;
    try {
      settings = research::load_loop_settings(s->project_id);
    } catch (const std::exception&) {
      // Without its notes the iteration is still shown.
    }
    std::vector<ui::Row> rows;
    // Receipts are matched by position, one less than the number. The size check covers a list
    // that ends before this iteration.
    add_iteration(rows, it, s->number - 1 < receipts.size() ? receipts[s->number - 1] : nullptr, s->raw, settings);
    fields.set_rows(std::move(rows));
  });
  // Sets the form to what is stored, replacing text typed but not yet recorded. The measurement
  // handlers run just the last refresher and so leave the form alone.
  shown->refreshers.emplace_back([s, &summary, &status_select, &confidence, &patterns, &questions] {
    const json::Value& it = s->iteration();
    const json::Value* sm = stage_member(it, "induction", "results_summary");
    summary.set_value(sm && sm->is_string() ? sm->as_string() : "");
    const json::Value* h = stage_member(it, "induction", "hypothesis_status");
    // The select offers the engine's statuses and nothing else, so a missing or unknown stored
    // status falls back to "inconclusive".
    const bool known = h && h->is_string() &&
                       std::find(std::begin(engine::HYPOTHESIS_STATUSES), std::end(engine::HYPOTHESIS_STATUSES),
                                 h->as_string()) != std::end(engine::HYPOTHESIS_STATUSES);
    status_select.set_value(known ? h->as_string() : "inconclusive");
    const json::Value* c = stage_member(it, "induction", "confidence");
    confidence.set_value(c && c->is_number() ? json::real_text(c->as_real()) : "0");
    patterns.set_value(lines_of(stage_member(it, "induction", "learned_patterns")));
    questions.set_value(lines_of(stage_member(it, "induction", "next_questions")));
  });
  shown->refreshers.emplace_back([s, &measurements, &measure_status] {
    const json::Value* timestamp = member(s->iteration(), "timestamp");
    // A missing timestamp becomes the empty string, which then matches only entries whose
    // timestamp is empty too.
    const std::string when = timestamp && timestamp->is_string() ? timestamp->as_string() : std::string();
    std::vector<ui::Row> rows;
    try {
      // An entry must match both number and timestamp; the same number with another timestamp is
      // not shown. Looping over a member keeps the whole temporary alive, which an accessor
      // returning a reference would not do before C++23.
      for (const engine::Measurement& m : engine::load_measurements(s->project_id).entries)
        if (m.iteration == static_cast<std::int64_t>(s->number) && m.timestamp == when)
          rows.push_back({m.name, value_text(m.value), m.unit});
    } catch (const std::exception& e) {
      // The table is still set below, with no rows, so old measurements do not stay beside the
      // error.
      measure_status.set_text(i18n::fill(i18n::tr("⚠️ 测量无法读取：{0}"), {e.what()}));
    }
    measurements.set_rows(std::move(rows));
  });
  // Comes after the three refreshers are registered, so that the first view of the page is
  // complete.
  shown->show();

  record_measure.on_click([&page, shown, &measure_name, &measure_value, &measure_unit, &measure_status] {
    const std::string name = text::trim(measure_name.value());
    double value = 0;
    try {
      // Checked before the lock is asked for, so a typing mistake is reported without waiting for
      // it.
      value = measured_value(measure_value.value());
    } catch (const std::exception& e) {
      measure_status.set_text(std::string("❌ ") + e.what());
      return;
    }
    const std::string unit = text::trim(measure_unit.value());
    // The callback gets copies of name, value and unit, so what is stored is what stood in the
    // boxes at the click, whenever the lock is had.
    with_project_lock(
        page, measure_status, shown->project_id, [shown, name, value, unit, &measure_value, &measure_status] {
          try {
            const engine::Measurement m = research::record_measurement(
                shown->project_id, static_cast<std::int64_t>(shown->number), name, value, unit);
            // Built from the measurement returned rather than from the boxes. A unit follows after
            // a space, and without one no space is left at the end.
            measure_status.set_text(i18n::fill(
                i18n::tr("✅ 已记录迭代 #{0} 的 {1} = {2}"),
                {std::to_string(shown->number), m.name, value_text(m.value) + (m.unit.empty() ? "" : " " + m.unit)}));
          } catch (const std::exception& e) {
            measure_status.set_text(std::string("❌ ") + e.what());
            return;
          }
          // Reached only after a successful save. Name and unit stay in their boxes, ready for a
          // further value.
          measure_value.set_value("");
          shown->refreshers.back()();
        });
  });
  remove_measure.on_click([&page, shown, &measure_name, &measure_status] {
    const std::string name = text::trim(measure_name.value());
    with_project_lock(page, measure_status, shown->project_id, [shown, name, &measure_status] {
      try {
        // False means that the iteration has no measurement of this name, which is reported as a
        // plain message and not as an error.
        const bool removed =
            research::remove_measurement(shown->project_id, static_cast<std::int64_t>(shown->number), name);
        measure_status.set_text(
            removed ? i18n::fill(i18n::tr("✅ 已删除测量 {0}"), {name})
                    : i18n::fill(i18n::tr("迭代 #{0} 没有名为“{1}”的测量"), {std::to_string(shown->number), name}));
      } catch (const std::exception& e) {
        measure_status.set_text(std::string("❌ ") + e.what());
        return;
      }
      shown->refreshers.back()();
    });
  });

  toggle.on_click([shown, &toggle] {
    // Kept in shown, not in the button, so the choice still holds when a later save redraws the
    // fields.
    shown->raw = !shown->raw;
    toggle.set_text(shown->raw ? i18n::tr("隐藏提示与原始回答") : i18n::tr("显示提示与原始回答"));
    shown->refreshers.front()();
  });

  record.on_click([&page, shown, &summary, &status_select, &confidence, &patterns, &questions, &status] {
    engine::IterationResults results;
    const auto index = static_cast<std::int64_t>(shown->number);
    try {
      // The confidence is the one input that can be refused as typed, so it is read first and
      // nothing else is collected if it fails.
      results.confidence = confidence_value(confidence.value());
    } catch (const Refused& e) {
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    results.summary = summary.value();
    results.hypothesis_status = status_select.value().value_or("inconclusive");
    results.learned_patterns = engine::entry_lines(patterns.value());
    results.next_questions = engine::entry_lines(questions.value());
    // results is captured by value because the handler's own object ends with the handler.
    with_project_lock(page, status, shown->project_id, [shown, index, results, &status] {
      try {
        // The change is applied to the project that change_project supplies, not to the visit's
        // copy. The copy is then replaced by the result, so changes others have saved show up as
        // well.
        shown->project = research::change_project(shown->project_id, [&](engine::ProjectState& p) {
                           engine::record_results(p, index, results);
                         }).project;
      } catch (const std::exception& e) {
        status.set_text(std::string("❌ ") + e.what());
        return;
      }
      shown->show();
      status.set_text(i18n::fill(i18n::tr("✅ 已记录迭代 #{0} 的结果：{1}，置信度 {2}"),
                                 {std::to_string(index), code_name(Coded::HypothesisStatus, results.hypothesis_status),
                                  json::real_text(results.confidence)}));
    });
  });

  // Shared by the three decision buttons. decision and done point to string literals, so the plain
  // pointers stay valid however late the callback runs.
  const auto decide = [&page, shown, &reason, &decision_status](const char* decision, const char* done) {
    const std::string why = reason.value();
    with_project_lock(
        page, decision_status, shown->project_id, [shown, decision, done, why, &reason, &decision_status] {
          try {
            const std::int64_t index =
                research::decide_iteration(shown->project_id, static_cast<std::int64_t>(shown->number), decision, why);
            // decide_iteration returns just a number, so the project is loaded again before the
            // page is redrawn from it.
            shown->project = engine::ProjectState::load(shown->project_id);
            decision_status.set_text(i18n::fill(i18n::tr(done), {std::to_string(index)}));
            // Cleared only once the decision is saved; after an error the reason is still there.
            reason.set_value("");
          } catch (const std::exception& e) {
            decision_status.set_text(std::string("❌ ") + e.what());
            return;
          }
          shown->show();
        });
  };
  // Each handler takes its own copy of decide, and with it a share of shown.
  redirect.on_click([decide] { decide("redirected", i18n::mark("✅ 迭代 #{0} 已重定向")); });
  converged.on_click([decide] { decide("converged", i18n::mark("✅ 迭代 #{0} 已标记为 converged")); });
  aborted.on_click([decide] { decide("aborted", i18n::mark("✅ 迭代 #{0} 已标记为 aborted")); });
}

}  // namespace kestrova::desktop::console
