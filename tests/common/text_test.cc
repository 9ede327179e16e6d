#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/text.h"

namespace kestrova::text {
namespace {

TEST(Trim, UnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"  \t\n", ""},
      {" a b ", "a b"},
      {"\u00a0\u3000研究\u3000\u00a0", "研究"},
      {"\u2028x\u2029\u0085", "x"},
      {"a\u3000b", "a\u3000b"},
      {"\u200bx", "\u200bx"},  // zero width space is not White_Space
      {" \xff ", "\xff"},
      {"x\xe3\x80", "x\xe3\x80"},         // U+3000 cut short is not space
      {"\x80\x80\x80 ", "\x80\x80\x80"},  // stray continuation bytes stay
      {"\xe3\x80\x80\xe3\x80\x80", ""},
      {"\xe2\x80\x8b\xe2\x80\xaf", "\xe2\x80\x8b"},  // U+200B stays, U+202F goes
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

// The table of white space agrees with ICU's White_Space property on every
// code point, and trim takes each one off either end.
TEST(WhiteSpace, AgreesWithIcuOnEveryCodePoint) {
  int spaces = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    char buf[U8_MAX_LENGTH];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, c);
    const std::string enc(buf, static_cast<std::size_t>(len));
    const bool space = u_isUWhiteSpace(c);
    spaces += space;
    ASSERT_EQ(white_space_at(enc + "x"), space ? enc.size() : 0u) << std::hex << "U+" << c;
    if (space) {
      ASSERT_EQ(trim(enc + "x" + enc), "x") << std::hex << "U+" << c;
    }
  }
  EXPECT_EQ(spaces, 25);
}

TEST(CaseMapping, FullUnicodeMapping) {
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_lower("ÀB Σ"), "àb σ");
  EXPECT_EQ(to_upper("研究"), "研究");
}

// What a terminal gives each character: the command line's tables and help
// line up by it.
TEST(Columns, WideCharactersTakeTwoAndMarksNone) {
  struct Case {
    const char* text;
    std::size_t columns;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"研究方向", 8},
      {"，。（）", 8},  // full-width punctuation
      {"Phase 0: 构建基础", 17},
      {"e\u0301", 1},  // a combining accent
      {"⚠\ufe0f", 1},  // a variation selector takes none
      {"✅", 2},
      {"\u200bx", 1},   // zero width space
      {"\xff\xfe", 2},  // bytes that are not UTF-8 count one each
  };
  for (const Case& c : cases) EXPECT_EQ(columns(c.text), c.columns) << c.text;
}

}  // namespace
}  // namespace kestrova::text
