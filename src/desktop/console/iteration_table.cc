// The iterations of a project as a table of runs: one row per iteration,
// sorted by any column, filtered by text, status, decision and model, fifty
// rows a page, the view kept in the page's address; a row's number opens the
// iteration. Beside it, two or more iterations compared field by field.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/json_write.h"
#include "common/text.h"
#include "desktop/console/charts.h"
#include "desktop/console/console.h"
#include "desktop/console/iterations.h"
#include "desktop/console/labels.h"
#include "desktop/console/names.h"
#include "desktop/console/project_view.h"
#include "desktop/console/sort_order.h"
#include "engine/loop_results.h"
#include "engine/measurements.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "research/receipts.h"
#include "ui/address.h"

namespace kestrova::desktop::console {

namespace {

// The table's caption states this number in words as well, so the two have to change together.
constexpr std::size_t kPageRows = 50;
// What the status and model filters carry, and the address keeps, for an
// iteration without results and one without a receipt; shown translated.
constexpr const char* kNoResults = i18n::mark("未记录");
constexpr const char* kNoModel = i18n::mark("（无收据）");
// Feeds both the decision filter and the names in RowTexts. A stored decision that is not listed
// still appears, as its raw code.
constexpr std::string_view kDecisions[] = {"continue", "redirected", "converged", "aborted"};

// The columns, as the sort select and the address name them; the headers
// are the catalogue's ("#" and "tokens" read alike in every language).
struct Column {
  // The name select_rows compares against. A new column needs a branch there and a cell in row_of
  // at the same place as in kColumns.
  const char* key;
  // The untranslated text; headers() and sort_options() translate it at each call, so the constant
  // table does not fix a language.
  const char* header;
};
constexpr Column kColumns[] = {{"index", "#"},
                               {"when", i18n::mark("时间")},
                               {"hypothesis", i18n::mark("选定假设")},
                               {"status", i18n::mark("假设状态")},
                               {"confidence", i18n::mark("置信度")},
                               {"decision", i18n::mark("决定")},
                               {"model", i18n::mark("模型")},
                               {"tokens", "tokens"}};

std::vector<std::string> headers() {
  std::vector<std::string> out;
  for (const Column& c : kColumns) out.push_back(i18n::tr(c.header));
  return out;
}

// The names of the codes a page of rows shows, in the interface language,
// looked up once for every row.
struct RowTexts {
  // Kept so that the token counts of the rows can be written without asking for the language each
  // time.
  i18n::Language language = i18n::language();
  std::string no_results = i18n::tr(kNoResults);
  std::vector<std::pair<std::string_view, std::string>> names;
  RowTexts() {
    for (std::string_view s : engine::HYPOTHESIS_STATUSES) names.emplace_back(s, code_name(Coded::HypothesisStatus, s));
  }
  // Gives null for a code without a name, and row_of then shows the code itself. The pointer leads
  // into this object.
  const std::string* status(const std::string& code) const {
    for (const auto& [c, name] : names)
      if (c == code) return &name;
    return nullptr;
  }
  std::vector<std::pair<std::string_view, std::string>> decisions = [] {
    std::vector<std::pair<std::string_view, std::string>> out;
    for (std::string_view d : kDecisions) out.emplace_back(d, code_name(Coded::Decision, d));
    return out;
  }();
  // Returns a reference either to a stored name or to the argument itself, so the caller must not
  // pass a temporary and keep the result.
  const std::string& decision(const std::string& code) const {
    for (const auto& [c, name] : decisions)
      if (c == code) return name;
    return code;
  }
};

// What a row shows of an iteration's model call.
struct CallFacts {
  // Empty when the iteration has no receipt; the filter for iterations without one tests for just
  // that.
  std::string model;
  std::optional<std::int64_t> tokens;
};

// The view of the table: what the address keeps.
struct TableView {
  // This and the descending order are the defaults view_href leaves out of the address. Changing
  // them here means changing the test there.
  std::string sort = "index";
  bool descending = true;
  std::string text;
  std::string status;
  std::string decision;
  std::string model;
  std::size_t page = 0;  // from 0
  std::string compare;   // as typed: "3 5"
  std::string measures;  // the measurement columns as typed: "产率,温度", "*" for all
};

// Shared by the handlers and fill. calls and haystacks run parallel to the project's iterations by
// position, so both are reset when the iterations or the receipts change.
struct TableState {
  TableView view;
  std::vector<CallFacts> calls;        // per stored iteration
  std::vector<std::string> haystacks;  // lower-cased texts per iteration, made at the first text filter
};

// Gives the value the status filter carries, so a row can be compared with the filter directly,
// without a special case for missing results.
std::string status_of(const engine::IterationOutline& it) { return it.has_results ? it.status : kNoResults; }

// The dash covers both an iteration without results and results without a confidence.
std::string confidence_of(const engine::IterationOutline& it) {
  return it.has_results && it.confidence ? json::real_text(*it.confidence) : "—";
}

// The positions of the iterations the view shows, in its order.
// The sort key of a measurement column: "m:产率".
constexpr std::string_view kMeasureSort = "m:";

// Filters first, then sorts what is left, and returns positions in p.iterations rather than
// copies. The sorts are stable, so rows that compare equal keep their stored order.
std::vector<std::size_t> select_rows(const engine::ProjectOutline& p, TableState& s,
                                     const std::vector<std::vector<const engine::Measurement*>>& measured) {
  const TableView& v = s.view;
  std::vector<std::string> words;
  for (std::string& w : text::words(text::to_lower(v.text))) words.push_back(std::move(w));
  // The texts are built when a filter first needs them and reused until the refresher clears them.
  // Without filter words they are not read at all, so they may stay empty.
  if (!words.empty() && s.haystacks.size() != p.iterations.size()) {
    s.haystacks.clear();
    s.haystacks.reserve(p.iterations.size());
    for (std::size_t i = 0; i < p.iterations.size(); ++i) {
      const engine::IterationOutline& it = p.iterations[i];
      // The line breaks keep a word from matching across the end of one field and the start of the
      // next. Status and decision go in as stored codes, not as their translated names.
      s.haystacks.push_back(text::to_lower(it.index_text + '\n' + it.hypothesis + '\n' + status_of(it) + '\n' +
                                           it.decision + '\n' + (i < s.calls.size() ? s.calls[i].model : "")));
    }
  }
  std::vector<std::size_t> rows;
  rows.reserve(p.iterations.size());
  for (std::size_t i = 0; i < p.iterations.size(); ++i) {
    const engine::IterationOutline& it = p.iterations[i];
    if (!v.status.empty() && status_of(it) != v.status) continue;
    if (!v.decision.empty() && it.decision != v.decision) continue;
    // The second choice is a temporary, so the expression makes a copy, which the reference keeps
    // alive for this pass of the loop.
    const std::string& model = i < s.calls.size() ? s.calls[i].model : std::string();
    // kNoModel is not a model's name but stands for an empty one, so it is tested separately.
    if (!v.model.empty() && (v.model == kNoModel ? !model.empty() : model != v.model)) continue;
    bool found = true;
    // The words may stand in any order, but none may be missing. They match as parts of the text
    // too: "3" also finds iteration 13.
    for (const std::string& w : words) found = found && s.haystacks[i].find(w) != std::string::npos;
    if (found) rows.push_back(i);
  }
  const auto& its = p.iterations;
  // Descending swaps the operands instead of reversing the sorted list, which would turn the order
  // of equal rows round. A missing confidence or token count is passed in as -1, below zero, so it
  // comes last when descending and first when ascending.
  const auto by = [&](auto key) {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](std::size_t a, std::size_t b) { return v.descending ? key(b) < key(a) : key(a) < key(b); });
  };
  // The rows are already in stored order, so the default order needs at most a reversal and no
  // sort.
  if (v.sort == "index") {
    if (v.descending) std::reverse(rows.begin(), rows.end());  // stored oldest first
  } else if (v.sort == "when") {
    by([&](std::size_t i) { return its[i].timestamp; });
  } else if (v.sort == "hypothesis") {
    by([&](std::size_t i) { return its[i].hypothesis; });
  } else if (v.sort == "status") {
    by([&](std::size_t i) { return status_of(its[i]); });
  } else if (v.sort == "confidence") {
    by([&](std::size_t i) { return its[i].has_results && its[i].confidence ? *its[i].confidence : -1.0; });
  } else if (v.sort == "decision") {
    by([&](std::size_t i) { return its[i].decision; });
  } else if (v.sort == "model") {
    by([&](std::size_t i) { return i < s.calls.size() ? s.calls[i].model : std::string(); });
  } else if (v.sort == "tokens") {
    by([&](std::size_t i) { return i < s.calls.size() && s.calls[i].tokens ? *s.calls[i].tokens : -1; });
  } else if (v.sort.starts_with(kMeasureSort)) {
    // By a measurement: the iterations without it come last either way.
    const std::string name = v.sort.substr(kMeasureSort.size());
    // Indexed by the iteration's position, not by its place in rows. has() fills it while the rows
    // are divided, so only the rows before end have a value to compare.
    std::vector<double> values(its.size());
    const auto has = [&](std::size_t i) {
      if (i >= measured.size()) return false;
      for (const engine::Measurement* m : measured[i])
        if (m->name == name) {
          values[i] = m->value;
          return true;
        }
      return false;
    };
    // Moves the rows with the measurement to the front and leaves the others out of the sort. With
    // values 5, none, 7, 5 at positions 0 to 3, this gives 0, 2, 3 and then 1; sorting in
    // descending order makes it 2, 0, 3, 1.
    const auto end = std::stable_partition(rows.begin(), rows.end(), has);
    std::stable_sort(rows.begin(), end, [&](std::size_t a, std::size_t b) {
      return v.descending ? values[b] < values[a] : values[a] < values[b];
    });
  }
  return rows;
}

