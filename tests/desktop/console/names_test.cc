/*
 * Checks the text helpers behind the console pages against fixed pairs of input and output,
 * without opening a page.
 */
#include <gtest/gtest.h>

#include "desktop/console/console.h"
#include "desktop/console/names.h"

namespace kestrova::desktop::console {
namespace {

TEST(ConsoleNames, TimestampsReadAsUtcAndOtherTextsStayAsTheyAre) {
  // The last four inputs must come back unchanged: another offset, a space instead of the T, a
  // plain word and an empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T08:09:10.123456+00:00", "2024-05-01 08:09:10 UTC"},
      {"2024-05-01T08:09:10+00:00", "2024-05-01 08:09:10 UTC"},
      {"2024-05-01T08:09:10+02:00", "2024-05-01T08:09:10+02:00"},
      {"2024-05-01 08:09:10+00:00", "2024-05-01 08:09:10+00:00"},
      {"yesterday", "yesterday"},
      {"", ""},
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(time_text(stored), shown) << stored;
}

TEST(ConsoleNames, PerCentsAndLinks) {
  // 2.0 / 19 is about 0.105, which rounds to 11.
  EXPECT_EQ(percent_text(2.0 / 19), "11%");
  EXPECT_EQ(percent_text(1), "100%");
  // 0.0 / 0.0 is NaN and must still give a number.
  EXPECT_EQ(percent_text(0.0 / 0.0), "0%");
  EXPECT_EQ(project_href("proj-0a1b_c.d~"), "/projects/proj-0a1b_c.d~");
  EXPECT_EQ(project_href("a b?#%"), "/projects/a%20b%3F%23%25");
  EXPECT_EQ(project_href("项"), "/projects/%E9%A1%B9");
}

}  // namespace
}  // namespace kestrova::desktop::console
