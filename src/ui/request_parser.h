// Reading a request head: the request line, the header lines and the query,
// with the percent-coding of URLs both ways. Toolkit-internal; pure functions
// of their input, so they can be fed anything.
//
// What a head must look like:
//   - the request line "METHOD SP target SP version CRLF", at most 8 KiB with
//     its CRLF (414 beyond), its parts separated by spaces (more spaces and
//     tabs around them are ignored); the method one of GET HEAD POST PUT
//     DELETE CONNECT OPTIONS TRACE PATCH PRI, the version HTTP/1.1 or
//     HTTP/1.0, the target at most one "?" apart from empty pieces;
//     anything else is a 400;
//   - header lines "name: value CRLF", at most 8 KiB with the CRLF (400
//     beyond). Spaces and tabs around the value are dropped and the value is
//     percent-decoded; a line without ":" or with an empty value adds no
//     header; a line that ends in a bare LF is skipped;
//   - an empty line (CRLF) ends the head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ui/http_message.h"

namespace kestrova::ui::detail {

constexpr std::size_t kMaxRequestLine = 8192;
constexpr std::size_t kMaxHeaderLine = 8192;

struct HeadParse {
  // 0: a request; 400 or 414: refused, with request holding what was read of it.
  int status = 0;
  // Bytes of the input the head took. A request line that cannot be read
  // takes only itself: what follows it is read as the next request.
  std::size_t consumed = 0;
  // The input ended before the empty line that ends a head (status is 400):
  // nothing after it can be read as a request.
  bool unterminated = false;
  HttpRequest request;
};

// Reads the head at the start of input, which holds at least one whole line
// (the connection gate passes on a head once an empty line has arrived).
HeadParse parse_request_head(std::string_view input);

// The largest Content-Length any line of a head declares (its digits read,
// anything else ignored), 0 without one; saturates rather than overflowing.
std::uint64_t declared_length(std::string_view head);

// Percent-decodes s: "%XX" and "%uXXXX" (as UTF-8) sequences; a "%" not
// followed by a whole sequence stays as it is. With plus_as_space, "+" is a
// space (a query's form).
std::string decode_url(std::string_view s, bool plus_as_space);
// Percent-encodes a query parameter's value: letters, digits and -_.!~*'()
// stay, every other byte becomes %XX.
std::string encode_query_param(std::string_view value);
// Adds the "name=value" pairs of a query (separated by "&") to params; a pair
// repeated verbatim is taken once, a pair without a name not at all.
void parse_query(std::string_view query, std::multimap<std::string, std::string>& params);

}  // namespace kestrova::ui::detail
