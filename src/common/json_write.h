// The three text forms in which the workbench writes JSON documents.
//
//   Indented:   two-space indentation, one member or element per line,
//               "{}" / "[]" when empty, UTF-8 kept, no trailing newline.
//   SingleLine: one line, ", " between items and ": " after keys, UTF-8 kept.
//   Ascii:      SingleLine with every non-ASCII character (and DEL) as a
//               lowercase \uXXXX escape, surrogate pairs beyond the BMP.
//
// Reals are written in the shortest form that reads back to the same double,
// always with a fraction or exponent (0.0, 0.75, 1e-05, 1e+16); integers
// without. Strings escape '"', '\\', \n \r \t \b \f and other control
// characters as \u00XX; "/" is not escaped.
#pragma once

#include <string>

#include "common/json.h"

namespace kestrova::json {

enum class Style { Indented, SingleLine, Ascii };

// Renders v in the given form. Text is assumed to be valid UTF-8.
std::string dump(const Value& v, Style style);

// Appends the rendering of v to out.
void dump_to(std::string& out, const Value& v, Style style);

// The text form of a real number described above ("0.0", "1e-05", "inf",
// "nan" are written as Infinity / -Infinity / NaN).
std::string real_text(double d);

// A JSON string literal for s, quotes included.
std::string quote(std::string_view s, Style style = Style::SingleLine);

}  // namespace kestrova::json
