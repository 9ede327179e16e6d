/*
 * Decides from a request's headers, method, path and token whether it may be served. check_access
 * is the entry point: it tests Host first, then the site headers, the cookie, the token and the
 * Origin, and returns at the first rule broken. Host, Referer and Origin all end in the same
 * authority check, so they accept the same names and port. Nothing here keeps state; what is
 * allowed comes in through AccessRules.
 */
#include "ui/request_rules.h"

#include <optional>

#include "common/host_port.h"

namespace kestrova::ui::detail {

namespace {

constexpr std::string_view kScheme = "http://";

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

bool is_own_authority(std::string_view authority, int port, std::string_view visit_host) {
  std::optional<net::HostPort> split = net::split_host_port(authority);
  if (!split) return false;
  const std::string host = lower(split->host);
  // The brackets choose the names that can match: "[localhost]" is refused, and so is a bare ::1.
  // Without the test for an empty visit_host, an empty host would equal an unset one.
  const bool named = split->bracketed
                         ? host == "::1"
                         : host == "127.0.0.1" || host == "localhost" || (!visit_host.empty() && host == visit_host);
  if (!named) return false;
  if (!split->port || split->port->empty()) return port == 80;
  // Tested on the text, because the parsed number no longer shows a leading zero.
  if (split->port->front() == '0') return false;
  return net::parse_port(*split->port) == port;
}

bool is_under_localhost(std::string_view authority) {
  std::optional<net::HostPort> split = net::split_host_port(authority);
  constexpr std::string_view kSuffix = ".localhost";
  // The size test also keeps the subtraction below from wrapping around. "x.localhost" has 11
  // characters and the suffix 10, so the comparison starts at 1; ".localhost" alone is no name.
  if (!split || split->bracketed || split->host.size() <= kSuffix.size()) return false;
  return lower(split->host).substr(split->host.size() - kSuffix.size()) == kSuffix;
}

bool is_own_origin(std::string_view origin, int port, std::string_view visit_host) {
  if (origin.substr(0, kScheme.size()) != kScheme) return false;
  return is_own_authority(origin.substr(kScheme.size()), port, visit_host);
}

bool is_own_referer(std::string_view referer, int port, std::string_view visit_host) {
  if (referer.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view rest = referer.substr(kScheme.size());
  return is_own_authority(rest.substr(0, rest.find_first_of("/?#")), port, visit_host);
}

bool same_secret(std::string_view given, std::string_view secret) {
  // An unset secret matches nothing, not even an empty value.
  if (secret.empty()) return false;
  // A wrong length is noted here instead of returned at once, and the loop only ever adds bits to
  // diff, so it cannot be lost.
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ secret[i]);
  }
  return diff == 0;
}

std::string cookie_value(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view part = header.substr(pos, end - pos);
    std::size_t start = part.find_first_not_of(' ');
    if (start != std::string_view::npos) {
      part.remove_prefix(start);
      // The "=" must follow directly, so looking for "k" does not find "k2=1". In "a=1; k=2" the
      // second part loses its space and gives "2". The first match wins.
      if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
        return std::string(part.substr(name.size() + 1));
      }
    }
    pos = end + 1;
  }
  return {};
}

bool has_cookie(const HttpRequest& request, const AccessRules& rules) {
  return same_secret(cookie_value(request.header("Cookie"), rules.cookie_name), rules.cookie);
}

// The authority check alone would accept the loopback names too, so the host is compared first;
// the check then adds the port.
bool at_visit_host(const HttpRequest& request, const AccessRules& rules) {
  if (rules.visit_host.empty()) return false;
  std::optional<net::HostPort> split = net::split_host_port(request.header("Host"));
  return split && !split->bracketed && lower(split->host) == rules.visit_host &&
         is_own_authority(request.header("Host"), rules.port, rules.visit_host);
}

Verdict check_access(const HttpRequest& request, const AccessRules& rules) {
  if (!is_own_authority(request.header("Host"), rules.port, rules.visit_host)) return Verdict::ForeignHost;
  // What a browser marks as coming from another site (an image, a form or a
  // link on some web page) is refused; typed addresses and bookmarks say "none".
  const std::string site = lower(request.header("Sec-Fetch-Site"));
  // A missing header passes, but "same-site" is refused along with "cross-site".
  if ((!site.empty() && site != "same-origin" && site != "none") ||
      (request.has_header("Referer") && !is_own_referer(request.header("Referer"), rules.port, rules.visit_host))) {
    return Verdict::OtherSite;
  }
  if (rules.require_secret && request.path != "/_ui/enter" && !has_cookie(request, rules)) return Verdict::NotEntered;
  if (!rules.token.empty()) {
    // The cookie lives at the visit host alone: a cookie of the loopback
    // address would go to every server of this machine that the browser
    // visits, whatever its port. There only the token is taken, to be
    // exchanged for a key that leads to the visit host.
    const bool entered = at_visit_host(request, rules) ? request.path == "/_ui/enter" || has_cookie(request, rules)
                                                       : (request.method == "GET" || request.method == "HEAD") &&
                                                             same_secret(request.param("token"), rules.token);
    if (!entered) return Verdict::NeedsToken;
  }
  if (request.method != "GET" && request.method != "HEAD" && request.has_header("Origin") &&
      !is_own_origin(request.header("Origin"), rules.port, rules.visit_host)) {
    return Verdict::OtherOrigin;
  }
  return Verdict::Pass;
}

}  // namespace kestrova::ui::detail
