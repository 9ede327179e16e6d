/*
 * Quotes a text for error messages by decoding it one code point at a time with ICU, then copying
 * the character's bytes or writing an escape. The enclosing quote is settled first, because the
 * loop must know which quote to escape.
 */
#include "disciplines/quoted_literal.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace kestrova::disciplines {

namespace {

bool is_escaped_category(UChar32 c) {
  // The space has category Zs, so it must be let through before the lookup.
  if (c == U' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:         // Cc
    case U_FORMAT_CHAR:          // Cf
    case U_SURROGATE:            // Cs
    case U_PRIVATE_USE_CHAR:     // Co
    case U_UNASSIGNED:           // Cn
    case U_SPACE_SEPARATOR:      // Zs
    case U_LINE_SEPARATOR:       // Zl
    case U_PARAGRAPH_SEPARATOR:  // Zp
      return true;
    default:
      return false;
  }
}

void append_code_point_escape(std::string& out, std::uint32_t c) {
  char buf[16];
  if (c <= 0xff)
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
  else if (c <= 0xffff)
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  else
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
  out += buf;
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // With both kinds of quote present, single quotes enclose the text and the inner single ones are
  // escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';

  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      // Ill-formed UTF-8: show every byte of the ill-formed stretch.
      for (std::int32_t j = start; j < i; ++j) append_code_point_escape(out, 0xdc00u + s[j]);
      continue;
    }
    if (c == '\\' || c == quote) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      // Tab, line feed and carriage return are control characters too, so they are tested before
      // the category, which would write a tab as \x09.
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (is_escaped_category(c)) {
      append_code_point_escape(out, static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += quote;
  return out;
}

}  // namespace kestrova::disciplines
