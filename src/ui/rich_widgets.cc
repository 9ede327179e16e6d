// Headings, status labels, links, tables, progress bars and charts, and the
// default button of a text input.
#include <algorithm>
#include <cmath>

#include "ui/app.h"
#include "ui/page.h"

namespace kestrova::ui {

namespace {

// Used for links and table cells alike. Link::leads_to does without it, because it builds its
// "#id" itself.
void check_href(const std::string& href) {
  if (!is_local_href(href)) {
    throw Error("a link leads to a path on this server (\"/...\"), not to \"" + href + "\"");
  }
}

// Callers run this before they store anything, so a refused set leaves the table as it was. The
// column count is passed in because a new header may arrive with the rows. Rows are counted from 1
// in the message, and a cell without an href needs no check.
void check_rows(const std::vector<Row>& rows, const std::string& caption, std::size_t columns) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != columns) {
      throw Error("table \"" + caption + "\": row " + std::to_string(i + 1) + " has " + std::to_string(rows[i].size()) +
                  " cells, the header " + std::to_string(columns));
    }
    for (const Cell& cell : rows[i]) {
      if (!cell.href.empty()) check_href(cell.href);
    }
  }
}

void check_points(const std::vector<ChartPoint>& points, const std::string& title) {
  for (const ChartPoint& p : points) {
    // The value of a gap is not looked at, so it may be anything; elsewhere NaN and infinity are
    // refused.
    if (!p.gap && !std::isfinite(p.value))
      throw Error("chart \"" + title + "\": the value of \"" + p.label + "\" is no number");
  }
}

}  // namespace

// Keeps the button's id, not a reference to it, which is why the button must be on the same page.
TextInput& TextInput::submits(const Button& button) {
  if (!same_page(button)) throw Error("input \"" + label_ + "\" can only press a button of its own page");
  submits_ = button.id();
  return *this;
}

Link::Link(Page& p, std::string id, std::string classes, std::string text, std::string href)
    : Widget(p, std::move(id), std::move(classes)), text_(std::move(text)), href_(std::move(href)) {
  // The checks read the members, as the parameters have been moved from by now.
  if (text_.empty()) throw Error("a link needs a text");
  check_href(href_);
}

void Link::set_text(std::string text) {
  if (text.empty()) throw Error("a link needs a text");
  if (text == text_) return;
  text_ = std::move(text);
  touch();
}

// Links to the target's id as a fragment: a widget "w3" gives "#w3". Such an href only makes sense
// within one page, hence the check.
Link& Link::leads_to(const Widget& target) {
  if (!same_page(target)) throw Error("link \"" + text_ + "\" can only lead to a widget of its own page");
  std::string href = "#" + target.id();
  if (href != href_) {
    href_ = std::move(href);
    touch();
  }
  return *this;
}

void Link::set_href(std::string href) {
  check_href(href);
  if (href == href_) return;
  href_ = std::move(href);
  touch();
}

void Link::set_hidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  touch();
}

Table::Table(Page& p, std::string id, std::string classes, std::string caption, std::vector<std::string> header)
    : Widget(p, std::move(id), std::move(classes)), caption_(std::move(caption)), header_(std::move(header)) {
  if (header_.empty()) throw Error("table \"" + caption_ + "\" needs at least one column");
}

void Table::set_rows(std::vector<Row> rows) {
  check_rows(rows, caption_, header_.size());
  // Comparing costs a pass over the rows, but setting the same ones again does not call touch().
  if (rows == rows_) return;
  rows_ = std::move(rows);
  touch();
}

// Replaces header and rows together under one touch(). The rows are checked against the new
// header, so the number of columns may change here but not in the other overload.
void Table::set_rows(std::vector<std::string> header, std::vector<Row> rows) {
  if (header.empty()) throw Error("table \"" + caption_ + "\" needs at least one column");
  check_rows(rows, caption_, header.size());
  if (header == header_ && rows == rows_) return;
  header_ = std::move(header);
  rows_ = std::move(rows);
  touch();
}

void Progress::set(double value, double max) {
  // The maximum is checked first because std::clamp needs a lower bound that is not above the
  // upper one. NaN has to be refused before the clamp, which would let it through. set(12, 10)
  // stores 10, and set(-3, 10) stores 0.
  if (!std::isfinite(max) || max <= 0) throw Error("progress \"" + label_ + "\": the maximum must be above 0");
  if (!std::isfinite(value)) throw Error("progress \"" + label_ + "\": the value is no number");
  value = std::clamp(value, 0.0, max);
  if (value == value_ && max == max_) return;
  value_ = value;
  max_ = max;
  touch();
}

void Chart::set_points(std::vector<ChartPoint> points) {
  check_points(points, title_);
  if (points == points_) return;
  points_ = std::move(points);
  touch();
}

Chart& Chart::axes(std::string x_title, std::string y_title) {
  if (x_title == x_title_ && y_title == y_title_) return *this;
  x_title_ = std::move(x_title);
  y_title_ = std::move(y_title);
  touch();
  return *this;
}

void Chart::set_title(std::string title) {
  if (title == title_) return;
  title_ = std::move(title);
  touch();
}

Label& Page::heading(std::string text, int level, std::string classes) {
  // Checked before the label is made, so a bad level adds nothing to the page.
  if (level < 1 || level > 3) throw Error("a heading has level 1, 2 or 3, not " + std::to_string(level));
  Label& l = label(std::move(text), std::move(classes));
  l.level_ = level;
  return l;
}

Label& Page::status(std::string text, std::string classes) { return label(std::move(text), std::move(classes)).live(); }

Link& Page::link(std::string text, std::string href, std::string classes) {
  return adopt(new Link(*this, next_id(), std::move(classes), std::move(text), std::move(href)));
}

Table& Page::table(std::string caption, std::vector<std::string> header, std::vector<Row> rows, std::string classes) {
  auto& t = adopt(new Table(*this, next_id(), std::move(classes), std::move(caption), std::move(header)));
  try {
    t.set_rows(std::move(rows));
  } catch (...) {
    // The table is already on the page when its rows are checked, so a refusal must take it off
    // again. This relies on adopt having put it last in widgets_; nothing may be added in between.
    widgets_.pop_back();
    throw;
  }
  return t;
}

Progress& Page::progress(std::string label, double value, double max, std::string classes) {
  auto& p = adopt(new Progress(*this, next_id(), std::move(classes), std::move(label)));
  // The constructor takes no numbers; set() checks and clamps them, with the same undoing as in
  // table().
  try {
    p.set(value, max);
  } catch (...) {
    widgets_.pop_back();
    throw;
  }
  return p;
}

Chart& Page::chart(std::string title, ChartKind kind, std::vector<ChartPoint> points, std::string classes) {
  // Checked before adopt, so nothing needs undoing, and before title is moved away, since the
  // error message names it.
  check_points(points, title);
  auto& c = adopt(new Chart(*this, next_id(), std::move(classes), std::move(title), kind));
  c.points_ = std::move(points);
  return c;
}

}  // namespace kestrova::ui
