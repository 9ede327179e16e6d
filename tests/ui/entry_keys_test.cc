// The one-time keys of the way in: each opens once, for its own path, within
// its lifetime, and the oldest go when too many wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/entry_keys.h"

namespace detail = kestrova::ui::detail;
using std::chrono::seconds;

namespace {

// The tests pass the time into issue and redeem themselves, so lifetimes are checked without
// waiting. Each test has its own EntryKeys, and t0 lies an hour after the clock's epoch, which
// leaves room for a moment before it.
const auto t0 = detail::EntryKeys::Clock::time_point{} + std::chrono::hours(1);

TEST(EntryKeysTest, AKeyLeadsToItsOwnPathOnce) {
  detail::EntryKeys keys;
  const std::string first = keys.issue("/projects/p1", t0);
  const std::string second = keys.issue("/", t0);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
  // The later key is redeemed first, so a path must belong to its key and not to the order of
  // issue.
  EXPECT_EQ(keys.redeem(second, t0), "/");
  EXPECT_EQ(keys.redeem(first, t0 + seconds(1)), "/projects/p1");
  EXPECT_EQ(keys.redeem(first, t0 + seconds(1)), std::nullopt) << "used up";
  EXPECT_EQ(keys.redeem(second, t0 + seconds(1)), std::nullopt) << "used up";
}

TEST(EntryKeysTest, KeysThatOpenNothing) {
  detail::EntryKeys keys(16, seconds(60));
  const std::string key = keys.issue("/", t0);
  for (const std::string& wrong : std::vector<std::string>{"", key.substr(0, 31), key + "0", std::string(32, '0')}) {
    EXPECT_EQ(keys.redeem(wrong, t0), std::nullopt) << wrong;
  }
  EXPECT_EQ(keys.redeem(key, t0), "/") << "wrong keys leave the right one waiting";

  const std::string late = keys.issue("/", t0);
  // The lifetime excludes its end: at exactly 60 seconds the key is already refused.
  EXPECT_EQ(keys.redeem(late, t0 + seconds(60)), std::nullopt) << "expired";
  const std::string early = keys.issue("/", t0);
  EXPECT_EQ(keys.redeem(early, t0 - seconds(1)), std::nullopt) << "a clock that went back";
}

TEST(EntryKeysTest, TheOldestGoWhenTooManyWait) {
  // With room for 3, issuing 5 keys pushes out numbers 0 and 1. All carry the same time, so the
  // order of issue decides which is oldest.
  detail::EntryKeys keys(3, seconds(60));
  std::vector<std::string> issued;
  for (int i = 0; i < 5; ++i) issued.push_back(keys.issue("/" + std::to_string(i), t0));
  EXPECT_EQ(keys.redeem(issued[0], t0), std::nullopt);
  EXPECT_EQ(keys.redeem(issued[1], t0), std::nullopt);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(keys.redeem(issued[i], t0), "/" + std::to_string(i));
}

}  // namespace
