// What a page shows to people, for tests that switch its language: every
// text of its widgets (labels, buttons, links, the labels of inputs and
// selects and their options, tables with their headers, cells and cell
// titles, charts with their titles and point labels), and whether a text
// holds Chinese.
#pragma once

#include <string>
#include <vector>

#include "ui/testing.h"

namespace kestrova::testing {

// Whether text holds a CJK character or full-width punctuation (U+3000 to
// U+9FFF, U+FF00 to U+FFEF), as a text written in Chinese does.
inline bool has_chinese(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    // The three-byte forms of U+3000 .. U+9FFF lead with E3 .. E9; those of
    // U+FF00 .. U+FFEF with EF BC .. EF BF.
    if ((c >= 0xE3 && c <= 0xE9) || (c == 0xEF && next >= 0xBC)) return true;
  }
  return false;
}

// Every text the page shows, in page order, the title first.
inline std::vector<std::string> shown_texts(const ui::testing::Visit& page) {
  std::vector<std::string> texts{page.title()};
  for (const ui::testing::WidgetState& w : page.widgets()) {
    texts.push_back(w.text);
    for (const auto& option : w.options) texts.push_back(option.second);
    for (const std::string& h : w.header) texts.push_back(h);
    for (const ui::Row& row : w.rows)
      for (const ui::Cell& cell : row) {
        texts.push_back(cell.text);
        if (!cell.title.empty()) texts.push_back(cell.title);
      }
    for (const ui::ChartPoint& p : w.points) texts.push_back(p.label);
  }
  return texts;
}

// The texts of page that hold Chinese, but for those holding one of allowed
// (user data, names given in both languages).
inline std::vector<std::string> chinese_left(const ui::testing::Visit& page,
                                             const std::vector<std::string>& allowed = {}) {
  std::vector<std::string> out;
  for (const std::string& t : shown_texts(page)) {
    if (!has_chinese(t)) continue;
    bool excused = false;
    for (const std::string& a : allowed) excused = excused || t.find(a) != std::string::npos;
    if (!excused) out.push_back(t);
  }
  return out;
}

}  // namespace kestrova::testing
