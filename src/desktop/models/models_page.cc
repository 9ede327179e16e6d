/*
 * Builds one visit of the scorecard page in two stages: empty widgets are laid out first, then one
 * closure fills them. The closure reads the project box, writes the chosen ids into the address,
 * computes the scorecard and turns each model into a table row and a point in each of three
 * charts. It runs once while the page is built and again on a click of the button, so both take
 * the same path. The box starts from the address and the address is rewritten from the box, which
 * keeps a reload on the same set. When the computation fails, only the summary line changes.
 */
#include "desktop/models/models_page.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/project.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "research/scorecard.h"
#include "ui/address.h"

namespace kestrova::desktop {

namespace {

// The page's texts, the catalogue's: translated where shown.
constexpr const char* kTitle = i18n::mark("模型 — Kestrova");
// Marked with the context "heading", so it has to be looked up with trc and that same context, as
// models_page does.
constexpr const char* kHeading = i18n::markc("heading", "模型");
constexpr const char* kIntro = i18n::mark(
    "每个模型在数据文件夹的全部项目（或下面选定的项目）里做了什么，按实验室后来记录的结果评判。"
    "一切都由本机的文件算出，不向任何地方发送数据。");
constexpr const char* kProjectsBox = i18n::mark("只看这些项目（项目 ID，以空格或逗号分隔；留空为全部项目）");
constexpr const char* kShow = i18n::mark("计算记分卡");
constexpr const char* kTable = i18n::mark("各模型记分卡");
constexpr const char* kBrierChart = i18n::mark("Brier 分数（越低越好）");
constexpr const char* kRatingChart = i18n::mark("研究者的平均评分（1–5）");
constexpr const char* kUnstructuredChart = i18n::mark("没有结构化回答的比例");
constexpr const char* kNoModels = i18n::mark("这些项目里还没有模型调用的收据。");
// By this text, a supported iteration with confidence 0.8 has p = 0.8 and o = 1, and a refuted one
// with confidence 0.8 has p = 0.2 and o = 0; both add 0.04 to the mean.
constexpr const char* kBrierNote = i18n::mark(
    "Brier 分数：对每个结果记录为 supported 或 refuted 的迭代，p 为结果所述假设成立的概率（supported 取其置信度，"
    "refuted 取 1 减置信度），o 在 supported 时为 1、refuted 时为 0；分数为 (p − o)² 的平均，inconclusive "
    "和尚未记录结果"
    "的迭代不计入。n 为计入的迭代数；95% 区间为平方误差均值的正态近似：均值 ± 1.96 × s ⁄ √n（s 为样本标准差，"
    "n 不足 2 时不给区间），截在 0 到 1 之间。置信度是研究者对所记结论的把握，所以分数越低，说明该模型的假设被实验"
    "越明确地判定。");
// The columns; the three hypothesis statuses by their names (header()).
constexpr const char* kHeader[] = {i18n::mark("模型"),
                                   i18n::mark("服务"),
                                   i18n::mark("调用"),
                                   i18n::mark("回答"),
                                   i18n::mark("迭代"),
                                   "supported",
                                   "refuted",
                                   "inconclusive",
                                   i18n::mark("待记录结果"),
                                   i18n::mark("Brier（n，95% 区间）"),
                                   i18n::mark("评分（次数）"),
                                   i18n::mark("tokens / 迭代"),
                                   i18n::mark("费用 / 迭代"),
                                   i18n::mark("用时 / 迭代"),
                                   i18n::mark("无结构化回答")};

// Entries 4 to 7 are looked up again with a context, because the bare word has another meaning
// elsewhere or is only a status name. The indexes follow the order of kHeader, so a column added
// before them moves them too.
std::vector<std::string> header() {
  std::vector<std::string> out;
  for (const char* h : kHeader) out.push_back(i18n::tr(h));
  out[4] = i18n::trc("column", "迭代");  // a count, "Iterations"
  out[5] = i18n::trc("hypothesis status", "支持");
  out[6] = i18n::trc("hypothesis status", "反驳");
  out[7] = i18n::trc("hypothesis status", "无定论");
  return out;
}

std::string fixed(double v, int digits) { return i18n::decimal_text(v, digits); }

// Brings counters of different integer types to the one type that count_text is given.
template <typename N>
std::string count(N n) {
  return i18n::count_text(static_cast<long long>(n));
}

// Gives a dash without a score, the score with n when there is no interval, and otherwise all four
// numbers. Only low is tested before high is read, so the two bounds must be set together.
std::string brier_text(const std::optional<research::BrierScore>& b) {
  if (!b) return "—";
  if (!b->low) return i18n::fill(i18n::tr("{0}（n {1}）"), {fixed(b->score, 3), count(b->n)});
  return i18n::fill(i18n::tr("{0}（n {1}，{2}–{3}）"),
                    {fixed(b->score, 3), count(b->n), fixed(*b->low, 3), fixed(*b->high, 3)});
}

// The unit is added only to a present value; a missing one is a bare dash.
std::string per_text(const std::optional<double>& v, int digits, const char* unit = "") {
  return v ? fixed(*v, digits) + unit : "—";
}

// The ids typed or kept in the address: separated by white space or commas.
std::vector<std::string> project_ids(const std::string& typed) {
  // Commas become spaces in a copy, so one split serves both separators: "a,b c" is split as "a b
  // c".
  std::string spaced = typed;
  for (char& c : spaced)
    if (c == ',') c = ' ';
  return text::words(spaced);
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : " ") + id;
  return out;
}

// The ids as the address keeps them: each percent-encoded, "+" between them.
std::string query_value(const std::vector<std::string>& ids) {
  // Two ids p1 and p2 give "p1+p2". project_ids splits on white space and commas but not on "+",
  // so reading the value back relies on the query being decoded with "+" as a space.
  std::string q;
  for (const std::string& id : ids) {
    if (!q.empty()) q += '+';
    ui::percent_encode(q, id);
  }
  return q;
}

// The service is part of the label so that one model name served by two services gives two
// distinguishable bars.
std::string model_label(const research::ModelScore& m) { return m.model + " · " + m.service; }

}  // namespace

