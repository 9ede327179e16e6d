/*
 * Turns counts and decimals into text for the interface language: English goes through cached ICU
 * formatters, other languages through standard library formatting. The overloads without a
 * language read the process-wide one and forward it. When ICU fails, English falls back to the
 * plain digits, ungrouped.
 */
#include "i18n/numbers.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace kestrova::i18n {

namespace {

namespace number = icu::number;

constexpr int kMostDigits = 9;

// English formatters, one per count of fraction digits, made once: a
// localized formatter is immutable and may be shared between threads.
const number::LocalizedNumberFormatter& english(int digits) {
  static const std::array<number::LocalizedNumberFormatter, kMostDigits + 1> formatters = [] {
    std::array<number::LocalizedNumberFormatter, kMostDigits + 1> out;
    // Index d holds the formatter for exactly d fraction digits. A tie rounds away from zero:
    // 0.125 with d = 2 reads "0.13".
    for (int d = 0; d <= kMostDigits; ++d)
      out[static_cast<std::size_t>(d)] = number::NumberFormatter::withLocale(icu::Locale::getEnglish())
                                             .precision(number::Precision::fixedFraction(d))
                                             .roundingMode(UNUM_ROUND_HALFUP);
    return out;
  }();
  return formatters[static_cast<std::size_t>(digits)];
}

std::string english_text(double value, int digits) {
  UErrorCode status = U_ZERO_ERROR;
  const number::FormattedNumber formatted = english(digits).formatDouble(value, status);
  std::string out;
  if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(out);
  return out;
}

std::string plain_text(double value, int digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "∞" : "-∞";
  // The largest double has 309 digits before the point; with a sign, the point, nine decimals and
  // the terminator that makes 320 bytes or so, well within 512.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

}  // namespace

std::string count_text(long long n) { return count_text(language(), n); }

std::string count_text(Language language, long long n) {
  if (language != Language::En) return std::to_string(n);
  UErrorCode status = U_ZERO_ERROR;
  const number::FormattedNumber formatted = english(0).formatInt(n, status);
  std::string out;
  if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(out);
  return U_SUCCESS(status) && !out.empty() ? out : std::to_string(n);
}

std::string decimal_text(double value, int digits) { return decimal_text(language(), value, digits); }

std::string decimal_text(Language language, double value, int digits) {
  // english() indexes its array without a check, so the clamp must come first: 12 becomes 9, -1
  // becomes 0.
  digits = std::clamp(digits, 0, kMostDigits);
  if (language != Language::En || !std::isfinite(value)) return plain_text(value, digits);
  std::string out = english_text(value, digits);
  // An empty text is how english_text() reports an ICU failure.
  return out.empty() ? plain_text(value, digits) : out;
}

}  // namespace kestrova::i18n
