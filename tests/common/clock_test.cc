/*
 * Pins the text form of utc_timestamp for chosen instants and for the current time.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/clock.h"

namespace kestrova {
namespace {

using namespace std::chrono;

TEST(UtcTimestamp, FractionShownOnlyWhenNonZero) {
  sys_seconds base = sys_days{year{2024} / 3 / 9} + hours{7} + minutes{5} + seconds{2};
  EXPECT_EQ(utc_timestamp(base), "2024-03-09T07:05:02+00:00");
  // The fraction is padded to six digits, so 42 microseconds give .000042.
  EXPECT_EQ(utc_timestamp(base + microseconds{42}), "2024-03-09T07:05:02.000042+00:00");
  EXPECT_EQ(utc_timestamp(base + microseconds{999999}), "2024-03-09T07:05:02.999999+00:00");
}

// The fraction is optional here because the clock may stand on a whole second.
TEST(UtcTimestamp, NowHasTheStatedForm) {
  // Test-only check of the shape; the product never uses std::regex.
  EXPECT_TRUE(std::regex_match(utc_timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));
}

}  // namespace
}  // namespace kestrova
