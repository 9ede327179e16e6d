/*
 * Turns the raw bytes of a request head into an HttpRequest and converts URL text to and from
 * percent-coding. parse_request_head cuts off the first line and gives it to parse_request_line,
 * which passes the query on to parse_query; read_header_lines then walks the remaining lines and
 * reports where and why it stopped. The finish step turns that report into the status and the
 * number of bytes taken. declared_length stands apart from this path and scans the head text by
 * itself. Nothing here keeps state between calls.
 */
#include "ui/request_parser.h"

#include <algorithm>
#include <array>
#include <set>

namespace kestrova::ui::detail {

namespace {

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space_or_tab(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space_or_tab(s.back())) s.remove_suffix(1);
  return s;
}

// Calls fn with each piece of s between the delimiters, trimmed of spaces and
// tabs; empty pieces are left out.
template <class Fn>
void split(std::string_view s, char delimiter, Fn fn) {
  // With a delimiter at the very end, begin becomes s.size(); find and substr both accept that
  // position, so the last piece is merely empty and is dropped.
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = s.find(delimiter, begin);
    std::string_view piece =
        trim(s.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (!piece.empty()) fn(piece);
    if (end == std::string_view::npos) return;
    begin = end + 1;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of count hex digits at s[at], or -1 when they are not all there.
int hex_value(std::string_view s, std::size_t at, std::size_t count) {
  // The length is checked before any digit is read, so callers may pass a position past the end,
  // as decode_url does for a "%u" that closes the text. With at most four digits, the value stays
  // within 0xFFFF.
  if (at + count > s.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    int d = hex_digit(s[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Appends a code point below 0x10000 as UTF-8; a surrogate adds nothing.
void append_utf8(std::string& out, int code) {
  // The ranges give one, two or three bytes. 0x20AC takes the last branch: 0xE0 | 2, 0x80 | 0x02
  // and 0x80 | 0x2C, which is E2 82 AC.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0xD800 || code >= 0xE000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The comparison is exact, so "get" is not a known method.
bool is_known_method(std::string_view method) {
  static constexpr std::array<std::string_view, 10> kMethods = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                                "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

// Reads the request line (with its line end) into request; false when it is
// not one. The fields read before the fault stay set.
bool parse_request_line(std::string_view line, HttpRequest& request) {
  // The line ends at a NUL byte as much as at its end.
  line = line.substr(0, line.find('\0'));
  // A line cut at a NUL has lost its line feed, so it is refused here together with lines that end
  // in a bare LF or have no line end.
  if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") return false;
  line.remove_suffix(2);

  // Pieces after the third are still counted though not stored, so "GET /a b HTTP/1.1" ends with
  // four parts and is refused. Extra spaces yield empty pieces, which split does not report.
  std::size_t parts = 0;
  split(line, ' ', [&](std::string_view part) {
    if (parts == 0) request.method = part;
    if (parts == 1) request.target = part;
    if (parts == 2) request.version = part;
    ++parts;
  });
  if (parts != 3 || !is_known_method(request.method)) return false;
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return false;

  // The fragment goes before the target is split, so a "?" inside it does not count: "/a?x=1#y?z"
  // is read as "/a?x=1".
  request.target = request.target.substr(0, request.target.find('#'));
  parts = 0;
  split(request.target, '?', [&](std::string_view part) {
    if (parts == 0) request.path = decode_url(part, false);
    if (parts == 1) parse_query(part, request.params);
    ++parts;
  });
  return parts <= 2;
}

// Adds the header a line (without its CRLF) holds, if it holds one.
void parse_header_line(std::string_view line, HttpHeaders& headers) {
  while (!line.empty() && is_space_or_tab(line.back())) line.remove_suffix(1);
  // The first colon splits the line, so "Host: localhost:80" keeps "localhost:80" as its value.
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && is_space_or_tab(value.front())) value.remove_prefix(1);
  if (value.empty()) return;
  headers.emplace(std::string(line.substr(0, colon)), decode_url(value, false));
}

// Tells how read_header_lines came to stop. At most one flag is set; with neither, the input ran
// out before the head ended, which finish reports as unterminated.
struct HeaderLines {
  std::size_t end = 0;    // where reading stopped
  bool complete = false;  // stopped at the empty line that ends the head
  bool too_long = false;  // stopped after a line over kMaxHeaderLine
};

// Reads header lines from input[pos] into headers (nullptr: reads past them).
HeaderLines read_header_lines(std::string_view input, std::size_t pos, HttpHeaders* headers) {
  HeaderLines result;
  while (pos < input.size()) {
    std::size_t newline = input.find('\n', pos);
    // A last piece without a line feed is not consumed: pos still stands at its start.
    if (newline == std::string_view::npos) break;
    std::string_view line = input.substr(pos, newline + 1 - pos);
    // Moving on before the checks makes skipped lines, the empty line and an overlong line all
    // count as consumed.
    pos = newline + 1;
    // The size test also keeps size() - 2 from wrapping around for a lone line feed.
    if (line.size() < 2 || line[line.size() - 2] != '\r') continue;  // a bare LF: not a line of ours
    if (line.size() == 2) {
      result.complete = true;
      break;
    }
    // The size includes the CRLF: 8192 bytes pass, 8193 stop the reading.
    if (line.size() > kMaxHeaderLine) {
      result.too_long = true;
      break;
    }
    if (headers) parse_header_line(line.substr(0, line.size() - 2), *headers);
  }
  result.end = pos;
  return result;
}

}  // namespace

HeadParse parse_request_head(std::string_view input) {
  HeadParse out;
  std::size_t newline = input.find('\n');
  // Without a line feed the whole input is the line; it is then refused for its length or for the
  // missing CRLF.
  std::size_t line_end = newline == std::string_view::npos ? input.size() : newline + 1;
  std::string_view line = input.substr(0, line_end);

  // Sets the outcome from the way the header lines ended. Running out of input turns status 0 into
  // 400 but leaves a 414 as it is.
  auto finish = [&](int status, const HeaderLines& lines) {
    out.status = status;
    out.consumed = lines.end;
    if (!lines.complete && !lines.too_long) {
      out.status = status == 0 ? 400 : status;
      out.unterminated = true;
    }
    // out is captured by reference and is no local of the lambda, so without the move it would be
    // copied.
    return std::move(out);
  };

  // The header lines are read past without being stored, so that consumed ends behind this head
  // and not in the middle of it.
  if (line.size() > kMaxRequestLine) return finish(414, read_header_lines(input, line_end, nullptr));
  if (!parse_request_line(line, out.request)) {
    out.status = 400;
    out.consumed = line_end;
    return out;
  }
  HeaderLines lines = read_header_lines(input, line_end, &out.request.headers);
  return finish(lines.too_long ? 400 : 0, lines);
}

// Looks at each line of head, a last one without a line feed included, and keeps the largest
// number found. Of two lines with 5 and 12 it returns 12.
std::uint64_t declared_length(std::string_view head) {
  static constexpr std::string_view kName = "content-length:";
  std::uint64_t largest = 0;
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < kName.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i) {
      char c = line[i];
      // Lower-cases the line's character but not the name's, so kName has to be written in lower
      // case.
      match = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kName[i];
    }
    if (!match) continue;
    std::uint64_t n = 0;
    for (char c : line.substr(kName.size())) {
      if (c < '0' || c > '9') continue;
      // The bound is the largest n for which n * 10 + 9 still fits. Once n is UINT64_MAX it lies
      // above the bound, so further digits leave it there.
      n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    largest = std::max(largest, n);
  }
  return largest;
}

std::string decode_url(std::string_view s, bool plus_as_space) {
  std::string out;
  // Decoding never lengthens the text: three characters become one byte and six become at most
  // three, so this reservation is enough.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 1 < s.size()) {
      if (s[i + 1] == 'u') {
        int code = hex_value(s, i + 2, 4);
        if (code >= 0) {
          append_utf8(out, code);
          // Together with the loop's own step this skips the six characters of "%uXXXX". They are
          // skipped for a surrogate as well, which leaves nothing in the output.
          i += 5;
          continue;
        }
      } else {
        int code = hex_value(s, i + 1, 2);
        if (code >= 0) {
          out += static_cast<char>(code);
          i += 2;
          continue;
        }
      }
      // Just the "%" is copied here and the next character is looked at afresh, so "%%41" becomes
      // "%A".
      out += s[i];
    } else if (plus_as_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string encode_query_param(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      // A char may be signed, and a negative value would give a wrong index into kHex. The byte
      // 0xC3 becomes "%C3".
      auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

void parse_query(std::string_view query, std::multimap<std::string, std::string>& params) {
  // Holds views into query, compared before decoding: "a=1&a=1" adds one parameter, "a=1&a=%31"
  // adds two with the same value.
  std::set<std::string_view> seen;
  split(query, '&', [&](std::string_view pair) {
    if (!seen.insert(pair).second) return;
    std::string_view name;
    std::string_view value;
    // The first piece names the parameter; the last of the others is its value.
    split(pair, '=', [&](std::string_view piece) { (name.empty() ? name : value) = piece; });
    // "a" and "a=" both add a with an empty value; a pair that is nothing but "=" has no pieces
    // and is dropped.
    if (!name.empty()) params.emplace(decode_url(name, true), decode_url(value, true));
  });
}

}  // namespace kestrova::ui::detail
