// Recording what an experiment showed, for any stored iteration.
#include <algorithm>
#include <charconv>
#include <string>

#include "common/json_write.h"
#include "common/text.h"
#include "desktop/console/iterations.h"
#include "desktop/console/project_view.h"
#include "engine/loop_results.h"

namespace kestrova::desktop::console {

namespace {

// The typed confidence as a number; the engine checks its range.
double confidence_value(const std::string& typed) {
  // from_chars works on raw pointers, so the trimmed copy is named and stays alive until the parse
  // has been checked.
  const std::string t = text::trim(typed);
  double value = 0;
  const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole text must be one number. "0,8" parses as 0 and stops at the comma, so end falls
  // short of the text's end and it is refused.
  if (t.empty() || err != std::errc() || end != t.data() + t.size())
    throw Refused("置信度须是 0 到 1 之间的数，而不是“" + t + "”");
  // A value such as 1.5 passes here and goes on to record_results.
  return value;
}

// Turns a stored list into text for a multi-line box, one entry per line: ["a","b"] becomes "a", a
// line break, then "b". A null pointer or a value that is not an array gives an empty box.
std::string lines_of(const json::Value* list) {
  if (!list || !list->is_array()) return {};
  std::string out;
  for (const json::Value& v : list->as_array()) {
    if (!out.empty()) out += '\n';
    out += json::text_of(v);
  }
  return out;
}

}  // namespace

// The same fill runs when the user picks an iteration and when a refresh makes the first choice;
// the record button reads the boxes back at the click.
void build_results(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading("记录实验结果", 2, "text-lg font-semibold mt-4");
  auto& which = page.select("结果所属迭代", {}, std::nullopt, "w-64").named("results_iteration");
  auto& summary = page.text_area("结果摘要", "", "w-96").named("results_summary");
  ui::Options statuses;
  for (std::string_view s : engine::HYPOTHESIS_STATUSES) statuses.emplace_back(std::string(s), std::string(s));
  auto& status_select = page.select("假设状态", statuses, "inconclusive", "w-64").named("hypothesis_status");
  auto& confidence = page.input("置信度（0 到 1）", "0", "w-64").named("confidence");
  auto& patterns = page.text_area("学到的规律（每行一条）", "", "w-96").named("learned_patterns");
  auto& questions = page.text_area("下一步问题（每行一条）", "", "w-96").named("next_questions");
  auto& record = page.button("记录结果");
  confidence.submits(record);
  auto& status = page.status().named("results_status");

  // Fills the boxes with what the chosen iteration holds. Kept by the view
  // among its refreshers, so it holds no share of the view.
  auto fill = [v = view.get(), &which, &summary, &status_select, &confidence, &patterns, &questions] {
    const json::Array& its = iterations_of(v->shown);
    if (!which.value()) return;
    // Option values count from 1, the array from 0: "3" reads its[2]. The bounds check below also
    // catches "0", which wraps to a huge index.
    const std::size_t at = std::stoul(*which.value()) - 1;
    if (at >= its.size()) return;
    const json::Value& it = its[at];
    const json::Value* s = stage_member(it, "induction", "results_summary");
    summary.set_value(s && s->is_string() ? s->as_string() : "");
    const json::Value* h = stage_member(it, "induction", "hypothesis_status");
    // The select offers the engine's statuses and no others, so a missing or unlisted stored
    // status is shown as "inconclusive".
    const bool known = h && h->is_string() &&
                       std::find(std::begin(engine::HYPOTHESIS_STATUSES), std::end(engine::HYPOTHESIS_STATUSES),
                                 h->as_string()) != std::end(engine::HYPOTHESIS_STATUSES);
    status_select.set_value(known ? h->as_string() : "inconclusive");
    const json::Value* c = stage_member(it, "induction", "confidence");
    confidence.set_value(c && c->is_number() ? json::real_text(c->as_real()) : "0");
    patterns.set_value(lines_of(stage_member(it, "induction", "learned_patterns")));
    questions.set_value(lines_of(stage_member(it, "induction", "next_questions")));
  };
  // While the view is refreshing, the on_show step below decides about filling, so this handler
  // stays out of it.
  which.on_change([view, fill] {
    if (!view->refreshing) fill();
  });

  record.on_click([view, &which, &summary, &status_select, &confidence, &patterns, &questions, &status] {
    if (!which.value()) {
      status.set_text("还没有可记录结果的迭代");
      return;
    }
    engine::IterationResults results;
    // Kept counting from 1, unlike in fill: record_results and the success message both take this
    // number.
    const std::int64_t index = std::stoll(*which.value());
    try {
      // Parsed before apply_change is reached, so unreadable text ends the click with a message
      // and the project unchanged.
      results.confidence = confidence_value(confidence.value());
    } catch (const Refused& e) {
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    results.summary = summary.value();
    results.hypothesis_status = status_select.value().value_or("inconclusive");
    results.learned_patterns = engine::entry_lines(patterns.value());
    results.next_questions = engine::entry_lines(questions.value());
    apply_change(*view, status, [&](engine::ProjectState& p) {
      engine::record_results(p, index, results);
      return "✅ 已记录迭代 #" + std::to_string(index) + " 的结果：" + results.hypothesis_status + "，置信度 " +
             json::real_text(results.confidence);
    });
  });

  view->on_show([&which, fill](const engine::ProjectState& p) {
    const json::Array& its = iterations_of(p);
    ui::Options options;
    // Newest first: three iterations give the values "3", "2", "1".
    for (std::size_t i = its.size(); i > 0; --i) options.emplace_back(std::to_string(i), index_text(its[i - 1]));
    // Read before the options are replaced, because it must tell whether an iteration was already
    // chosen before this refresh.
    const bool had = which.value().has_value();
    which.set_options(std::move(options));
    if (!which.value() && !its.empty()) which.set_value(std::to_string(its.size()));
    // If a choice stood before and one stands now, the boxes are left alone, so a refresh does not
    // overwrite results being typed.
    if (!had || !which.value()) fill();
  });
}

}  // namespace kestrova::desktop::console
