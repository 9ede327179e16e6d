#include "common/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrova::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned cp) {
  char buf[6] = {'\\', 'u', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15], kHex[cp & 15]};
  out.append(buf, 6);
}

// Decodes one UTF-8 sequence starting at s[i]; advances i. Input is valid UTF-8.
unsigned next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  unsigned cp = c & (0x3F >> (len - 1));
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Whether a byte needs more than copying: '"', '\\', a control character, or
// (in the ASCII form) DEL and every byte of a non-ASCII character.
bool special_byte(unsigned char c, bool ascii) { return c < 0x20 || c == '"' || c == '\\' || (ascii && c >= 0x7F); }

// The same test for eight bytes at once; exact as a yes/no answer.
bool special_word(std::uint64_t w, bool ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  std::uint64_t hit = ((w - kOnes * 0x20) & ~w & kHigh)  // a byte below 0x20
                      | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
  if (ascii) hit |= ((w + kOnes * (127 - 0x7E)) | w) & kHigh;  // a byte above 0x7E
  return hit != 0;
}

// Appends the escaped form of the special character at s[i]; advances i.
void append_escape(std::string& out, std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  switch (c) {
    case '"':
      out.append("\\\"");
      ++i;
      return;
    case '\\':
      out.append("\\\\");
      ++i;
      return;
    case '\n':
      out.append("\\n");
      ++i;
      return;
    case '\r':
      out.append("\\r");
      ++i;
      return;
    case '\t':
      out.append("\\t");
      ++i;
      return;
    case '\b':
      out.append("\\b");
      ++i;
      return;
    case '\f':
      out.append("\\f");
      ++i;
      return;
    default:
      break;
  }
  if (c < 0x80) {
    append_u_escape(out, c);
    ++i;
    return;
  }
  unsigned cp = next_code_point(s, i);
  if (cp >= 0x10000) {
    cp -= 0x10000;
    append_u_escape(out, 0xD800 + (cp >> 10));
    append_u_escape(out, 0xDC00 + (cp & 0x3FF));
  } else {
    append_u_escape(out, cp);
  }
}

#if defined(__SSE2__)
// Bit i set for each special byte among the sixteen at p.
template <bool kAscii>
unsigned special_mask16(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i below_space = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  __m128i hit = _mm_or_si128(
      below_space, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  if constexpr (kAscii) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x7F)), x));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

template <bool kAscii>
void append_string_as(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* data = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0, run = 0;
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time, straight to the first special one.
    if (i + 16 <= n) {
      const unsigned mask = special_mask16<kAscii>(data + i);
      if (mask == 0) {
        i += 16;
        continue;
      }
      i += static_cast<std::size_t>(__builtin_ctz(mask));
      out.append(data + run, i - run);
      append_escape(out, s, i);
      run = i;
      continue;
    }
#endif
    // Eight plain bytes at a time, then the special one byte by byte.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (!special_word(w, kAscii)) {
        i += 8;
        continue;
      }
    }
    if (!special_byte(static_cast<unsigned char>(data[i]), kAscii)) {
      ++i;
      continue;
    }
    out.append(data + run, i - run);
    append_escape(out, s, i);
    run = i;
  }
  out.append(data + run, n - run);
  out.push_back('"');
}

void append_string(std::string& out, std::string_view s, bool ascii) {
  if (ascii)
    append_string_as<true>(out, s);
  else
    append_string_as<false>(out, s);
}

// ",\n" and the indentation of the deepest line, so that a separator, line
// break and indentation go out in one append.
struct Breaks {
  char text[2 + 2 * (kMaxDepth + 1)];
  constexpr Breaks() : text() {
    text[0] = ',';
    text[1] = '\n';
    for (std::size_t i = 2; i < sizeof text; ++i) text[i] = ' ';
  }
};
constexpr Breaks kBreaks;

