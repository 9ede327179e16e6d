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
//
// A value that nests deeper than kMaxDepth, which the reader would refuse, is
// not written: the writers throw DepthError and leave nothing half done in a
// result of their own (dump_to may have appended part of the text to out).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kestrova::json {

enum class Style { Indented, SingleLine, Ascii };

// A value nests deeper than kMaxDepth.
class DepthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Renders v in the given form. Text is assumed to be valid UTF-8.
std::string dump(const Value& v, Style style);

// Appends the rendering of v to out as it reads when v stands `depth` levels
// inside enclosing arrays or objects: the Indented form indents its lines
// for that level, and the depth limit counts the enclosing levels.
void dump_to(std::string& out, const Value& v, Style style, int depth = 0);

// The text form of a real number described above ("0.0", "1e-05", "inf",
// "nan" are written as Infinity / -Infinity / NaN).
std::string real_text(double d);

// Appends real_text(d) to out.
void append_real(std::string& out, double d);

// A value as a person reads it: a text as it stands, null as null_text, and
// anything else in its SingleLine form. The one rule by which the front ends
// show stored and answered values as text.
std::string text_of(const Value& v, std::string_view null_text = "null");

// A JSON string literal for s, quotes included.
std::string quote(std::string_view s, Style style = Style::SingleLine);

// Appends quote(s, style) to out.
void append_quoted(std::string& out, std::string_view s, Style style);

}  // namespace kestrova::json
