/*
 * Splits an authority into host and port text, and separately turns port text into a number;
 * split_host_port does not check the port's digits or range, which is left to parse_port.
 */
#include "common/host_port.h"

namespace kestrova::net {

std::optional<HostPort> split_host_port(std::string_view authority) {
  HostPort out;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = authority.substr(1, close - 1);
    out.bracketed = true;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      out.port = std::string(rest.substr(1));
    }
    return out;
  }
  const std::size_t colon = authority.rfind(':');
  // Without a colon, colon is npos and the whole text becomes the host.
  out.host = authority.substr(0, colon);
  if (colon != std::string_view::npos) out.port = std::string(authority.substr(colon + 1));
  return out;
}

std::optional<int> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Tested after each digit, so n never passes 655359 and cannot overflow, however long the
    // text.
    if (n > 65535) return std::nullopt;
  }
  if (n < 1) return std::nullopt;
  return n;
}

}  // namespace kestrova::net
