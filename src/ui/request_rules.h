// Who may be served: the Host, site, Referer, launch-secret, token and Origin
// rules of the page server (see server.h), as pure functions of a request.
// Toolkit-internal.
#pragma once

#include <string>
#include <string_view>

#include "ui/http_message.h"

namespace kestrova::ui::detail {

// 127.0.0.1, localhost or ::1.
bool is_loopback_host(std::string_view host);

// Whether a Host header (or the authority of an Origin) names this server on
// the loopback interface: 127.0.0.1, localhost (in any case) or [::1], with
// port written as we write it (no leading zero; none at all only for 80).
// With a visit host (browser mode's own host name under localhost, in lower
// case) that name in any case counts too, with the same port.
bool is_own_authority(std::string_view authority, int port, std::string_view visit_host = {});
// Whether an authority's host is a name under localhost ("x.localhost", in any case).
bool is_under_localhost(std::string_view authority);
// An Origin of this server: "http://" and our own authority.
bool is_own_origin(std::string_view origin, int port, std::string_view visit_host = {});
// A Referer from a page of this server: "http://", our own authority, then
// nothing or a path, query or fragment.
bool is_own_referer(std::string_view referer, int port, std::string_view visit_host = {});

// Whether given equals a non-empty secret, in a time that depends only on the
// secret's length.
bool same_secret(std::string_view given, std::string_view secret);
// The value of cookie name in a Cookie header, or "".
std::string cookie_value(std::string_view header, std::string_view name);

struct AccessRules {
  int port = 0;
  bool require_secret = false;  // window mode: only with the cookie, or on the way in
  std::string token;            // browser mode: see visit_host; empty for none
  std::string cookie_name;
  std::string cookie;  // the cookie's value once handed out
  // Browser mode: the launch's own host name under localhost
  // ("k-<26 base32 characters>.localhost"), the only one its visits are
  // served at and the only one the cookie counts at. The loopback address
  // itself takes nothing but the token, in a GET or HEAD, to exchange it.
  std::string visit_host;
};

enum class Verdict {
  Pass,
  ForeignHost,  // Host names something other than this server
  OtherSite,    // Sec-Fetch-Site says another site, or a Referer from another origin
  NotEntered,   // window mode without the cookie, other than /_ui/enter
  NeedsToken,   // browser mode: at the loopback address without the token, or
                // at the visit host without the cookie, other than /_ui/enter
  OtherOrigin,  // a request other than GET or HEAD with a foreign Origin
};

// Whether the request carries the cookie the rules hand out.
bool has_cookie(const HttpRequest& request, const AccessRules& rules);
// Whether the request's Host is the rules' visit host (never without one).
bool at_visit_host(const HttpRequest& request, const AccessRules& rules);
// The first rule a request breaks, in the order listed in Verdict. A browser
// mode request that passes at the loopback address is a token exchange.
Verdict check_access(const HttpRequest& request, const AccessRules& rules);

}  // namespace kestrova::ui::detail
