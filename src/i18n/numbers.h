// Counts and decimals shown to people, as the interface language writes
// them: English groups the thousands ("1,234", "1,234.50"); Chinese writes
// the digits as the pages always have ("1234", "1234.50"). Identifiers
// (an iteration's "#3"), stored values shown as data (a confidence) and
// files keep their own form: these are for figures people read.
//
// Every function may be called from any thread.
#pragma once

#include <string>

#include "i18n/language.h"

namespace kestrova::i18n {

// A whole number: "1,234" in English, "1234" in Chinese.
std::string count_text(long long n);
std::string count_text(Language language, long long n);

// value with exactly digits (0 to 9) digits after the point, rounded:
// "0.0036", English "1,234.5000". A value that is no number reads "NaN",
// "∞" or "-∞".
std::string decimal_text(double value, int digits);
std::string decimal_text(Language language, double value, int digits);

}  // namespace kestrova::i18n
