// The markup of links, tables and progress bars, the navigation bar and the
// "not found" page. Every text goes through html_escape.
#include <cmath>
#include <cstdio>
#include <string>

#include "i18n/catalogue.h"
#include "ui/internal.h"

namespace kestrova::ui::detail {

namespace {

// For markup built by concatenation; render_table appends straight to its output instead.
std::string marked(std::string_view text, const std::string& lang) {
  std::string out;
  append_marked_text(out, text, lang);
  return out;
}

// Begins with a space and leaves the tag open, so a caller puts it right after the tag name and
// may add more attributes before the ">".
std::string attrs(const Widget& w, const std::string& base) {
  std::string out = " id=\"" + w.id() + "\" class=\"" + base;
  if (!w.classes().empty()) out += " " + html_escape(w.classes());
  out += '"';
  if (!w.name().empty()) out += " data-name=\"" + html_escape(w.name()) + "\"";
  return out;
}

std::string render_table(const Table& t, const std::string& lang) {
  std::string out;
  // A rough guess that saves regrowing the string, not a limit: 1000 rows of 5 columns reserve
  // 200,256 bytes.
  out.reserve(256 + t.rows().size() * t.header().size() * 40);
  out += "<table" + attrs(t, "ui-table") + ">";
  if (!t.caption().empty()) {
    out += "<caption>";
    append_marked_text(out, t.caption(), lang);
    out += "</caption>";
  }
  out += "<thead><tr>";
  for (const std::string& h : t.header()) {
    out += "<th scope=\"col\">";
    append_marked_text(out, h, lang);
    out += "</th>";
  }
  out += "</tr></thead><tbody>";
  // A table can hold thousands of rows: each piece is appended in place.
  for (const Row& row : t.rows()) {
    out += "<tr>";
    for (const Cell& cell : row) {
      if (cell.title.empty()) {
        out += "<td>";
      } else {
        out += "<td title=\"";
        append_html_escaped(out, cell.title);
        out += "\">";
      }
      // A negative bar means none, while 0 draws an empty one. The value is a fraction of 1: 0.374
      // is written as 37.
      if (cell.bar >= 0) {
        // Decorative: the cell's text says the same.
        out += "<progress class=\"ui-cell-bar\" max=\"100\" value=\"";
        out += std::to_string(std::lround(cell.bar * 100));
        out += "\" aria-hidden=\"true\"></progress> ";
      }
      // A link needs both parts. A cell with an href but no text gets no anchor, as that would be
      // a link with nothing to read or click.
      if (!cell.href.empty() && !cell.text.empty()) {
        out += "<a href=\"";
        append_html_escaped(out, cell.href);
        out += "\">";
        append_marked_text(out, cell.text, lang);
        out += "</a>";
      } else {
        append_marked_text(out, cell.text, lang);
      }
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</tbody></table>";
  return out;
}

// The widget's own id goes on the outer div; the label and the bar derive theirs from it. For an
// id "w3" they are "w3-label" and "w3-bar", and "for" and "aria-labelledby" must keep matching
// them.
std::string render_progress(const Progress& p, const std::string& lang) {
  const std::string bar = p.id() + "-bar";
  // Named by its label both ways: as a labelable element, and explicitly,
  // for the tools that do not take a label's "for" to a progress bar.
  std::string out = "<div" + attrs(p, "ui-field ui-progress") + "><label id=\"" + p.id() + "-label\" for=\"" + bar +
                    "\">" + marked(p.label(), lang) + "</label><div class=\"ui-progress-row\"><progress id=\"" + bar +
                    "\" aria-labelledby=\"" + p.id() + "-label\" class=\"ui-progress-bar\" max=\"" +
                    format_number(p.max()) + "\" value=\"" + format_number(p.value()) +
                    "\"></progress><span class=\"ui-progress-number\">" + format_number(p.value()) + " / " +
                    format_number(p.max()) + "</span></div></div>";
  return out;
}

}  // namespace

// Compares the prefix only, so "zh", "zh-CN" and "zh-TW" all count. The case matters.
bool is_chinese(const std::string& lang) { return lang.rfind("zh", 0) == 0; }

std::string format_number(double value) {
  if (value == 0) return "0";  // no "-0"
  // Six significant digits: 0.1 + 0.2 gives "0.3", and 1234567 gives "1.23457e+06". Even the
  // longest results, such as "-1.23457e-308", fit the buffer easily.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

// Chooses the markup by kind(), which is also what makes each static_cast valid: a kind must stay
// paired with its class. Kinds not handled here give an empty string.
std::string render_rich_widget(const Widget& w, const std::string& lang) {
  switch (w.kind()) {
    case Widget::Kind::Link: {
      const auto& l = static_cast<const Link&>(w);
      // A hidden link is still written out, with the "hidden" attribute, so its element and id
      // exist in the page.
      return "<a" + attrs(w, "ui-link") + " href=\"" + html_escape(l.href()) + "\"" + (l.hidden() ? " hidden" : "") +
             ">" + marked(l.text(), lang) + "</a>";
    }
    case Widget::Kind::Table:
      return render_table(static_cast<const Table&>(w), lang);
    case Widget::Kind::Progress:
      return render_progress(static_cast<const Progress&>(w), lang);
    case Widget::Kind::Chart:
      return render_chart(static_cast<const Chart&>(w), lang);
    default:
      return {};
  }
}

// The counterpart of render_rich_widget that describes a widget as data. It adds to the object it
// is given and leaves it alone for other kinds. Texts are passed through valid_utf8 and not
// html_escape, since the values are JSON strings and not markup.
void rich_widget_json(json::Object& o, const Widget& w) {
  switch (w.kind()) {
    case Widget::Kind::Link: {
      const auto& l = static_cast<const Link&>(w);
      o.set("text", valid_utf8(l.text()));
      o.set("href", valid_utf8(l.href()));
      o.set("hidden", l.hidden());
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
        for (const Cell& c : row) {
          // [text, href], and the title third when the cell has one.
          json::Array cell{valid_utf8(c.text), valid_utf8(c.href)};
          if (!c.title.empty()) cell.push_back(valid_utf8(c.title));
          cells.push_back(std::move(cell));
        }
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
      // Each point is a [label, value] pair. A gap keeps its label and its place in the series,
      // with a default json::Value where the number would be.
      for (const ChartPoint& p : c.points())
        points.push_back(json::Array{valid_utf8(p.label), p.gap ? json::Value() : json::Value(p.value)});
      o.set("points", std::move(points));
      break;
    }
    default:
      break;
  }
}

// The text is a callback, asked anew on each call; without one the status is empty.
std::string nav_status_text(const NavStatus& status) { return status.text ? valid_utf8(status.text()) : std::string(); }

// Builds the page links, then the status link, then the language buttons. An empty nav gives
// nothing at all, even when a status or the languages were asked for.
std::string render_nav(const std::vector<NavEntry>& nav, std::string_view current_path, const std::string& lang,
                       const NavStatusShown* nav_status, bool languages) {
  if (nav.empty()) return {};
  std::string out = "<nav class=\"ui-nav\" aria-label=\"";
  out += is_chinese(lang) ? "页面" : "Pages";
  out += "\">";
  // Languages are offered only when asked for and when lang is one that i18n knows. The same
  // condition decides whether the entries are translated, so without it they appear as written and
  // the default language below goes unused.
  const std::optional<i18n::Language> parsed = languages ? i18n::parse_language(lang) : std::nullopt;
  const bool translated = parsed.has_value();
  const i18n::Language language = parsed.value_or(i18n::kDefaultLanguage);
  for (const NavEntry& e : nav) {
    // The query and fragment do not count for the current page: "/jobs?page=2" is compared as
    // "/jobs". The view points into the entry's own href, which outlives it.
    std::string_view href_path = std::string_view(e.href).substr(0, e.href.find_first_of("?#"));
    out += "<a href=\"" + html_escape(e.href) + "\"";
    if (href_path == current_path) out += " aria-current=\"page\"";
    // The entry's text serves as the catalogue key, looked up in the navigation context. Escaping
    // comes after translation, so it covers the translated text as well.
    out += ">" + html_escape(translated ? i18n::trc(language, i18n::kNavigation, e.text.c_str()) : e.text) + "</a>";
  }
  if (nav_status) {
    out += "<a id=\"ui-nav-status\" class=\"ui-nav-status\" href=\"" + html_escape(nav_status->href) + "\"";
    // With no text the link stays in the markup under its fixed id, but hidden.
    if (nav_status->text.empty()) out += " hidden";
    out += ">" + html_escape(nav_status->text) + "</a>";
  }
  if (translated) {
    // Each language offered in its own name, marked as such for readers.
    out += "<div class=\"ui-languages\" role=\"group\" aria-label=\"";
    out += is_chinese(lang) ? "界面语言" : "Language";
    out += "\">";
    for (i18n::Language l : i18n::kLanguages) {
      out += "<button type=\"button\" class=\"ui-language\" data-language=\"";
      out += i18n::code(l);
      out += "\" lang=\"";
      out += i18n::tag(l);
      out += "\" aria-pressed=\"";
      out += l == language ? "true" : "false";
      out += "\">";
      out += html_escape(i18n::own_name(l));
      out += "</button>";
    }
    out += "</div>";
  }
  out += "</nav>\n";
  return out;
}

// Gives the body only. The fixed texts depend on is_chinese and not on the catalogue, so every
// other language gets English; an empty message leaves out its block.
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
