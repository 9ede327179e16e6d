/*
 * Feeds one table of typed strings to finite_number and compares each result with the double, or
 * the absence of one, listed beside it.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace kestrova::text {
namespace {

TEST(FiniteNumber, DecimalNotationOnly) {
  struct Case {
    std::string typed;
    std::optional<double> value;
  };
  // 5e-324 is the smallest positive double and is kept, whereas 1e-400 would round to 0 and 1e400
  // to infinity; both of those give no value.
  const Case cases[] = {
      {"0.5", 0.5},
      {" 0.5\t", 0.5},
      {"\u30000.25\u00a0", 0.25},  // the ideographic and the no-break space around it
      {"+0.5", 0.5},
      {"-1", -1.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e-3", 1e-3},
      {"2.5E+2", 250.0},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x1p-1", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1e-400", std::nullopt},
      {"1,5", std::nullopt},
      {"0.5 ", 0.5},
      {"0.5 x", std::nullopt},
      {"50%", std::nullopt},
      {"0 .5", std::nullopt},
      {"٠٫٥", std::nullopt},  // Arabic-Indic digits
  };
  for (const Case& c : cases) {
    const std::optional<double> got = finite_number(c.typed);
    // The optionals are compared exactly: a missing value never equals 0.0, and the doubles get no
    // tolerance.
    EXPECT_EQ(got, c.value) << "'" << c.typed << "'";
  }
}

}  // namespace
}  // namespace kestrova::text