// The cells must follow the order of kColumns, since the headers come from there. fill adds the
// measurement cells after them.
ui::Row row_of(const std::string& base, const engine::IterationOutline& it, std::size_t position, const CallFacts* call,
               const RowTexts& texts) {
  // The link carries the position counted from 1, which is how iteration_page finds the iteration;
  // the cell shows the stored index, which may be something else.
  const std::string n = std::to_string(position + 1);
  const std::string* status = it.has_results ? texts.status(it.status) : &texts.no_results;
  return {ui::Cell(it.index_text, base + "/iterations/" + n),
          time_cell(it.timestamp),
          it.hypothesis,
          status ? *status : it.status,
          confidence_of(it),
          texts.decision(it.decision),
          call ? call->model : "",
          call && call->tokens ? i18n::count_text(texts.language, *call->tokens) : ""};
}

// Writes only what differs from the default, so the plain project address means the default view.
// The chart's choice is not part of TableView but is added here, or rewriting the address for the
// table would lose it.
std::string view_href(const std::string& base, const TableView& v, const std::string& charted) {
  std::vector<std::pair<std::string, std::string>> q;
  if (v.sort != "index" || !v.descending) q.emplace_back("sort", sort_value(v.sort, v.descending));
  if (!v.text.empty()) q.emplace_back("q", v.text);
  if (!v.status.empty()) q.emplace_back("status", v.status);
  if (!v.decision.empty()) q.emplace_back("decision", v.decision);
  if (!v.model.empty()) q.emplace_back("model", v.model);
  // The address counts pages from 1 and the view from 0: page 2 of the view is written as 3.
  if (v.page > 0) q.emplace_back("page", std::to_string(v.page + 1));
  if (!v.compare.empty()) q.emplace_back("compare", v.compare);
  if (!v.measures.empty()) q.emplace_back("measures", v.measures);
  if (!charted.empty()) q.emplace_back("chart", charted);
  return ui::with_query(base, q);
}

