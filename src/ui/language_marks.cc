// Text in another language than its page's, marked as such: a reader (a
// screen reader's voice, a hyphenator, a font chooser) then takes each part
// in its own language.
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/internal.h"

namespace kestrova::ui::detail {

namespace {

enum class Script { Neutral, Latin, Cjk };

// The code point at text[i] and its length in bytes (a stray byte counts as
// one neutral character: html_escape replaces it).
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return {0xFFFD, 1};
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b >> 6) != 0x2) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n};
}

Script script_of(char32_t cp) {
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7))
    return Script::Latin;
  if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
      (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x3FFFF))
    return Script::Cjk;
  return Script::Neutral;
}

// What may end a marked part besides a letter of its script: a digit or a
// closing mark belongs to the words before it; a space or a comma does not.
bool ends_part(char32_t cp) { return (cp >= '0' && cp <= '9') || cp == ')' || cp == ']' || cp == '%' || cp == '+'; }

}  // namespace

void append_marked_text(std::string& out, std::string_view text, const std::string& lang) {
  const bool chinese_page = is_chinese(lang);
  const Script other = chinese_page ? Script::Latin : Script::Cjk;
  const Script own = chinese_page ? Script::Cjk : Script::Latin;
  const char* tag = chinese_page ? "en" : "zh-CN";
  std::size_t done = 0;  // text before it is out
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, n] = decode(text, i);
    if (script_of(cp) != other) {
      i += n;
      continue;
    }
    // A part in the other language: from this letter up to the last letter
    // (or closing digit, bracket) before the page's own script comes back.
    const std::size_t start = i;
    std::size_t end = i + n;
    i += n;
    while (i < text.size()) {
      auto [c, m] = decode(text, i);
      const Script s = script_of(c);
      if (s == own) break;
      i += m;
      // Chinese punctuation, full-width, is in the CJK ranges and so ends
      // with its words.
      if (s == other || (other == Script::Latin && ends_part(c))) end = i;
    }
    append_html_escaped(out, text.substr(done, start - done));
    out += "<span lang=\"";
    out += tag;
    out += "\">";
    append_html_escaped(out, text.substr(start, end - start));
    out += "</span>";
    done = end;
    i = end;
  }
  append_html_escaped(out, text.substr(done));
}

}  // namespace kestrova::ui::detail
