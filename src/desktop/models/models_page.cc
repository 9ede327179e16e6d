#include "desktop/models/models_page.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/project.h"
#include "research/scorecard.h"

namespace kestrova::desktop {

namespace {

// The page's texts.
constexpr const char* kTitle = "模型 — Kestrova";
constexpr const char* kHeading = "模型";
constexpr const char* kIntro =
    "每个模型在数据文件夹的全部项目（或下面选定的项目）里做了什么，按实验室后来记录的结果评判。"
    "一切都由本机的文件算出，不向任何地方发送数据。";
constexpr const char* kProjectsBox = "只看这些项目（项目 ID，以空格或逗号分隔；留空为全部项目）";
constexpr const char* kShow = "计算记分卡";
constexpr const char* kTable = "各模型记分卡";
constexpr const char* kBrierChart = "Brier 分数（越低越好）";
constexpr const char* kRatingChart = "研究者的平均评分（1–5）";
constexpr const char* kUnstructuredChart = "没有结构化回答的比例";
constexpr const char* kNoModels = "这些项目里还没有模型调用的收据。";
constexpr const char* kBrierNote =
    "Brier 分数：对每个结果记录为 supported 或 refuted 的迭代，p 为结果所述假设成立的概率（supported 取其置信度，"
    "refuted 取 1 减置信度），o 在 supported 时为 1、refuted 时为 0；分数为 (p − o)² 的平均，inconclusive "
    "和尚未记录结果"
    "的迭代不计入。n 为计入的迭代数；95% 区间为平方误差均值的正态近似：均值 ± 1.96 × s ⁄ √n（s 为样本标准差，"
    "n 不足 2 时不给区间），截在 0 到 1 之间。置信度是研究者对所记结论的把握，所以分数越低，说明该模型的假设被实验"
    "越明确地判定。";
const std::vector<std::string> kHeader = {
    "模型",         "服务",          "调用",         "回答",        "迭代",
    "supported",    "refuted",       "inconclusive", "待记录结果",  "Brier（n，95% 区间）",
    "评分（次数）", "tokens / 迭代", "费用 / 迭代",  "用时 / 迭代", "无结构化回答"};

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string brier_text(const std::optional<research::BrierScore>& b) {
  if (!b) return "—";
  std::string out = fixed(b->score, 3) + "（n " + std::to_string(b->n);
  if (b->low) out += "，" + fixed(*b->low, 3) + "–" + fixed(*b->high, 3);
  return out + "）";
}

std::string per_text(const std::optional<double>& v, int digits, const char* unit = "") {
  return v ? fixed(*v, digits) + unit : "—";
}

// The ids typed or kept in the address: separated by white space or commas.
std::vector<std::string> project_ids(const std::string& typed) {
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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string q;
  for (const std::string& id : ids) {
    if (!q.empty()) q += '+';
    for (unsigned char c : id) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.' || c == '~';
      if (plain) {
        q += static_cast<char>(c);
      } else {
        q += '%';
        q += kHex[c >> 4];
        q += kHex[c & 15];
      }
    }
  }
  return q;
}

std::string model_label(const research::ModelScore& m) { return m.model + " · " + m.service; }

}  // namespace

void models_page(ui::Page& page) {
  page.set_title(kTitle);
  page.heading(kHeading, 1, "text-2xl font-bold");
  page.label(kIntro);
  auto& projects = page.input(kProjectsBox, joined(project_ids(page.query("projects"))), "w-96").named("projects");
  auto& show = page.button(kShow).named("show_scorecard");
  projects.submits(show);
  auto& summary = page.status().named("scorecard_summary");
  auto& table = page.table(kTable, kHeader).named("scorecard");
  auto& brier = page.chart(kBrierChart, ui::ChartKind::Bar).axes("模型", "Brier").named("brier_chart");
  auto& ratings = page.chart(kRatingChart, ui::ChartKind::Bar).axes("模型", "评分").named("rating_chart");
  auto& unstructured =
      page.chart(kUnstructuredChart, ui::ChartKind::Bar).axes("模型", "比例").named("unstructured_chart");
  page.label(kBrierNote).named("brier_note");

  const auto fill = [&page, &projects, &summary, &table, &brier, &ratings, &unstructured] {
    const std::vector<std::string> ids = project_ids(projects.value());
    page.set_address(ids.empty() ? std::string("/models") : "/models?projects=" + query_value(ids));
    research::Scorecard card;
    try {
      card = research::scorecard(ids);
    } catch (const engine::ProjectNotFoundError& e) {
      summary.set_text(std::string("❌ 没有这个项目：") + e.what());
      return;
    } catch (const std::exception& e) {
      summary.set_text(std::string("❌ ") + e.what());
      return;
    }
    std::vector<ui::Row> rows;
    std::vector<ui::ChartPoint> brier_points, rating_points, unstructured_points;
    for (const research::ModelScore& m : card.models) {
      const std::optional<double> share = m.unstructured_share();
      rows.push_back({m.model, m.service, std::to_string(m.calls), std::to_string(m.answers),
                      std::to_string(m.iterations), std::to_string(m.supported), std::to_string(m.refuted),
                      std::to_string(m.inconclusive), std::to_string(m.pending), brier_text(m.brier),
                      m.mean_rating ? fixed(*m.mean_rating, 1) + "（" + std::to_string(m.ratings) + "）" : "—",
                      per_text(m.per_iteration(static_cast<double>(m.tokens)), 0),
                      m.cost ? per_text(m.per_iteration(*m.cost), 6) : "—",
                      per_text(m.per_iteration(static_cast<double>(m.model_ms) / 1000.0), 1, " s"),
                      share ? ui::Cell::with_bar(
                                  *share, fixed(*share * 100, 0) + "%（共 " + std::to_string(m.answers) + " 个回答）")
                            : ui::Cell("—")});
      const std::string label = model_label(m);
      brier_points.push_back({label, m.brier ? m.brier->score : 0, !m.brier});
      rating_points.push_back({label, m.mean_rating.value_or(0), !m.mean_rating});
      unstructured_points.push_back({label, share.value_or(0), !share});
    }
    table.set_rows(std::move(rows));
    brier.set_points(std::move(brier_points));
    ratings.set_points(std::move(rating_points));
    unstructured.set_points(std::move(unstructured_points));
    std::string text = card.models.empty() ? std::string(kNoModels) + "\n" : std::string();
    text += "共 " + std::to_string(card.projects) + " 个项目、" + std::to_string(card.iterations) + " 次迭代，其中 " +
            std::to_string(card.iterations_without_model) + " 次不是由模型填写的（没有模型调用的收据，或为占位迭代）。";
    for (const auto& [id, why] : card.unreadable) text += "\n⚠️ 项目 " + id + " 无法读取，未计入：" + why;
    summary.set_text(text);
  };
  show.on_click(fill);
  fill();
}

}  // namespace kestrova::desktop
