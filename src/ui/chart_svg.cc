// Charts drawn on the server as inline SVG: no script, no style attribute
// (the page's Content-Security-Policy allows neither), every text escaped.
// Beside the drawing, a description and a data table tell the same numbers
// to assistive technology.
#include <algorithm>
#include <cmath>
#include <string>

#include "ui/internal.h"

namespace kestrova::ui::detail {

namespace {

// The drawing's coordinate system and its plot area. The space left of the
// plot holds the y axis's numbers and, beside them, its rotated title, also
// in the larger text a narrow screen gets (rich.css).
constexpr double kWidth = 560, kHeight = 260;
constexpr double kLeft = 72, kRight = 544, kTop = 16, kBottom = 208;
// At most this many labels on the x axis; the others are left out.
constexpr std::size_t kMaxXLabels = 8;
// The y axis has at most this many marks (round steps give five to nine).
constexpr int kMaxYMarks = 12;
// Below this, a quarter of the values' span is too narrow to mark: far above
// the subnormal numbers, whose logarithms and quotients are not to be trusted.
constexpr double kNarrowestQuarter = 1e-290;
// Up to this many points, each dot carries its label and value, shown when
// the pointer rests on it; beyond, the line alone is drawn.
constexpr std::size_t kMaxDots = 200;

// What the drawing is made of, from a chart widget or a chart's data alike.
struct ChartView {
  const std::string& title;
  ChartKind kind;
  const std::vector<ChartPoint>& points;
  const std::string& x_title;
  const std::string& y_title;
};

ChartView view_of(const Chart& c) { return {c.title(), c.chart_kind(), c.points(), c.x_title(), c.y_title()}; }
ChartView view_of(const ChartData& c) { return {c.title, c.kind, c.points, c.x_title, c.y_title}; }

std::string num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

// A round step (1, 2 or 5 times a power of ten) near quarter, which is
// positive, finite and not subnormal.
double nice_step(double quarter) {
  const double power = std::pow(10.0, std::floor(std::log10(quarter)));
  const double f = quarter / power;
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * power;
}

// The y axis from lo to hi (lo < hi, both finite), marked every step.
struct Scale {
  double lo = 0, hi = 1, step = 0.25;
  // Halves are taken first: hi - lo may exceed the largest double.
  double y(double v) const { return kBottom - (v / 2 - lo / 2) / (hi / 2 - lo / 2) * (kBottom - kTop); }
};

// Any finite values, from the smallest subnormal to the largest double, give
// a scale that holds them and zero with a few round marks.
Scale scale_for(const std::vector<ChartPoint>& points) {
  double lo = 0, hi = 0;
  for (const ChartPoint& p : points) {
    if (p.gap) continue;
    lo = std::min(lo, p.value);
    hi = std::max(hi, p.value);
  }
  // A quarter of the span, quartered first so that it cannot overflow; a span
  // too narrow to divide (every value zero, or next to it) becomes 0 to 1.
  double quarter = hi / 4 - lo / 4;
  if (quarter < kNarrowestQuarter) {
    hi = lo + 1;
    quarter = hi / 4 - lo / 4;
  }
  Scale s;
  s.step = nice_step(quarter);
  s.lo = std::floor(lo / s.step) * s.step;
  s.hi = std::ceil(hi / s.step) * s.step;
  // Rounded out past the largest double: the values' own ends instead.
  if (!std::isfinite(s.lo)) s.lo = lo;
  if (!std::isfinite(s.hi)) s.hi = hi;
  return s;
}

std::string describe(const ChartView& c, bool zh) {
  const auto& points = c.points;
  std::string kind = c.kind == ChartKind::Line ? (zh ? "折线图" : "Line chart") : (zh ? "柱状图" : "Bar chart");
  if (points.empty()) return kind + (zh ? "，无数据。" : " without data.");
  const ChartPoint* lo = nullptr;
  const ChartPoint* hi = nullptr;
  std::size_t gaps = 0;
  for (const ChartPoint& p : points) {
    if (p.gap) {
      ++gaps;
      continue;
    }
    if (!lo || p.value < lo->value) lo = &p;
    if (!hi || p.value > hi->value) hi = &p;
  }
  std::string n = std::to_string(points.size());
  std::string out;
  if (zh) {
    out = kind + "，共 " + n + " 个点，从「" + points.front().label + "」到「" + points.back().label + "」";
    if (gaps > 0) out += "，其中 " + std::to_string(gaps) + " 个无值";
    if (lo) {
      out += "；最小值 " + format_number(lo->value) + "（" + lo->label + "），最大值 " + format_number(hi->value) +
             "（" + hi->label + "）";
    }
    out += "。";
    if (!c.x_title.empty() || !c.y_title.empty()) out += "横轴：" + c.x_title + "，纵轴：" + c.y_title + "。";
  } else {
    out = kind + " of " + n + " points, from \"" + points.front().label + "\" to \"" + points.back().label + "\"";
    if (gaps > 0) out += ", " + std::to_string(gaps) + " without a value";
    if (lo) {
      out += "; lowest " + format_number(lo->value) + " (" + lo->label + "), highest " + format_number(hi->value) +
             " (" + hi->label + ")";
    }
    out += ".";
    if (!c.x_title.empty() || !c.y_title.empty()) out += " Across: " + c.x_title + "; up: " + c.y_title + ".";
  }
  return out;
}

std::string text_at(double x, double y, const char* anchor, const std::string& text, const std::string& extra = {}) {
  return "<text class=\"ui-chart-text\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\"" +
         extra + ">" + html_escape(text) + "</text>";
}

std::string line(double x1, double y1, double x2, double y2, const char* cls) {
  return "<line class=\"" + std::string(cls) + "\" x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) +
         "\" y2=\"" + num(y2) + "\"/>";
}

// The drawing; a dot's tooltip names its label and value in the page's
// language ("#3：0.8", "#3: 0.8").
std::string drawing(const ChartView& c, bool zh) {
  const auto& points = c.points;
  const Scale s = scale_for(points);
  std::string out;
  // Grid lines and the numbers of the y axis.
  for (int i = 0; i < kMaxYMarks; ++i) {
    const double v = s.lo + i * s.step;
    if (!std::isfinite(v) || v > s.hi + s.step / 2) break;
    double y = s.y(v);
    out += line(kLeft, y, kRight, y, "ui-chart-grid");
    out += text_at(kLeft - 8, y + 4, "end", format_number(std::abs(v) < s.step / 1e6 ? 0 : v));
  }
  const double zero = s.y(std::clamp(0.0, s.lo, s.hi));
  out += line(kLeft, kTop, kLeft, kBottom, "ui-chart-axis");
  out += line(kLeft, zero, kRight, zero, "ui-chart-axis");
  // The points, each in the middle of its band.
  const std::size_t n = points.size();
  const double band = n ? (kRight - kLeft) / static_cast<double>(n) : 0;
  auto x_of = [&](std::size_t i) { return kLeft + band * (static_cast<double>(i) + 0.5); };
  if (c.kind == ChartKind::Bar) {
    for (std::size_t i = 0; i < n; ++i) {
      if (points[i].gap) continue;
      double y = s.y(points[i].value);
      double top = std::min(y, zero), height = std::max(std::abs(zero - y), 1.0);
      out += "<rect class=\"ui-chart-bar\" x=\"" + num(x_of(i) - band * 0.3) + "\" y=\"" + num(top) + "\" width=\"" +
             num(band * 0.6) + "\" height=\"" + num(height) + "\"/>";
    }
  } else if (n > 0) {
    // The line breaks at a gap: each run of values is a piece of its own.
    std::string d;
    bool pen = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (points[i].gap) {
        pen = false;
        continue;
      }
      d += (d.empty() ? "" : " ") + std::string(pen ? "L" : "M") + num(x_of(i)) + " " + num(s.y(points[i].value));
      pen = true;
    }
    if (!d.empty()) out += "<path class=\"ui-chart-line\" d=\"" + d + "\"/>";
    std::size_t shown = 0;
    for (const ChartPoint& p : points) shown += p.gap ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
      if (points[i].gap) continue;
      // A lone value between gaps has no line: its dot stands for it.
      const bool lone = (i == 0 || points[i - 1].gap) && (i + 1 == n || points[i + 1].gap);
      if (shown > kMaxDots && !lone) continue;
      out += "<circle class=\"ui-chart-dot\" cx=\"" + num(x_of(i)) + "\" cy=\"" + num(s.y(points[i].value)) +
             "\" r=\"3\"><title>" + html_escape(points[i].label) + (zh ? "：" : ": ") + format_number(points[i].value) +
             "</title></circle>";
    }
  }
  // The labels of the x axis: every k-th, so that they do not run together,
  // and always the last, so that the axis ends where the sequence does.
  const std::size_t every = n < 2 ? 1 : std::max<std::size_t>(1, (n - 1 + kMaxXLabels - 2) / (kMaxXLabels - 1));
  for (std::size_t i = 0; i < n; i += every) {
    if (i + 1 < n && n - 1 - i < (every + 1) / 2) break;  // too close to the last one
    if (i + 1 < n) out += text_at(x_of(i), kBottom + 18, "middle", points[i].label);
  }
  if (n > 0) out += text_at(x_of(n - 1), kBottom + 18, "middle", points[n - 1].label);
  if (!c.x_title.empty()) out += text_at((kLeft + kRight) / 2, kHeight - 12, "middle", c.x_title);
  if (!c.y_title.empty()) {
    out += text_at(-(kTop + kBottom) / 2, 13, "middle", c.y_title, " transform=\"rotate(-90)\"");
  }
  return out;
}

