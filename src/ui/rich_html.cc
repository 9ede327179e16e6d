// The markup of links, tables and progress bars, the navigation bar and the
// "not found" page. Every text goes through html_escape.
#include <cmath>
#include <cstdio>
#include <string>

#include "ui/internal.h"

namespace kestrova::ui::detail {

const char* const kRichStyle = R"CSS(
@media (prefers-color-scheme: dark) {
  .ui-select {
    background-image: url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='12' height='8' viewBox='0 0 12 8'%3E%3Cpath d='M1 1.5l5 5 5-5' fill='none' stroke='%2394a3b8' stroke-width='1.6'/%3E%3C/svg%3E");
  }
}
.ui-nav {
  max-width: 42rem; margin: 1rem auto -1rem; padding: 0 0.5rem;
  display: flex; flex-wrap: wrap; gap: 0.25rem 1.25rem; font-size: 0.9375rem;
}
.ui-nav a { color: var(--accent); text-decoration: none; padding: 0.25rem 0; border-bottom: 2px solid transparent; }
.ui-nav a:hover { border-bottom-color: var(--accent); }
.ui-nav a[aria-current="page"] { color: var(--ink); font-weight: 600; border-bottom-color: var(--ink); }
.ui-link { color: var(--accent); text-decoration: underline; text-underline-offset: 0.15em; overflow-wrap: anywhere; }
.ui-link:hover { color: var(--accent-hover); }
.ui-link:focus-visible, .ui-nav a:focus-visible, .ui-table a:focus-visible {
  outline: 2px solid var(--accent); outline-offset: 2px; border-radius: 2px;
}
.ui-table { border-collapse: collapse; max-width: 100%; font-size: 0.9375rem; }
.ui-table caption { text-align: left; font-weight: 600; padding-bottom: 0.375rem; }
.ui-table th, .ui-table td {
  text-align: left; padding: 0.4rem 0.75rem; border-bottom: 1px solid var(--soft); overflow-wrap: anywhere;
}
.ui-table th { color: var(--muted); font-weight: 600; border-bottom-color: var(--line); }
.ui-table a { color: var(--accent); }
.ui-progress-row { display: flex; align-items: center; gap: 0.75rem; }
.ui-progress-bar {
  flex: 1; min-width: 10rem; height: 0.75rem; appearance: none; -webkit-appearance: none;
  border: 1px solid var(--line); border-radius: 0.375rem; background: var(--card); overflow: hidden;
}
.ui-progress-bar::-webkit-progress-bar { background: var(--card); }
.ui-progress-bar::-webkit-progress-value { background: var(--accent); }
.ui-progress-bar::-moz-progress-bar { background: var(--accent); }
.ui-cell-bar {
  display: inline-block; width: 4rem; height: 0.6rem; vertical-align: middle; appearance: none; -webkit-appearance: none;
  border: 1px solid var(--line); border-radius: 0.375rem; background: var(--card); overflow: hidden;
}
.ui-table td:has(> .ui-cell-bar) { white-space: nowrap; }
.ui-cell-bar::-webkit-progress-bar { background: var(--card); }
.ui-cell-bar::-webkit-progress-value { background: var(--accent); }
.ui-cell-bar::-moz-progress-bar { background: var(--accent); }
.ui-progress-number { font-variant-numeric: tabular-nums; color: var(--muted); white-space: nowrap; }
.ui-chart { margin: 0; max-width: 100%; }
.ui-chart figcaption { font-weight: 600; margin-bottom: 0.375rem; }
.ui-chart svg { display: block; width: 35rem; max-width: 100%; height: auto; }
.ui-chart-grid { stroke: var(--soft); stroke-width: 1; }
.ui-chart-axis { stroke: var(--line); stroke-width: 1; }
.ui-chart-text { fill: var(--muted); font-size: 12px; font-family: inherit; }
.ui-chart-line { fill: none; stroke: var(--accent); stroke-width: 2; stroke-linejoin: round; }
.ui-chart-dot, .ui-chart-bar { fill: var(--accent); }
.ui-sr-only {
  position: absolute; width: 1px; height: 1px; padding: 0; margin: -1px; overflow: hidden;
  clip-path: inset(50%); white-space: nowrap; border: 0;
}
)CSS";

