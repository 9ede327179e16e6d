/*
 * Produces random text and makes arbitrary bytes fit to send to a page. Text passes through
 * valid_utf8 for repair before html_escape replaces the markup characters; append_html_escaped
 * skips both when a scan shows neither is needed. Failure messages are repaired but not
 * HTML-escaped here.
 */
#include <span>

#include "common/json_parse.h"
#include "platform/env.h"
#include "ui/internal.h"

namespace kestrova::ui::detail {

// Gives 2 * n characters, high half of each byte first: 0x3A becomes "3a".
std::string random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  platform::env().random_bytes(std::as_writable_bytes(std::span(bytes.data(), n)));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Gives n characters of five random bits each; as 256 is a multiple of 32, the mask favours no
// character.
std::string random_base32(std::size_t n) {
  std::string bytes(n, '\0');
  platform::env().random_bytes(std::as_writable_bytes(std::span(bytes.data(), n)));
  static constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  out.reserve(n);
  for (unsigned char c : bytes) out += kBase32[c & 31];
  return out;
}

std::string valid_utf8(std::string_view s) {
  if (json::is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    // Find the longest well-formed sequence starting at i (1..4 bytes).
    std::size_t len = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n) {
      if (json::is_valid_utf8(s.substr(i, n))) {
        len = n;
        break;
      }
    }
    // A byte that starts no valid sequence becomes one U+FFFD and the scan resumes at the next
    // byte, so "a\xFFb" keeps both letters.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

void append_html_escaped(std::string& out, std::string_view raw) {
  // Most texts need no escaping at all: they go in whole.
  bool plain = true;
  unsigned char high = 0;
  for (unsigned char c : raw) {
    if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\0') {
      plain = false;
      break;
    }
    // Stays below 0x80 only while all bytes are ASCII, which spares the UTF-8 check below.
    high |= c;
  }
  if (plain && (high < 0x80 || json::is_valid_utf8(raw))) {
    out.append(raw);
    return;
  }
  out += html_escape(raw);
}

std::string html_escape(std::string_view raw) {
  std::string s = valid_utf8(raw);
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // NUL is valid UTF-8, so the repair above lets it through.
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// failure must hold an exception, since rethrowing a null pointer is undefined.
std::string failure_message(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::string what = e.what();
    return what.empty() ? std::string("the action failed") : valid_utf8(what);
  } catch (...) {
    return "the action failed with an unknown error";
  }
}

}  // namespace kestrova::ui::detail
