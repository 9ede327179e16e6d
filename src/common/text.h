// Unicode-aware text helpers over UTF-8 std::string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::text {

// Byte length of the Unicode White_Space character that s starts with, 0 when
// it starts with none: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Invalid UTF-8 is
// never white space. (Unicode has kept this set unchanged since 6.3.)
inline std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(0);
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  if (c == 0xC2) return s.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;
  if (s.size() < 3) return 0;
  switch (c) {
    case 0xE1:
      return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
    case 0xE2:
      if (byte(1) == 0x80)
        return (byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF ? 3 : 0;
      if (byte(1) == 0x81) return byte(2) == 0x9F ? 3 : 0;
      return 0;
    case 0xE3:
      return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// s without the Unicode White_Space at both ends (blanks, tabs, line breaks,
// U+00A0, U+3000, ...); nothing inside changes. Invalid bytes are not space.
std::string trim(std::string_view s);
// The words of s: the runs of characters between white space.
std::vector<std::string> words(std::string_view s);

// The columns s takes on a terminal: two for each East Asian wide or
// fullwidth character (汉字, "，", most emoji), none for combining marks and
// format characters (U+0301, U+FE0F, U+200B), one for any other; a byte
// that is not UTF-8 counts one.
std::size_t columns(std::string_view s);

// Full Unicode case mapping (ß upper-cases to SS), locale-independent.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

}  // namespace kestrova::text