namespace {

std::string attrs(const Widget& w, const std::string& base) {
  std::string out = " id=\"" + w.id() + "\" class=\"" + base;
  if (!w.classes().empty()) out += " " + html_escape(w.classes());
  out += '"';
  if (!w.name().empty()) out += " data-name=\"" + html_escape(w.name()) + "\"";
  return out;
}

std::string render_table(const Table& t) {
  std::string out;
  out.reserve(256 + t.rows().size() * t.header().size() * 40);
  out += "<table" + attrs(t, "ui-table") + ">";
  if (!t.caption().empty()) out += "<caption>" + html_escape(t.caption()) + "</caption>";
  out += "<thead><tr>";
  for (const std::string& h : t.header()) out += "<th scope=\"col\">" + html_escape(h) + "</th>";
  out += "</tr></thead><tbody>";
  // A table can hold thousands of rows: each piece is appended in place.
  for (const Row& row : t.rows()) {
    out += "<tr>";
    for (const Cell& cell : row) {
      out += "<td>";
      if (cell.bar >= 0) {
        // Decorative: the cell's text says the same.
        out += "<progress class=\"ui-cell-bar\" max=\"100\" value=\"";
        out += std::to_string(std::lround(cell.bar * 100));
        out += "\" aria-hidden=\"true\"></progress> ";
      }
      if (!cell.href.empty() && !cell.text.empty()) {
        out += "<a href=\"";
        append_html_escaped(out, cell.href);
        out += "\">";
        append_html_escaped(out, cell.text);
        out += "</a>";
      } else {
        append_html_escaped(out, cell.text);
      }
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</tbody></table>";
  return out;
}

std::string render_progress(const Progress& p) {
  const std::string bar = p.id() + "-bar";
  std::string out = "<div" + attrs(p, "ui-field ui-progress") + "><label for=\"" + bar + "\">" +
                    html_escape(p.label()) + "</label><div class=\"ui-progress-row\"><progress id=\"" + bar +
                    "\" class=\"ui-progress-bar\" max=\"" + format_number(p.max()) + "\" value=\"" +
                    format_number(p.value()) + "\"></progress><span class=\"ui-progress-number\">" +
                    format_number(p.value()) + " / " + format_number(p.max()) + "</span></div></div>";
  return out;
}

}  // namespace

bool is_chinese(const std::string& lang) { return lang.rfind("zh", 0) == 0; }

std::string format_number(double value) {
  if (value == 0) return "0";  // no "-0"
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

std::string render_rich_widget(const Widget& w, const std::string& lang) {
  switch (w.kind()) {
    case Widget::Kind::Link: {
      const auto& l = static_cast<const Link&>(w);
      return "<a" + attrs(w, "ui-link") + " href=\"" + html_escape(l.href()) + "\">" + html_escape(l.text()) + "</a>";
    }
    case Widget::Kind::Table:
      return render_table(static_cast<const Table&>(w));
    case Widget::Kind::Progress:
      return render_progress(static_cast<const Progress&>(w));
    case Widget::Kind::Chart:
      return render_chart(static_cast<const Chart&>(w), lang);
    default:
      return {};
  }
}

void rich_widget_json(json::Object& o, const Widget& w) {
  switch (w.kind()) {
    case Widget::Kind::Link: {
      const auto& l = static_cast<const Link&>(w);
      o.set("text", valid_utf8(l.text()));
      o.set("href", valid_utf8(l.href()));
      break;
    }
    case Widget::Kind::Table: {
      const auto& t = static_cast<const Table&>(w);
      o.set("text", valid_utf8(t.caption()));
      json::Array header;
      for (const std::string& h : t.header()) header.push_back(valid_utf8(h));
      o.set("header", std::move(header));
      json::Array rows;
      for (const Row& row : t.rows()) {
        json::Array cells;
        for (const Cell& c : row) cells.push_back(json::Array{valid_utf8(c.text), valid_utf8(c.href)});
        rows.push_back(std::move(cells));
      }
      o.set("rows", std::move(rows));
      break;
    }
    case Widget::Kind::Progress: {
      const auto& p = static_cast<const Progress&>(w);
      o.set("text", valid_utf8(p.label()));
      o.set("value", p.value());
      o.set("max", p.max());
      break;
    }
    case Widget::Kind::Chart: {
      const auto& c = static_cast<const Chart&>(w);
      o.set("text", valid_utf8(c.title()));
      json::Array points;
      for (const ChartPoint& p : c.points()) points.push_back(json::Array{valid_utf8(p.label), p.value});
      o.set("points", std::move(points));
      break;
    }
    default:
      break;
  }
}

std::string render_nav(const std::vector<NavEntry>& nav, std::string_view current_path, const std::string& lang) {
  if (nav.empty()) return {};
  std::string out = "<nav class=\"ui-nav\" aria-label=\"";
  out += is_chinese(lang) ? "页面" : "Pages";
  out += "\">";
  for (const NavEntry& e : nav) {
    std::string_view href_path = std::string_view(e.href).substr(0, e.href.find_first_of("?#"));
    out += "<a href=\"" + html_escape(e.href) + "\"";
    if (href_path == current_path) out += " aria-current=\"page\"";
    out += ">" + html_escape(e.text) + "</a>";
  }
  out += "</nav>\n";
  return out;
}

std::string render_not_found_body(const std::string& message, const std::string& lang) {
  const bool zh = is_chinese(lang);
  std::string out = "<h1 class=\"ui-label text-2xl font-bold\">";
  out += zh ? "找不到这个页面" : "This page does not exist";
  out += "</h1>\n";
  if (!message.empty()) out += "<div class=\"ui-label\">" + html_escape(message) + "</div>\n";
  out += "<a class=\"ui-link\" href=\"/\">";
  out += zh ? "返回首页" : "Back to the start page";
  out += "</a>\n";
  return out;
}

}  // namespace kestrova::ui::detail