// A line break and the indentation of a line `depth` levels in, after a
// comma when `comma`.
void indent(std::string& out, int depth, bool comma = false) {
  const char* from = kBreaks.text + (comma ? 0 : 1);
  const std::size_t n = (comma ? 2 : 1) + 2 * static_cast<std::size_t>(depth);
  // Through libc's memcpy: inlined, this copy became a slow string move.
  const std::size_t at = out.size();
  if (out.capacity() - at < n) out.reserve(std::max(2 * out.capacity(), at + n));
  out.append(n, ' ');
  std::memcpy(out.data() + at, from, comma ? 2 : 1);
}

[[noreturn]] void too_deep() {
  throw DepthError("JSON value nests deeper than " + std::to_string(kMaxDepth) + " levels of arrays and objects");
}

template <typename Int>
void append_integer(std::string& out, Int i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void write(std::string& out, const Value& v, Style style, int depth) {
  const bool ascii = style == Style::Ascii;
  const bool pretty = style == Style::Indented;
  switch (v.type()) {
    case Value::Type::Null:
      out.append("null", 4);
      return;
    case Value::Type::Bool:
      if (v.as_bool())
        out.append("true", 4);
      else
        out.append("false", 5);
      return;
    case Value::Type::Int:
      append_integer(out, v.as_int());
      return;
    case Value::Type::UInt:
      append_integer(out, v.as_uint());
      return;
    case Value::Type::Real:
      append_real(out, v.as_real());
      return;
    case Value::Type::String:
      append_string(out, v.as_string(), ascii);
      return;
    case Value::Type::Array: {
      if (depth >= kMaxDepth) too_deep();
      const Array& a = v.as_array();
      if (a.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Value& e : a) {
        if (pretty)
          indent(out, depth + 1, !first);
        else if (!first)
          out.append(", ", 2);
        first = false;
        write(out, e, style, depth + 1);
      }
      if (pretty) indent(out, depth);
      out.push_back(']');
      return;
    }
    case Value::Type::Object: {
      if (depth >= kMaxDepth) too_deep();
      const Object& o = v.as_object();
      if (o.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const Member& m : o) {
        if (pretty)
          indent(out, depth + 1, !first);
        else if (!first)
          out.append(", ", 2);
        first = false;
        append_string(out, m.key, ascii);
        out.append(": ", 2);
        write(out, m.value, style, depth + 1);
      }
      if (pretty) indent(out, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void append_real(std::string& out, double d) {
  if (std::isnan(d)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(d)) {
    out.append(d > 0 ? "Infinity" : "-Infinity");
    return;
  }
  // Shortest round-trip digits, then laid out as a repr: positional for
  // decimal exponents -4..15, scientific with a signed two-digit exponent else.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  std::size_t nd = 0;
  while (*p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  if (exp >= -4 && exp < 16) {
    const int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
      out.append("0.");
      out.append(static_cast<std::size_t>(-point), '0');
      out.append(digits, nd);
    } else if (static_cast<std::size_t>(point) >= nd) {
      out.append(digits, nd);
      out.append(static_cast<std::size_t>(point) - nd, '0');
      out.append(".0");
    } else {
      out.append(digits, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits + point, nd - static_cast<std::size_t>(point));
    }
  } else {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, nd - 1);
    }
    const int mag = exp < 0 ? -exp : exp;
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    if (mag < 10) out.push_back('0');
    append_integer(out, mag);
  }
}

std::string real_text(double d) {
  std::string out;
  append_real(out, d);
  return out;
}

void append_quoted(std::string& out, std::string_view s, Style style) { append_string(out, s, style == Style::Ascii); }

std::string quote(std::string_view s, Style style) {
  std::string out;
  append_string(out, s, style == Style::Ascii);
  return out;
}

void dump_to(std::string& out, const Value& v, Style style, int depth) { write(out, v, style, depth); }

std::string dump(const Value& v, Style style) {
  std::string out;
  write(out, v, style, 0);
  return out;
}

std::string text_of(const Value& v, std::string_view null_text) {
  if (v.is_string()) return v.as_string();
  if (v.is_null()) return std::string(null_text);
  return dump(v, Style::SingleLine);
}

}  // namespace kestrova::json
