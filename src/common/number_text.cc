#include "common/number_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "common/text.h"

namespace kestrova::text {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of digits at `at`.
std::size_t digits_at(std::string_view s, std::size_t at) {
  std::size_t n = 0;
  while (at + n < s.size() && digit(s[at + n])) ++n;
  return n;
}

// Whether s is exactly [+-]digits[.digits][e[+-]digits] with a digit before
// or after the point.
bool decimal_form(std::string_view s) {
  std::size_t at = s.starts_with('-') || s.starts_with('+') ? 1 : 0;
  const std::size_t whole = digits_at(s, at);
  at += whole;
  std::size_t fraction = 0;
  if (at < s.size() && s[at] == '.') {
    fraction = digits_at(s, at + 1);
    at += 1 + fraction;
  }
  if (whole + fraction == 0) return false;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
    const std::size_t exponent = digits_at(s, at);
    if (exponent == 0) return false;
    at += exponent;
  }
  return at == s.size();
}

}  // namespace

std::optional<double> finite_number(std::string_view typed) {
  std::string t = trim(typed);
  if (!decimal_form(t)) return std::nullopt;
  if (t.starts_with('+')) t.erase(0, 1);  // which from_chars does not take
  double value = 0;
  const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (err != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace kestrova::text