// The measurement columns the view asks for: the names typed, each once, or
// every name measured for "*".
std::vector<std::string> measure_columns(const std::string& typed, const engine::Measurements& measurements) {
  if (text::trim(typed) == "*") return measurements.names();
  std::vector<std::string> out;
  std::size_t from = 0;
  // Runs up to and including the end, so the piece after the last comma is taken too. For "a,b,a"
  // the pieces start at 0, 2 and 4; the second "a" is skipped as already there, and from becomes
  // 6, which ends the loop.
  while (from <= typed.size()) {
    const std::size_t comma = std::min(typed.find(',', from), typed.size());
    std::string name = text::trim(typed.substr(from, comma - from));
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    from = comma + 1;
  }
  return out;
}

std::string measurement_text(const engine::Measurement& m) {
  return value_text(m.value) + (m.unit.empty() ? "" : " " + m.unit);
}

// The sort select's options: the table's own columns, then the measurement
// columns shown.
ui::Options sort_options(const std::vector<std::string>& measures = {}) {
  // The table's own columns are enough while the page is built; fill sets the options again once
  // it knows which measurement columns are shown.
  ui::Options out;
  for (const Column& c : kColumns) add_sort_options(out, c.key, i18n::tr(c.header));
  for (const std::string& name : measures) add_sort_options(out, std::string(kMeasureSort) + name, name);
  return out;
}

