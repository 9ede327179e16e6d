// The system's timestamps.
#pragma once

#include <chrono>
#include <string>

namespace kestrova {

// Current UTC time as "YYYY-MM-DDTHH:MM:SS.ffffff+00:00", the fraction and
// its point left out when the microseconds are zero.
std::string utc_timestamp();

// The same form for a given instant.
std::string utc_timestamp(std::chrono::system_clock::time_point t);

// An instant in UTC to the millisecond, always with three digits after the
// point and a "Z": "2025-03-01T09:30:00.125Z".
std::string utc_timestamp_ms(std::chrono::system_clock::time_point t);

}  // namespace kestrova
