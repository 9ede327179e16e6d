#include "i18n/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kestrova::i18n {
namespace {

// Sets TZ for the test's length and gives the old value back.
class InTimeZone {
 public:
  explicit InTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~InTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  InTimeZone(const InTimeZone&) = delete;
  InTimeZone& operator=(const InTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// ICU writes a narrow no-break space before AM and PM.
std::string without_narrow_space(std::string text) {
  for (std::size_t at = text.find("\u202f"); at != std::string::npos; at = text.find("\u202f"))
    text.replace(at, 3, " ");
  return text;
}

TEST(LocalTime, StoredTimesAreReadInEveryFormTheStoreWrites) {
  struct Case {
    const char* stored;
    std::optional<double> millis;
  };
  const Case cases[] = {
      {"2027-01-04T13:30:05+00:00", 1799069405000.0},
      {"2027-01-04T13:30:05.5+00:00", 1799069405500.0},
      {"2027-01-04T13:30:05.123456+00:00", 1799069405123.0},
      {"1970-01-01T00:00:00+00:00", 0.0},
      {"2027-01-04T13:30:05.125Z", 1799069405125.0},  // a receipt's
      {"2027-01-04T13:30:05Z", 1799069405000.0},
      {"2027-01-04T13:30:05.125z", std::nullopt},
      {"2027-01-04 13:30:05+00:00", std::nullopt},
      {"2027-01-04T13:30:05.+00:00", std::nullopt},
      {"2027-01-04T13:30:05.12345678+00:00", std::nullopt},
      {"2027-13-04T13:30:05+00:00", std::nullopt},
      {"2027-01-04T13:30:05+08:00", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(stored_time_millis(c.stored), c.millis) << c.stored;
}

TEST(LocalTime, ShownInTheLocalZoneAsEachLanguageWritesIt) {
  struct Case {
    const char* zone;
    const char* stored;
    const char* english;
    const char* chinese;
  };
  const Case cases[] = {
      {"UTC0", "2027-01-04T13:30:05.123456+00:00", "Jan 4, 2027, 1:30 PM", "2027年1月4日 13:30"},
      {"XST-8", "2027-01-04T13:30:05+00:00", "Jan 4, 2027, 9:30 PM", "2027年1月4日 21:30"},
      // West of Greenwich the day before; summer time by the rule of the zone.
      {"EST5EDT,M3.2.0,M11.1.0", "2027-01-04T03:00:00+00:00", "Jan 3, 2027, 10:00 PM", "2027年1月3日 22:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "2027-07-04T03:00:00+00:00", "Jul 3, 2027, 11:00 PM", "2027年7月3日 23:00"},
  };
  for (const Case& c : cases) {
    const InTimeZone zone(c.zone);
    EXPECT_EQ(without_narrow_space(local_time_text(c.stored, Language::En)), c.english) << c.zone << " " << c.stored;
    EXPECT_EQ(local_time_text(c.stored, Language::Zh), c.chinese) << c.zone << " " << c.stored;
  }
}

TEST(LocalTime, TextOfAnotherFormIsShownAsItIs) {
  for (const char* text : {"", "N/A", "2027-01-04", "2027-01-04T13:30:05+02:00"}) {
    EXPECT_EQ(local_time_text(text, Language::En), text);
    EXPECT_EQ(local_time_text(text, Language::Zh), text);
  }
}

TEST(LocalTime, FollowsTheInterfaceLanguage) {
  const InTimeZone zone("UTC0");
  set_language(Language::En);
  const std::string english = local_time_text("2027-01-04T13:30:05+00:00");
  set_language(kDefaultLanguage);
  EXPECT_EQ(without_narrow_space(english), "Jan 4, 2027, 1:30 PM");
  EXPECT_EQ(local_time_text("2027-01-04T13:30:05+00:00"), "2027年1月4日 13:30");
}

}  // namespace
}  // namespace kestrova::i18n
