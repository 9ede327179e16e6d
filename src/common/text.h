// Unicode-aware text helpers over UTF-8 std::string.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::text {

// s without the Unicode White_Space at both ends (blanks, tabs, line breaks,
// U+00A0, U+3000, ...); nothing inside changes. Invalid bytes are not space.
std::string trim(std::string_view s);

// Full Unicode case mapping (ß upper-cases to SS), locale-independent.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

}  // namespace kestrova::text
