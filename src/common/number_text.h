// Numbers as people type them into a form or a command line. Every front end
// reads a typed number through this one function, so the page and the
// command line accept exactly the same texts.
#pragma once

#include <optional>
#include <string_view>

namespace kestrova::text {

// The number a text states in decimal notation: an optional sign ("+" or
// "-"), digits with an optional fraction (".5" and "5." included), and an
// optional exponent ("e-3", "E+2"), with white space around it. No value for
// anything else: empty text, hexadecimal ("0x1p-2"), "inf", "nan", separators
// or units, and numbers too large or too small in magnitude for a double (1e400,
// 1e-400), which would otherwise become an infinity or silently 0. The value
// is the double nearest to the text, whatever the process's locale.
std::optional<double> finite_number(std::string_view typed);

}  // namespace kestrova::text
