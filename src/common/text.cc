/*
 * Trims, splits, measures and case-maps UTF-8 text, keeping no state between calls. Trimming and
 * splitting share white_space_at, so they agree on what separates words, while widths and case
 * mapping rest on ICU, which takes lengths as int32_t.
 */
#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kestrova::text {

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (const std::size_t n = white_space_at(s.substr(begin))) begin += n;
  std::size_t end = s.size();
  while (end > begin) {
    // The last character starts at most two continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The tail goes only if one white space character fills it: U+3000 gives 3 of 3 bytes, but a
    // space with a stray continuation byte gives 1 of 2 and stays.
    if (white_space_at(s.substr(start, end - start)) != end - start) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::size_t columns(std::string_view s) {
  std::size_t out = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Moves i past what it reads, so the loop has no step of its own, and sets c negative for
    // ill-formed bytes.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      ++out;
      continue;
    }
    const auto category = static_cast<UCharCategory>(u_charType(c));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) continue;
    const auto width = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
    out += width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
  }
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string to_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t space = white_space_at(s.substr(i))) {
      // A run of spaces meets an empty word here and adds nothing.
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
      i += space;
    } else {
      word += s[i++];
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace kestrova::text
