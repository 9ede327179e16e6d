// Whether a text holds Chinese: what a test of a text in English looks for.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova::testing {

// True when text holds a character of U+3000..U+9FFF (CJK punctuation and
// ideographs) or of the full-width forms (U+FF00..U+FFEF).
inline bool has_chinese(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0xE3 && c <= 0xE9) || (c == 0xEF && static_cast<unsigned char>(text[i + 1]) >= 0xBC)) return true;
  }
  return false;
}

}  // namespace kestrova::testing