// The models' options after "全部"; the one of the iterations without a
// receipt by its name.
ui::Options with_all(const std::vector<std::string>& values) {
  // The empty value is also how TableView says "no filter", so choosing this entry needs no
  // special handling.
  ui::Options out{{"", i18n::tr("全部")}};
  for (const std::string& v : values) out.emplace_back(v, v == kNoModel ? i18n::tr(kNoModel) : v);
  return out;
}

// The iteration numbers typed for a comparison: "3 5", "3,5", "#3 #5".
std::vector<std::size_t> typed_numbers(const std::string& typed, std::size_t count) {
  // Any character but a digit separates numbers, which is why "#" and commas need no code of their
  // own. Numbers keep the order typed, each once: "5 3 5" gives 5 and 3.
  std::vector<std::size_t> out;
  std::string digits;
  const auto take = [&] {
    if (digits.empty()) return;
    // More than nine digits become 0, which the range check refuses, so stoul is not given a
    // number too large for it.
    const std::size_t n = digits.size() > 9 ? 0 : std::stoul(digits);
    digits.clear();
    // One number out of range refuses the whole input, so no comparison is made from just a part
    // of what was typed.
    if (n < 1 || n > count)
      throw Refused(
          i18n::fill(i18n::trn("没有迭代 #{0}（共 {1} 次）", "没有迭代 #{0}（共 {1} 次）", static_cast<long>(count)),
                     {std::to_string(n), i18n::count_text(static_cast<long long>(count))}));
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  for (char c : typed) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else {
      take();
    }
  }
  // The last number has no separator after it and would be lost without this call.
  take();
  return out;
}

}  // namespace

