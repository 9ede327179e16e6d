#include "i18n/local_time.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <ctime>
#include <memory>

namespace kestrova::i18n {

namespace {

bool digits(std::string_view t, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

int number(std::string_view t, std::size_t from, std::size_t n) {
  int out = 0;
  for (std::size_t i = from; i < from + n; ++i) out = out * 10 + (t[i] - '0');
  return out;
}

// A formatter, set to a zone's offset. It is not safe to share between
// threads: each keeps its own, and changes its zone only when the offset
// does (a table's times mostly share one).
struct Formatter {
  std::unique_ptr<icu::DateFormat> format;
  std::optional<long> offset_seconds;
};

icu::DateFormat* formatter(Language language, long offset_seconds) {
  thread_local std::array<Formatter, kLanguages.size()> formats;
  Formatter& f = formats[static_cast<std::size_t>(language)];
  if (!f.format)
    f.format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                           icu::Locale(language == Language::En ? "en" : "zh_CN")));
  if (f.format && f.offset_seconds != offset_seconds) {
    f.format->adoptTimeZone(new icu::SimpleTimeZone(static_cast<int32_t>(offset_seconds * 1000), "local"));
    f.offset_seconds = offset_seconds;
  }
  return f.format.get();
}

}  // namespace

std::optional<double> stored_time_millis(std::string_view stored) {
  const std::string_view t = stored;
  // YYYY-MM-DDTHH:MM:SS, an optional fraction of one to six digits, and
  // +00:00 (or Z, as the receipts end theirs).
  const std::size_t zone = t.ends_with("+00:00") ? 6 : t.ends_with("Z") ? 1 : 0;
  if (zone == 0 || t.size() < 19 + zone || !digits(t, 0, 4) || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' ||
      !digits(t, 8, 2) || t[10] != 'T' || !digits(t, 11, 2) || t[13] != ':' || !digits(t, 14, 2) || t[16] != ':' ||
      !digits(t, 17, 2))
    return std::nullopt;
  const std::string_view fraction = t.substr(19, t.size() - 19 - zone);
  if (!fraction.empty() &&
      (fraction.size() < 2 || fraction.size() > 7 || fraction[0] != '.' || !digits(fraction, 1, fraction.size() - 1)))
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = number(t, 0, 4) - 1900;
  tm.tm_mon = number(t, 5, 2) - 1;
  tm.tm_mday = number(t, 8, 2);
  tm.tm_hour = number(t, 11, 2);
  tm.tm_min = number(t, 14, 2);
  tm.tm_sec = number(t, 17, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  // Milliseconds: the fraction's first three digits.
  int ms = 0;
  for (std::size_t i = 1; i < 4; ++i) ms = ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return static_cast<double>(::timegm(&tm)) * 1000.0 + ms;
}

std::string local_time_text(std::string_view stored, Language language) {
  const std::optional<double> millis = stored_time_millis(stored);
  if (!millis) return std::string(stored);
  // The zone's offset at that moment, summer time included, as the C
  // library knows it (from $TZ when it was last read: tzset).
  const auto seconds = static_cast<std::time_t>(std::floor(*millis / 1000.0));
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return std::string(stored);
  // The text names the minute: the times of a table made in one go share
  // it often, and are written once.
  struct Shown {
    Language language;
    std::time_t minute;
    long offset_seconds;
    std::string text;
  };
  thread_local std::optional<Shown> last;
  const std::time_t minute = seconds / 60 - (seconds % 60 < 0 ? 1 : 0);
  if (last && last->language == language && last->minute == minute && last->offset_seconds == local.tm_gmtoff)
    return last->text;
  icu::DateFormat* format = formatter(language, local.tm_gmtoff);
  if (!format) return std::string(stored);
  icu::UnicodeString shown;
  format->format(*millis, shown);
  std::string out;
  shown.toUTF8String(out);
  last = Shown{language, minute, local.tm_gmtoff, out};
  return out;
}

std::string local_time_text(std::string_view stored) { return local_time_text(stored, language()); }

}  // namespace kestrova::i18n
