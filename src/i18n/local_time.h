// Stored times as people read them.
//
// Every time the program stores is UTC, in the form of
// "2027-01-04T13:30:05.123456+00:00" (the fraction left out when it is
// zero), or in the receipts' "2027-01-04T13:30:05.123Z". People are shown it
// in their own time zone (as the C library last read it: $TZ, else the
// system's; whoever changes $TZ calls tzset) and in the interface language's
// way of writing a date and a time of day: "Jan 4, 2027, 9:30 PM" in English,
// "2027年1月4日 21:30" in Chinese.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "i18n/language.h"

namespace kestrova::i18n {

// The moment a stored time names, in milliseconds since 1970 (UTC); no value
// for text of any other form.
std::optional<double> stored_time_millis(std::string_view stored);

// The stored time in local time, in `language`'s medium date and short time
// of day; text of another form comes back unchanged. Thread-safe.
std::string local_time_text(std::string_view stored, Language language);
std::string local_time_text(std::string_view stored);  // in the interface language

}  // namespace kestrova::i18n