std::string data_table(const Chart& c, bool zh) {
  std::string out = "<table class=\"ui-sr-only\"><caption>" + html_escape(c.title()) + "</caption><thead><tr>";
  out += "<th scope=\"col\">" + html_escape(c.x_title().empty() ? (zh ? "项" : "Item") : c.x_title()) + "</th>";
  out += "<th scope=\"col\">" + html_escape(c.y_title().empty() ? (zh ? "值" : "Value") : c.y_title()) + "</th>";
  out += "</tr></thead><tbody>";
  for (const ChartPoint& p : c.points()) {
    out += "<tr><td>" + html_escape(p.label) + "</td><td>" +
           (p.gap ? std::string(zh ? "无值" : "no value") : format_number(p.value)) + "</td></tr>";
  }
  out += "</tbody></table>";
  return out;
}

}  // namespace

std::string render_chart(const Chart& chart, const std::string& lang) {
  const bool zh = is_chinese(lang);
  const Chart& c = chart;
  const std::string& id = c.id();
  std::string out = "<figure id=\"" + id + "\" class=\"ui-chart";
  if (!c.classes().empty()) out += " " + html_escape(c.classes());
  out += "\"";
  if (!c.name().empty()) out += " data-name=\"" + html_escape(c.name()) + "\"";
  out += ">";
  if (!c.title().empty()) out += "<figcaption>" + html_escape(c.title()) + "</figcaption>";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
         "\" role=\"img\" aria-labelledby=\"" + id + "-t " + id + "-d\"><title id=\"" + id + "-t\">" +
         html_escape(c.title()) + "</title><desc id=\"" + id + "-d\">" + html_escape(describe(view_of(c), zh)) +
         "</desc>";
  out += drawing(view_of(c), zh);
  out += "</svg>";
  out += data_table(c, zh);
  out += "</figure>";
  return out;
}

}  // namespace kestrova::ui::detail