// Reads the view from the address into a shared TableState, builds the widgets from it, and then
// lets fill draw the rows. Handlers change the state and call fill, which corrects what no longer
// fits, draws, and writes the view back to the address.
void build_iteration_table(const ViewPtr& view) {
  ui::Page& page = view->page;
  const std::string base = project_href(view->project_id);
  auto state = std::make_shared<TableState>();
  TableView& v = state->view;
  // The view the address asks for; what it cannot mean is left at the default.
  if (const std::optional<SortOrder> order = sort_order_of(page.query("sort"))) {
    const std::string& key = order->key;
    const bool column =
        std::any_of(std::begin(kColumns), std::end(kColumns), [&](const Column& c) { return key == c.key; });
    // A measurement key is accepted here without checking that it exists; fill returns to the
    // default order if its column is not shown. The length test turns away a bare "m:".
    if (column || (key.starts_with(kMeasureSort) && key.size() > kMeasureSort.size())) {
      v.sort = key;
      v.descending = order->descending;
    }
  }
  v.text = page.query("q");
  v.status = page.query("status");
  v.decision = page.query("decision");
  v.model = page.query("model");
  v.compare = page.query("compare");
  v.measures = page.query("measures");
  // At most six digits are read, so stoul cannot overflow. "3" becomes page 2 and "0" becomes page
  // 0; a page past the end is brought back by fill.
  if (const std::string n = page.query("page");
      !n.empty() && n.size() < 7 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
    v.page = std::max<std::size_t>(std::stoul(n), 1) - 1;

  page.heading(i18n::trc("heading", "迭代"), 2, "text-lg font-semibold mt-4");
  auto& filter = page.input(i18n::tr("筛选（序号、假设、状态、决定、模型）"), v.text, "w-96").named("iteration_filter");
  auto& apply = page.button(i18n::tr("筛选")).named("apply_iteration_filter");
  filter.submits(apply).live();
  ui::Options statuses{{"", i18n::tr("全部")}};
  for (auto& o : code_options(Coded::HypothesisStatus, engine::HYPOTHESIS_STATUSES)) statuses.push_back(std::move(o));
  statuses.emplace_back(kNoResults, i18n::tr(kNoResults));
  auto& status = page.select(i18n::tr("假设状态"), statuses, std::nullopt, "w-64").named("iteration_status_filter");
  ui::Options decisions{{"", i18n::tr("全部")}};
  for (auto& o : code_options(Coded::Decision, kDecisions)) decisions.push_back(std::move(o));
  auto& decision =
      page.select(i18n::tr("决定"), std::move(decisions), std::nullopt, "w-64").named("iteration_decision_filter");
  auto& model = page.select(i18n::tr("模型"), with_all({}), "", "w-64").named("iteration_model_filter");
  auto& sort = page.select(i18n::tr("排序"), sort_options(), std::nullopt, "w-64").named("iteration_sort");
  // A value the select does not offer is dropped, or the rows would be filtered by something the
  // page does not show. The model filter is checked later, because its options come from the
  // receipts.
  for (auto [select, value] : {std::pair{&status, &v.status}, std::pair{&decision, &v.decision}}) {
    bool known = false;
    for (const auto& o : select->options()) known = known || o.first == *value;
    if (!known) value->clear();
    select->set_value(*value);
  }
  auto& measures =
      page.input(i18n::tr("测量列（名称以逗号分隔，* 为全部）"), v.measures, "w-96").named("measure_columns");
  auto& show_measures = page.button(i18n::tr("显示测量列")).named("show_measure_columns");
  measures.submits(show_measures);
  auto& measured = page.label("").named("measurement_names");
  auto& summary = page.status().named("history_summary");
  auto& table = page.table(i18n::tr("迭代（每页 50 次）"), headers(), {}, "page-wide").named("iterations");
  auto& previous = page.button(i18n::tr("上一页")).named("iterations_previous");
  auto& next = page.button(i18n::tr("下一页")).named("iterations_next");

  page.heading(i18n::tr("比较迭代"), 2, "text-lg font-semibold mt-4");
  auto& compare_input =
      page.input(i18n::tr("要比较的迭代（序号，以空格或逗号分隔）"), v.compare, "w-96").named("compare_iterations");
  auto& compare = page.button(i18n::tr("比较"));
  compare_input.submits(compare);
  auto& compare_status = page.status().named("compare_status");
  auto& compared =
      page.table(i18n::tr("迭代对比"), {i18n::tr("字段")}, {}, "whitespace-pre-line page-wide").named("comparison");

  // Shows the page of rows the view asks for. Kept by the view among its
  // refreshers, so it holds no share of the view.
  auto fill = [pv = view.get(), state, base, &table, &summary, &previous, &next, &page, &measured, &sort] {
    const engine::ProjectOutline& p = pv->shown;
    TableView& view_of = state->view;
    const std::vector<std::string> columns = measure_columns(view_of.measures, pv->measurements);
    // A measurement sorts the rows while its column is shown.
    ui::Options sorts = sort_options(columns);
    // Has to come before select_rows, which would otherwise sort by a value no column shows.
    if (view_of.sort.starts_with(kMeasureSort) &&
        std::find(columns.begin(), columns.end(), view_of.sort.substr(kMeasureSort.size())) == columns.end()) {
      view_of.sort = "index";
      view_of.descending = true;
    }
    if (sorts != sort.options()) sort.set_options(std::move(sorts));
    const std::string sorted = sort_value(view_of.sort, view_of.descending);
    // view_of.sort already holds this order, so the sort handler ignores a change event that
    // brings the same value.
    if (sort.value() != sorted) sort.set_value(sorted);
    const std::vector<std::size_t> rows = select_rows(p, *state, pv->measured);
    // Rounds up, and counts one page even without rows: 101 rows give (101 + 49) / 50 = 3. With at
    // least one page, pages - 1 below cannot wrap round.
    const std::size_t pages = std::max<std::size_t>(1, (rows.size() + kPageRows - 1) / kPageRows);
    // The one place where the page is held in range, whether it came from the address, from the
    // next button or from a filter that left fewer rows.
    view_of.page = std::min(view_of.page, pages - 1);
    std::vector<ui::Row> shown;
    const RowTexts texts;
    const std::size_t from = view_of.page * kPageRows;
    for (std::size_t k = from; k < std::min(rows.size(), from + kPageRows); ++k) {
      const std::size_t i = rows[k];
      ui::Row row = row_of(base, p.iterations[i], i, i < state->calls.size() ? &state->calls[i] : nullptr, texts);
      for (const std::string& name : columns) {
        std::string cell;
        // Without a matching measurement the cell is still added, empty, so that later columns
        // stay under their headers.
        if (i < pv->measured.size())
          for (const engine::Measurement* m : pv->measured[i])
            if (m->name == name) cell = measurement_text(*m);
        row.emplace_back(std::move(cell));
      }
      shown.push_back(std::move(row));
    }
    std::vector<std::string> headings = headers();
    // Same order as the cells of a row: the table's own columns, then the measurements.
    headings.insert(headings.end(), columns.begin(), columns.end());
    table.set_rows(std::move(headings), std::move(shown));
    const std::vector<std::string> names = pv->measurements.names();
    if (!pv->measurements_error.empty()) {
      measured.set_text(i18n::fill(i18n::tr("⚠️ 测量无法读取：{0}"), {pv->measurements_error}));
    } else if (names.empty()) {
      measured.set_text("");
    } else {
      const std::string separator = i18n::trc("list", "、");
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : separator) + n;
      measured.set_text(i18n::fill(i18n::tr("已记录的测量：{0}"), {list}));
    }
    const std::size_t all = p.iterations.size();
    const auto count = [](std::size_t n) { return i18n::count_text(static_cast<long long>(n)); };
    const auto many = static_cast<long>(all);
    if (all == 0) {
      summary.set_text(i18n::tr("还没有迭代。"));
    } else if (rows.empty()) {
      summary.set_text(i18n::fill(i18n::trn("共 {0} 次迭代，筛选出 {1} 次。", "共 {0} 次迭代，筛选出 {1} 次。", many),
                                  {count(all), "0"}));
    } else {
      const std::string page_of = count(view_of.page + 1);
      const std::string pages_of = count(pages);
      // Rows are counted from 1 for the reader: on the second page of 120 rows from is 50, which
      // reads 51 to 100.
      const std::string first = count(from + 1);
      const std::string last = count(std::min(rows.size(), from + kPageRows));
      summary.set_text(
          rows.size() == all
              ? i18n::fill(i18n::trn("共 {0} 次迭代；第 {1} / {2} 页（第 {3}–{4} 行）。",
                                     "共 {0} 次迭代；第 {1} / {2} 页（第 {3}–{4} 行）。", many),
                           {count(all), page_of, pages_of, first, last})
              : i18n::fill(i18n::trn("共 {0} 次迭代，筛选出 {1} 次；第 {2} / {3} 页（第 {4}–{5} 行）。",
                                     "共 {0} 次迭代，筛选出 {1} 次；第 {2} / {3} 页（第 {4}–{5} 行）。", many),
                           {count(all), count(rows.size()), page_of, pages_of, first, last}));
    }
    previous.set_hidden(view_of.page == 0);
    next.set_hidden(view_of.page + 1 >= pages);
    // Written on each fill, so loading the page again from its address brings back the same view.
    page.set_address(view_href(base, view_of, pv->charted));
  };
  // Rewrites the address without drawing the rows again, for a change outside the table such as
  // the chart chosen. It uses the plain pointer because the view itself keeps it.
  view->show_address = [pv = view.get(), state, base, &page] {
    page.set_address(view_href(base, state->view, pv->charted));
  };

  // The model calls: read when the page opens and after a run.
  view->on_show(kCalls | kIterations, [state, &model](const engine::ProjectOutline& p) {
    // Starts from blank facts, one for each iteration, so nothing is left over from a former
    // reading and an iteration without a receipt keeps an empty model.
    state->calls.assign(p.iterations.size(), CallFacts{});
    // The texts contain the model names, so they go out of date together with the calls.
    state->haystacks.clear();
    research::CallsLog log;
    try {
      log = research::read_calls(p.head.project_id);
    } catch (const std::exception&) {
      // Without its receipts the table still shows every iteration.
    }
    const std::vector<const research::Receipt*> receipts = research::receipts_of_iterations(log, p.iterations);
    std::vector<std::string> models;
    bool without = false;
    for (std::size_t i = 0; i < receipts.size(); ++i) {
      const research::Receipt* r = receipts[i];
      if (!r) {
        without = true;
        continue;
      }
      // The table files a call under the model that answered, and under the one asked for only
      // when the answer named none.
      state->calls[i].model = r->answered_model.value_or(r->model);
      if (r->usage) state->calls[i].tokens = r->usage->total_tokens;
      if (std::find(models.begin(), models.end(), state->calls[i].model) == models.end())
        models.push_back(state->calls[i].model);
    }
    std::sort(models.begin(), models.end());
    // Added after the sort, so this entry stands last whatever the models are called.
    if (without) models.emplace_back(kNoModel);
    ui::Options options = with_all(models);
    if (options != model.options()) model.set_options(std::move(options));
    bool known = false;
    for (const auto& o : model.options()) known = known || o.first == state->view.model;
    // A model from the address or an earlier choice that no receipt has now is dropped, before
    // fill can filter by it.
    if (!known) state->view.model.clear();
    if (model.value() != state->view.model) model.set_value(state->view.model);
  });
  // Registered after the refresher above, because fill uses the calls and the model filter that
  // one sets.
  view->on_show(kCalls | kIterations | kMeasurements, [fill](const engine::ProjectOutline&) { fill(); });

  show_measures.on_click([state, fill, &measures] {
    // The page is left as it is: columns do not change which rows are selected.
    state->view.measures = text::trim(measures.value());
    fill();
  });
  apply.on_click([state, fill, &filter] {
    state->view.text = text::trim(filter.value());
    // The old page number belonged to another selection, so a new filter starts from the first
    // page.
    state->view.page = 0;
    fill();
  });
  // Makes the change handler for one filter; the pointer to member tells it which field of the
  // view to write, so the three selects share this code.
  const auto on_select = [view, state, fill](std::string TableView::*field) {
    return [view, state, fill, field](const ui::Event& e) {
      // A change event that arrives during a refresh is dropped, so it can neither alter the view
      // nor start a fill inside it.
      if (view->refreshing) return;
      state->view.*field = e.value.value_or("");
      state->view.page = 0;
      fill();
    };
  };
  status.on_change(on_select(&TableView::status));
  decision.on_change(on_select(&TableView::decision));
  model.on_change(on_select(&TableView::model));
  sort.on_change([view, state, fill](const ui::Event& e) {
    const TableView& now = state->view;
    // Choosing the order already in use does nothing, so the reader is not sent back to the first
    // page.
    if (view->refreshing || !e.value || *e.value == sort_value(now.sort, now.descending)) return;
    const std::optional<SortOrder> order = sort_order_of(*e.value);
    if (!order) return;
    state->view.sort = order->key;
    state->view.descending = order->descending;
    state->view.page = 0;
    fill();
  });
  previous.on_click([state, fill] {
    // page is unsigned, so going below 0 would wrap to a huge number.
    if (state->view.page > 0) --state->view.page;
    fill();
  });
  next.on_click([state, fill] {
    // May go one past the end; fill brings it back to the last page.
    ++state->view.page;
    fill();
  });

  // Two or more iterations side by side: each stage's fields, one column each.
  auto show_compare = [pv = view.get(), state, fill, &compare_input, &compare_status, &compared](bool from_typing) {
    // True for the button, which reads the box; false for a refresh, which uses the comparison
    // kept in the view.
    const std::string typed = from_typing ? compare_input.value() : state->view.compare;
    std::vector<std::size_t> numbers;
    try {
      numbers = typed_numbers(typed, pv->shown.iterations.size());
    } catch (const Refused& e) {
      // Returns before the view is touched, so after a refused input the former comparison and its
      // address stay.
      compare_status.set_text(std::string("❌ ") + e.what());
      return;
    }
    state->view.compare = text::trim(typed);
    // Called here for the address, which now has to carry the comparison. A refresh does not need
    // it, since fill is registered as a refresher of its own.
    if (from_typing) fill();
    if (numbers.empty()) {
      compared.set_rows({i18n::tr("字段")}, {});
      compare_status.set_text("");
      return;
    }
    std::vector<std::size_t> positions;
    positions.reserve(numbers.size());
    // Typed numbers count from 1, stored positions from 0.
    for (std::size_t n : numbers) positions.push_back(n - 1);
    std::vector<json::Value> its;
    try {
      // Reads just the chosen iterations in full, because the outline the table works from does
      // not hold their stage fields.
      its = engine::read_iterations(pv->project_id, positions);
    } catch (const std::exception& e) {
      compare_status.set_text(std::string("❌ ") + e.what());
      return;
    }
    std::vector<std::string> columns{i18n::tr("字段")};
    for (const json::Value& it : its) columns.push_back(index_text(it));
    std::vector<ui::Row> rows;
    // Adds one row with a cell for each iteration compared, and leaves the row out when all its
    // cells are empty, so unused fields do not fill the table.
    const auto add = [&](const std::string& label, const auto& value_of) {
      ui::Row row{label};
      bool any = false;
      for (const json::Value& it : its) {
        row.emplace_back(value_of(it));
        any = any || !row.back().text.empty();
      }
      if (any) rows.push_back(std::move(row));
    };
    add(i18n::tr("时间 timestamp"),
        [](const json::Value& it) { return time_cell(display_text(member(it, "timestamp"))); });
    // Takes fields and labels from the same list as the iteration's own page, so a field added
    // there appears in both.
    for (const StageFields& stage : stage_fields())
      for (const FieldLabel& f : stage.fields)
        add(i18n::tr(f.label),
            [&](const json::Value& it) { return ui::Cell(field_text(f.key, stage_member(it, stage.key, f.key))); });
    add(i18n::tr("决定 decision"),
        [](const json::Value& it) { return ui::Cell(field_text("decision", member(it, "decision"))); });
    compared.set_rows(std::move(columns), std::move(rows));
    const auto n = static_cast<long>(numbers.size());
    compare_status.set_text(
        i18n::fill(i18n::trn("已比较 {0} 次迭代。", "已比较 {0} 次迭代。", n), {i18n::count_text(n)}));
  };
  compare.on_click([show_compare] { show_compare(true); });
  view->on_show(kIterations, [show_compare, state](const engine::ProjectOutline&) {
    // Draws a comparison given in the address when the page opens, and draws it again when the
    // iterations change.
    if (!state->view.compare.empty()) show_compare(false);
  });
}

}  // namespace kestrova::desktop::console
