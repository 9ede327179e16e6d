#include <gtest/gtest.h>

#include <string>

#include "disciplines/quoted_literal.h"

namespace kestrova::disciplines {
namespace {

TEST(QuotedLiteral, EscapesAsTheMessageShowsIt) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "''"},
      {"physics", "'physics'"},
      {"quantum science", "'quantum science'"},
      // quote choice
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"'", "\"'\""},
      // backslash and the named control characters
      {"a\\b", "'a\\\\b'"},
      {"it's\\", "\"it's\\\\\""},
      {"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
      // other characters of the Other and Separator categories
      {std::string("a\0b", 3), "'a\\x00b'"},
      {"\x01", "'\\x01'"},
      {"\x1b[0m", "'\\x1b[0m'"},
      {"\x7f", "'\\x7f'"},
      {"\u0085", "'\\x85'"},
      {"\u00a0", "'\\xa0'"},
      {"\u00ad", "'\\xad'"},
      {"\u200b", "'\\u200b'"},
      {"\u2028\u2029", "'\\u2028\\u2029'"},
      {"\u3000", "'\\u3000'"},
      {"\ufeff", "'\\ufeff'"},
      {"\ue000", "'\\ue000'"},
      {"\U000f0000", "'\\U000f0000'"},
      {"\U000e0001", "'\\U000e0001'"},
      {"\xf4\x8f\xbf\xbf", "'\\U0010ffff'"},  // U+10FFFF, unassigned
      // printed as they are
      {"é", "'é'"},
      {"量子科学", "'量子科学'"},
      {"😀", "'😀'"},
      {"🛡️", "'🛡️'"},  // the variation selector U+FE0F is a mark (Mn), kept
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_literal(c.in), c.out) << c.in;
}

TEST(QuotedLiteral, IllFormedBytesAreShownAsLoneSurrogates) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\xff", "'\\udcff'"},
      {"a\x80z", "'a\\udc80z'"},
      {"\xe4\xb8", "'\\udce4\\udcb8'"},  // truncated 3-byte sequence
      {"\xe4\xb8"
       "a",
       "'\\udce4\\udcb8a'"},                        // ... followed by ASCII
      {"\xed\xa0\x80", "'\\udced\\udca0\\udc80'"},  // an encoded surrogate
      {"\xc0\xaf", "'\\udcc0\\udcaf'"},             // overlong "/"
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_literal(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace kestrova::disciplines
