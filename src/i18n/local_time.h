// Stored times as people read them: in this computer's time zone, written
// the way the interface language writes a date and a time, with the same
// instant in UTC for a title beside it (a table cell's, a tooltip's), so that
// a time is never shown in UTC alone nor without it at hand.
//
// A stored time is the system's timestamp, "2024-05-01T08:09:10.123456+00:00"
// (common/clock.h), or a receipt's, "2024-05-01T08:09:10.123Z"; any other
// text is shown as it stands.
//
// Every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "i18n/language.h"

namespace kestrova::i18n {

// The seconds since the epoch of a stored timestamp; none for any other text
// (another offset, a date without a time, a time that cannot be).
std::optional<long long> stored_instant(std::string_view timestamp);

// A stored timestamp in the local time zone (TZ as the C library reads it),
// to the minute, in language (the interface language when not given):
//   Chinese  "2024-05-01 16:09"
//   English  "May 1, 2024, 4:09 PM" (ICU's medium date and short time)
// Other texts as they are.
std::string local_time_text(std::string_view timestamp);
std::string local_time_text(Language language, std::string_view timestamp);

// A stored timestamp in UTC to the second, the same in every language:
// "2024-05-01 08:09:10 UTC". Other texts as they are.
std::string utc_time_text(std::string_view timestamp);

}  // namespace kestrova::i18n
