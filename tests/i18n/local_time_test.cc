/*
 * Checks how stored UTC time stamps and plain numbers are written for readers in each language. A
 * time stamp is turned into an instant by stored_instant, and local_time_text shows it in the zone
 * that TZ names; text that is no time stamp comes back unchanged. Because the zone is state of the
 * whole process, the tests set it through a TimeZone object that puts the old one back.
 */
#include "i18n/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "i18n/numbers.h"

namespace kestrova::i18n {
namespace {

// Sets TZ for the life of the object (the C library reads it on tzset).
class TimeZone {
 public:
  // The old value is copied into a string, because setenv may invalidate the text that getenv
  // pointed to.
  explicit TimeZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // An unset TZ means the system's zone while an empty one means UTC, so a variable that was
  // absent is removed again and not set to "". The final tzset makes the C library take up the
  // restored zone.
  ~TimeZone() {
    if (was_)
      ::setenv("TZ", was_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // A copy would restore the old zone a second time, at the end of its own life.
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  // Holds nothing when TZ was not set before.
  std::optional<std::string> was_;
};

TEST(LocalTimeTest, StoredTimesReadInTheLocalZoneAsEachLanguageWritesThem) {
  struct Case {
    const char* zone;
    const char* stored;
    const char* chinese;
    const char* english;
  };
  // POSIX zones count westwards, so "CST-8" is eight hours ahead of UTC: 08:09 becomes 16:09, and
  // 20:30 on December 31 becomes 04:30 in the next year. English puts a narrow no-break space,
  // U+202F, before AM or PM and writes midnight as 12:00.
  const Case cases[] = {
      {"CST-8", "2024-05-01T08:09:10.123456+00:00", "2024-05-01 16:09", "May 1, 2024, 4:09\u202fPM"},
      {"CST-8", "2024-12-31T20:30:00+00:00", "2025-01-01 04:30", "Jan 1, 2025, 4:30\u202fAM"},
      // Summer time on the eastern coast of North America, and winter.
      {"EST5EDT,M3.2.0,M11.1.0", "2024-07-01T12:00:00+00:00", "2024-07-01 08:00", "Jul 1, 2024, 8:00\u202fAM"},
      {"EST5EDT,M3.2.0,M11.1.0", "2024-01-01T12:00:00+00:00", "2024-01-01 07:00", "Jan 1, 2024, 7:00\u202fAM"},
      {"UTC0", "2024-02-29T00:00:00+00:00", "2024-02-29 00:00", "Feb 29, 2024, 12:00\u202fAM"},
  };
  for (const Case& c : cases) {
    const TimeZone zone(c.zone);
    EXPECT_EQ(local_time_text(Language::Zh, c.stored), c.chinese) << c.zone << " " << c.stored;
    EXPECT_EQ(local_time_text(Language::En, c.stored), c.english) << c.zone << " " << c.stored;
  }
  const TimeZone zone("CST-8");
  // The year 24 must keep its leading zeros.
  EXPECT_EQ(local_time_text(Language::Zh, "0024-05-01T08:09:10+00:00"), "0024-05-01 16:09") << "four digits a year";
}

TEST(LocalTimeTest, OtherTextsAreShownAsTheyStand) {
  const TimeZone zone("CST-8");
  // Another offset, a blank in place of the T, a missing offset or a one-digit month is enough for
  // the text not to count as a time stamp.
  for (const char* text : {"", "yesterday", "2024-05-01T08:09:10+02:00", "2024-05-01 08:09:10+00:00",
                           "2024-05-01T08:09:10", "2024-5-01T08:09:10+00:00"}) {
    EXPECT_FALSE(stored_instant(text)) << text;
    for (Language l : kLanguages) EXPECT_EQ(local_time_text(l, text), text);
    EXPECT_EQ(utc_time_text(text), text);
  }
  // Stamped, but no time there ever was: shown in UTC as stored.
  for (const char* impossible : {"2023-02-29T08:00:00+00:00", "2024-13-01T08:00:00+00:00", "2024-05-01T24:00:00+00:00",
                                 "2024-05-01T08:09:60+00:00"}) {
    // The form is right but a field is out of range: 2023 is no leap year, and month 13, hour 24
    // and second 60 do not pass. There is no instant to convert, so even the local text falls back
    // to UTC.
    EXPECT_FALSE(stored_instant(impossible)) << impossible;
    EXPECT_EQ(local_time_text(Language::En, impossible), utc_time_text(impossible));
  }
  // The fraction of a second is left out of the text.
  EXPECT_EQ(utc_time_text("2024-05-01T08:09:10.5+00:00"), "2024-05-01 08:09:10 UTC");
  // Instants are whole seconds since the start of 1970, so the quarter second in the next check is
  // dropped.
  EXPECT_EQ(stored_instant("1970-01-01T00:00:01+00:00"), 1);
  // The receipts' form names the same instant.
  EXPECT_EQ(stored_instant("1970-01-01T00:00:01.250Z"), 1);
  EXPECT_EQ(utc_time_text("2024-05-01T08:09:10.123Z"), "2024-05-01 08:09:10 UTC");
  EXPECT_EQ(local_time_text(Language::Zh, "2024-05-01T08:09:10.123Z"), "2024-05-01 16:09");
  // The form ending in Z needs its seconds too.
  EXPECT_FALSE(stored_instant("2024-05-01T08:09Z"));
}

TEST(NumbersTest, EnglishGroupsThousandsAndChineseWritesTheDigits) {
  EXPECT_EQ(count_text(Language::En, 1234567), "1,234,567");
  EXPECT_EQ(count_text(Language::En, -1234), "-1,234");
  EXPECT_EQ(count_text(Language::En, 999), "999");
  EXPECT_EQ(count_text(Language::Zh, 1234567), "1234567");
  // The last argument is the number of decimals, padded with zeros where needed; only English
  // groups the thousands.
  EXPECT_EQ(decimal_text(Language::En, 1234.5, 2), "1,234.50");
  EXPECT_EQ(decimal_text(Language::En, 0.0036, 4), "0.0036");
  EXPECT_EQ(decimal_text(Language::En, 2.0, 0), "2");
  EXPECT_EQ(decimal_text(Language::Zh, 1234.5, 2), "1234.50");
  EXPECT_EQ(decimal_text(Language::Zh, 0.0036, 4), "0.0036");
  for (Language l : kLanguages) {
    // The values that are no finite numbers read the same in every language.
    EXPECT_EQ(decimal_text(l, 0.0 / 0.0, 2), "NaN");
    EXPECT_EQ(decimal_text(l, 1.0 / 0.0, 2), "∞");
    // A larger number of decimals is cut down to nine instead of being refused.
    EXPECT_EQ(decimal_text(l, 1.5, 99), decimal_text(l, 1.5, 9)) << "nine digits at most";
  }
}

}  // namespace
}  // namespace kestrova::i18n
