/*
 * Formats a system_clock instant as UTC calendar text. Both formatters count ticks since the
 * epoch, split them into whole seconds and a fraction, and let gmtime_r break the seconds into
 * fields.
 */
#include "common/clock.h"

#include <cstdio>
#include <ctime>

namespace kestrova {

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(us / 1000000);
  auto frac = static_cast<long>(us % 1000000);
  // Division truncates toward zero, so an instant before 1970 leaves a negative remainder: -1
  // microsecond gives secs 0 and frac -1, which become -1 and 999999, the last microsecond of
  // 1969.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06ld", frac);
  // n counts what is already written, so the offset follows directly.
  std::snprintf(buf + n, sizeof buf - n, "+00:00");
  return buf;
}

std::string utc_timestamp_ms(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(ms / 1000);
  auto frac = static_cast<long>(ms % 1000);
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string utc_timestamp() { return utc_timestamp(std::chrono::system_clock::now()); }

}  // namespace kestrova
