// Opens a browser-mode page server's printed address over real HTTP as a
// browser does: the token exchanged at the loopback address, the one-time key
// of its redirect taken to the launch's own host name, and that host name and
// the cookie the way in sets there sent with every request after. The connection stays on
// 127.0.0.1: the host name is said in the Host header.
//
//   httplib::Client client("127.0.0.1", port);
//   kestrova::testing::BrowserEntry entry = kestrova::testing::enter_with_token(client, "t0ken");
//   client.Get("/projects", entry.headers());
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace kestrova::testing {

struct BrowserEntry {
  std::string host;      // the Host header of the visit: "k-....localhost:<port>"
  std::string cookie;    // "name=value", as the visit's Cookie header
  std::string location;  // where the way in sends the browser on (its page's refresh)
  httplib::Headers headers(httplib::Headers more = {}) const {
    more.emplace("Host", host);
    more.emplace("Cookie", cookie);
    return more;
  }
};

// Opens path with ?token=<token>, follows the redirect to the way in and
// takes its cookie; a step not answered as a browser expects fails the test
// (the entry comes back empty then).
inline BrowserEntry enter_with_token(httplib::Client& client, const std::string& token, const std::string& path = "/") {
  BrowserEntry entry;
  auto exchange = client.Get(path + "?token=" + token);
  if (!exchange || exchange->status != 303) {
    ADD_FAILURE() << "the token exchange was answered " << (exchange ? exchange->status : -1);
    return entry;
  }
  const std::string scheme = "http://";
  const std::string to = exchange->get_header_value("Location");
  const std::size_t slash = to.find('/', scheme.size());
  if (to.rfind(scheme, 0) != 0 || slash == std::string::npos) {
    ADD_FAILURE() << "the token exchange led to " << to;
    return entry;
  }
  const std::string host = to.substr(scheme.size(), slash - scheme.size());
  auto enter = client.Get(to.substr(slash), {{"Host", host}});
  if (!enter || enter->status != 200 || !enter->has_header("Set-Cookie")) {
    ADD_FAILURE() << "the way in at " << host << " was answered " << (enter ? enter->status : -1);
    return entry;
  }
  // The page moves on by itself: <meta http-equiv="refresh" content="0;url=...">.
  const std::string refresh = "content=\"0;url=";
  const std::size_t at = enter->body.find(refresh);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the way in does not move on: " << enter->body;
    return entry;
  }
  const std::size_t from = at + refresh.size();
  const std::string set_cookie = enter->get_header_value("Set-Cookie");
  entry.host = host;
  entry.cookie = set_cookie.substr(0, set_cookie.find(';'));
  entry.location = enter->body.substr(from, enter->body.find('"', from) - from);
  return entry;
}

}  // namespace kestrova::testing
