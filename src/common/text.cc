#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kestrova::text {

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (const std::size_t n = white_space_at(s.substr(begin))) begin += n;
  std::size_t end = s.size();
  while (end > begin) {
    // The last character starts at most two continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (white_space_at(s.substr(start, end - start)) != end - start) break;
    end = start;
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

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t space = white_space_at(s.substr(i))) {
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
