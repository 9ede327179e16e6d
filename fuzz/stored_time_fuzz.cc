// Stored times on arbitrary bytes, in both languages: a text that is no
// stored timestamp reads as it stands; one that is gives an instant that
// reads back the same in UTC, and a local time of its own form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_home.h"
#include "i18n/local_time.h"

namespace i18n = kestrova::i18n;
using kestrova::fuzzing::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool zoned = [] {
    // East of UTC by a whole day's part, with summer time: dates move.
    setenv("TZ", "XST-13XDT,M3.5.0,M10.5.0", 1);
    tzset();
    return true;
  }();
  (void)zoned;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<long long> instant = i18n::stored_instant(text);
  const std::string utc = i18n::utc_time_text(text);
  for (i18n::Language language : i18n::kLanguages) {
    const std::string local = i18n::local_time_text(language, text);
    if (!instant && utc == std::string(text) && local != utc) fail("a text that is no time changed");
    if (instant && local.empty()) fail("a stored time read as nothing");
  }
  if (instant) {
    if (!utc.ends_with(" UTC") || utc.size() != 23) fail("a stored time's UTC text is not of its form");
    const auto at = static_cast<std::time_t>(*instant);
    std::tm tm{};
    if (!gmtime_r(&at, &tm)) fail("an instant outside the calendar");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (utc != buf) fail("the instant does not read back as the stored time");
  }
  return 0;
}