void models_page(ui::Page& page) {
  page.set_title(i18n::tr(kTitle));
  page.heading(i18n::trc("heading", kHeading), 1, "text-2xl font-bold");
  page.label(i18n::tr(kIntro));
  // The query goes through project_ids and joined, so the box shows the ids with single spaces
  // however the address separated them. It must be filled before the first run of fill, which
  // reads the box and not the address.
  auto& projects =
      page.input(i18n::tr(kProjectsBox), joined(project_ids(page.query("projects"))), "w-96").named("projects");
  auto& show = page.button(i18n::tr(kShow)).named("show_scorecard");
  projects.submits(show);
  auto& summary = page.status().named("scorecard_summary");
  auto& table = page.table(i18n::tr(kTable), header(), {}, "page-wide cells-one-line").named("scorecard");
  const std::string model_axis = i18n::tr("模型");
  auto& brier = page.chart(i18n::tr(kBrierChart), ui::ChartKind::Bar).axes(model_axis, "Brier").named("brier_chart");
  auto& ratings =
      page.chart(i18n::tr(kRatingChart), ui::ChartKind::Bar).axes(model_axis, i18n::tr("评分")).named("rating_chart");
  auto& unstructured = page.chart(i18n::tr(kUnstructuredChart), ui::ChartKind::Bar)
                           .axes(model_axis, i18n::tr("比例"))
                           .named("unstructured_chart");
  page.label(i18n::tr(kBrierNote)).named("brier_note");

  // The closure outlives this function as the click handler. Its captures are references to the
  // page and to widgets the page handed out, not to locals; a local such as model_axis must not be
  // captured this way.
  const auto fill = [&page, &projects, &summary, &table, &brier, &ratings, &unstructured] {
    const std::vector<std::string> ids = project_ids(projects.value());
    // Set before the scorecard is computed, so the address also keeps a set that turns out to name
    // an unknown project. An empty box gives the plain address.
    page.set_address(ids.empty() ? std::string("/models") : "/models?projects=" + query_value(ids));
    research::Scorecard card;
    try {
      card = research::scorecard(ids);
    } catch (const engine::ProjectNotFoundError& e) {
      // Returning here leaves the table and charts as the previous run filled them, or empty on
      // the first run.
      summary.set_text(i18n::fill(i18n::tr("❌ 没有这个项目：{0}"), {e.what()}));
      return;
    } catch (const std::exception& e) {
      summary.set_text(std::string("❌ ") + e.what());
      return;
    }
    std::vector<ui::Row> rows;
    std::vector<ui::ChartPoint> brier_points, rating_points, unstructured_points;
    const std::string rated = i18n::tr("{0}（{1}）");
    for (const research::ModelScore& m : card.models) {
      const std::optional<double> share = m.unstructured_share();
      const auto answers = static_cast<long>(m.answers);
      // The cells follow the order of kHeader, fifteen in each row. An average that cannot be
      // given is a dash, and cost is tested first because it can itself be absent. Milliseconds
      // become seconds before the division: 90000 goes in as 90.0. The share is a fraction for the
      // bar and a percentage in the text, so 0.25 reads as 25%.
      rows.push_back({m.model, m.service, count(m.calls), count(m.answers), count(m.iterations), count(m.supported),
                      count(m.refuted), count(m.inconclusive), count(m.pending), brier_text(m.brier),
                      m.mean_rating ? i18n::fill(rated, {fixed(*m.mean_rating, 1), count(m.ratings)}) : "—",
                      per_text(m.per_iteration(static_cast<double>(m.tokens)), 0),
                      m.cost ? per_text(m.per_iteration(*m.cost), 6) : "—",
                      per_text(m.per_iteration(static_cast<double>(m.model_ms) / 1000.0), 1, " s"),
                      share ? ui::Cell::with_bar(*share, i18n::fill(i18n::trn("{0}%（共 {1} 个回答）",
                                                                              "{0}%（共 {1} 个回答）", answers),
                                                                    {fixed(*share * 100, 0), count(m.answers)}))
                            : ui::Cell("—")});
      const std::string label = model_label(m);
      // A missing value is sent as 0 with the last field true, so that it can be told from a real
      // 0, which would be the best Brier score. Each model gets a point in all three charts,
      // keeping their order alike.
      brier_points.push_back({label, m.brier ? m.brier->score : 0, !m.brier});
      rating_points.push_back({label, m.mean_rating.value_or(0), !m.mean_rating});
      unstructured_points.push_back({label, share.value_or(0), !share});
    }
    table.set_rows(std::move(rows));
    brier.set_points(std::move(brier_points));
    ratings.set_points(std::move(rating_points));
    unstructured.set_points(std::move(unstructured_points));
    // The note about missing models comes before the totals and does not replace them, since
    // projects and iterations are still counted.
    std::string text = card.models.empty() ? i18n::tr(kNoModels) + "\n" : std::string();
    text += i18n::fill(
        i18n::trn("共 {0} 个项目、{1} 次迭代，其中 {2} 次不是由模型填写的（没有模型调用的收据，或为占位迭代）。",
                  "共 {0} 个项目、{1} 次迭代，其中 {2} 次不是由模型填写的（没有模型调用的收据，或为占位迭代）。",
                  static_cast<long>(card.projects)),
        {count(card.projects), count(card.iterations), count(card.iterations_without_model)});
    const std::string unreadable = i18n::tr("\n⚠️ 项目 {0} 无法读取，未计入：{1}");
    // An unreadable project does not stop the scorecard; each one adds its own line with the
    // reason.
    for (const auto& [id, why] : card.unreadable) text += i18n::fill(unreadable, {id, why});
    summary.set_text(text);
  };
  show.on_click(fill);
  fill();
}

}  // namespace kestrova::desktop
