#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kestrova::text {

namespace {

bool space_at(std::string_view s, int32_t i, int32_t& next) {
  UChar32 c;
  int32_t j = i;
  U8_NEXT(s.data(), j, static_cast<int32_t>(s.size()), c);
  next = j;
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string trim(std::string_view s) {
  const auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0, next = 0;
  while (begin < n && space_at(s, begin, next)) begin = next;
  int32_t end = n;
  while (end > begin) {
    UChar32 c;
    int32_t j = end;
    U8_PREV(s.data(), begin, j, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = j;
  }
  return std::string(s.substr(begin, end - begin));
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

}  // namespace kestrova::text
