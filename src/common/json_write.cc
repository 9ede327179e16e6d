#include "common/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kestrova::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned cp) {
  char buf[6] = {'\\', 'u', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15], kHex[cp & 15]};
  out.append(buf, 6);
}

// Decodes one UTF-8 sequence starting at s[i]; advances i. Input is valid UTF-8.
unsigned next_code_point(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { ++i; return c; }
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  unsigned cp = c & (0x3F >> (len - 1));
  for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

void append_string(std::string& out, std::string_view s, bool ascii) {
  out.push_back('"');
  std::size_t i = 0, run = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      default: break;
    }
    bool special = esc != nullptr || c < 0x20 || (ascii && c >= 0x7F);
    if (!special) { ++i; continue; }
    out.append(s.data() + run, i - run);
    if (esc) {
      out.append(esc);
      ++i;
    } else if (c < 0x80) {
      append_u_escape(out, c);
      ++i;
    } else {
      unsigned cp = next_code_point(s, i);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        append_u_escape(out, 0xD800 + (cp >> 10));
        append_u_escape(out, 0xDC00 + (cp & 0x3FF));
      } else {
        append_u_escape(out, cp);
      }
    }
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write(std::string& out, const Value& v, Style style, int depth) {
  const bool ascii = style == Style::Ascii;
  const bool pretty = style == Style::Indented;
  switch (v.type()) {
    case Value::Type::Null: out.append("null"); return;
    case Value::Type::Bool: out.append(v.as_bool() ? "true" : "false"); return;
    case Value::Type::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, r.ptr);
      return;
    }
    case Value::Type::Real: out.append(real_text(v.as_real())); return;
    case Value::Type::String: append_string(out, v.as_string(), ascii); return;
    case Value::Type::Array: {
      const Array& a = v.as_array();
      if (a.empty()) { out.append("[]"); return; }
      out.push_back('[');
      bool first = true;
      for (const Value& e : a) {
        if (!first) out.append(pretty ? "," : ", ");
        first = false;
        if (pretty) indent(out, depth + 1);
        write(out, e, style, depth + 1);
      }
      if (pretty) indent(out, depth);
      out.push_back(']');
      return;
    }
    case Value::Type::Object: {
      const Object& o = v.as_object();
      if (o.empty()) { out.append("{}"); return; }
      out.push_back('{');
      bool first = true;
      for (const Member& m : o) {
        if (!first) out.append(pretty ? "," : ", ");
        first = false;
        if (pretty) indent(out, depth + 1);
        append_string(out, m.key, ascii);
        out.append(": ");
        write(out, m.value, style, depth + 1);
      }
      if (pretty) indent(out, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string real_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Shortest round-trip digits, then laid out as a repr: positional for
  // decimal exponents -4..15, scientific with a signed two-digit exponent else.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::atoi(sci.c_str() + e + 1);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  std::string out = neg ? "-" : "";
  if (exp >= -4 && exp < 16) {
    int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, point);
      out += '.';
      out += digits.substr(point);
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  }
  return out;
}

std::string quote(std::string_view s, Style style) {
  std::string out;
  append_string(out, s, style == Style::Ascii);
  return out;
}

void dump_to(std::string& out, const Value& v, Style style) { write(out, v, style, 0); }

std::string dump(const Value& v, Style style) {
  std::string out;
  write(out, v, style, 0);
  return out;
}

}  // namespace kestrova::json
