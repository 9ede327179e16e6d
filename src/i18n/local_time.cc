#include "i18n/local_time.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace kestrova::i18n {

namespace {

bool digits(std::string_view t, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS", anything (the fraction), then "+00:00" (the
// project files' form) or "Z" (the receipts').
bool stamped(std::string_view t) {
  const bool utc = (t.size() >= 25 && t.ends_with("+00:00")) || (t.size() >= 20 && t.ends_with('Z'));
  return utc && digits(t, 0, 4) && t[4] == '-' && digits(t, 5, 2) && t[7] == '-' && digits(t, 8, 2) && t[10] == 'T' &&
         digits(t, 11, 2) && t[13] == ':' && digits(t, 14, 2) && t[16] == ':' && digits(t, 17, 2);
}

int number(std::string_view t, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

// English dates and times as ICU writes them, one formatter per thread (a
// formatter is not to be shared); it is given the wall-clock time already
// in the local zone, so it writes in GMT and adds nothing.
icu::DateFormat* english_format() {
  thread_local const std::unique_ptr<icu::DateFormat> format = [] {
    std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getEnglish()));
    if (f) f->setTimeZone(*icu::TimeZone::getGMT());
    return f;
  }();
  return format.get();
}

}  // namespace

std::optional<long long> stored_instant(std::string_view t) {
  if (!stamped(t)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = number(t, 0, 4) - 1900;
  tm.tm_mon = number(t, 5, 2) - 1;
  tm.tm_mday = number(t, 8, 2);
  tm.tm_hour = number(t, 11, 2);
  tm.tm_min = number(t, 14, 2);
  tm.tm_sec = number(t, 17, 2);
  // The system writes no leap second: a second of 60 is no time it stored.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return std::nullopt;
  const std::tm asked = tm;
  const std::time_t at = ::timegm(&tm);
  // A day the month does not have (30 February) comes back as another.
  if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) return std::nullopt;
  return static_cast<long long>(at);
}

std::string utc_time_text(std::string_view t) {
  if (!stamped(t)) return std::string(t);
  std::string out;
  out.reserve(23);
  out.append(t.substr(0, 10)).append(1, ' ').append(t.substr(11, 8)).append(" UTC");
  return out;
}

std::string local_time_text(std::string_view timestamp) { return local_time_text(language(), timestamp); }

std::string local_time_text(Language language, std::string_view timestamp) {
  const std::optional<long long> instant = stored_instant(timestamp);
  if (!instant) return utc_time_text(timestamp);
  const auto at = static_cast<std::time_t>(*instant);
  std::tm local{};
  if (!::localtime_r(&at, &local)) return utc_time_text(timestamp);
  if (language == Language::En) {
    if (icu::DateFormat* format = english_format()) {
      // The local wall-clock time, written as if it were GMT.
      std::tm wall = local;
      const double wall_ms = static_cast<double>(::timegm(&wall)) * 1000.0;
      icu::UnicodeString shown;
      format->format(wall_ms, shown);
      std::string out;
      shown.toUTF8String(out);
      return out;
    }
  }
  // Four digits of the year, whatever the year (strftime's %Y pads none).
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return buf;
}

}  // namespace kestrova::i18n
