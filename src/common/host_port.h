// The host and port of a URL's authority ("host", "host:port", "[v6]",
// "[v6]:port"), as the HTTP client and the page server both read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::net {

struct HostPort {
  std::string host;                 // without the brackets of an IPv6 address
  bool bracketed = false;           // the host was written in brackets
  std::optional<std::string> port;  // the text after the ":", when there is one (maybe empty)
};

// Splits an authority without user information. A bracketed host ends at the
// first "]", which must end the authority or be followed by ":"; otherwise
// the port follows the last ":". No value for a broken form: an unclosed "["
// or something other than ":" after the "]". The host may come out empty.
std::optional<HostPort> split_host_port(std::string_view authority);

// The port number a text gives: decimal digits only (no sign, no space),
// from 1 to 65535. No value otherwise.
std::optional<int> parse_port(std::string_view text);

}  // namespace kestrova::net
