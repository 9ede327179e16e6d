#include <gtest/gtest.h>

#include "common/text.h"

namespace kestrova::text {
namespace {

TEST(Trim, UnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"", ""},
      {"  \t\n", ""},
      {" a b ", "a b"},
      {"\u00a0\u3000研究\u3000\u00a0", "研究"},
      {"\u2028x\u2029\u0085", "x"},
      {"a\u3000b", "a\u3000b"},
      {"\u200bx", "\u200bx"},  // zero width space is not White_Space
      {" \xff ", "\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(CaseMapping, FullUnicodeMapping) {
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_lower("ÀB Σ"), "àb σ");
  EXPECT_EQ(to_upper("研究"), "研究");
}

}  // namespace
}  // namespace kestrova::text