namespace kestrova::ui {

std::string chart_svg_document(const ChartData& chart, const std::string& lang) {
  using detail::html_escape;
  for (const ChartPoint& p : chart.points)
    if (!p.gap && !std::isfinite(p.value))
      throw Error("chart \"" + chart.title + "\": the value of \"" + p.label + "\" is no number");
  const detail::ChartView c = detail::view_of(chart);
  // The page's light look, written into the file.
  static constexpr const char* kStyle =
      ".ui-chart-grid{stroke:#e2e8f0;stroke-width:1}.ui-chart-axis{stroke:#64748b;stroke-width:1}"
      ".ui-chart-text{fill:#475569;font-size:12px;font-family:system-ui,sans-serif}"
      ".ui-chart-line{fill:none;stroke:#2563eb;stroke-width:2;stroke-linejoin:round}"
      ".ui-chart-dot,.ui-chart-bar{fill:#2563eb}";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + detail::num(detail::kWidth) + "\" height=\"" +
         detail::num(detail::kHeight) + "\" viewBox=\"0 0 " + detail::num(detail::kWidth) + " " +
         detail::num(detail::kHeight) + "\" role=\"img\">";
  out += "<title>" + html_escape(chart.title) + "</title><desc>" +
         html_escape(detail::describe(c, detail::is_chinese(lang))) + "</desc>";
  out += "<style>" + std::string(kStyle) + "</style>";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>";
  out += detail::drawing(c, detail::is_chinese(lang));
  out += "</svg>\n";
  return out;
}

}  // namespace kestrova::ui
