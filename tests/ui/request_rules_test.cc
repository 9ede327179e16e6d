// The access rules as pure functions of a request: which rule a request
// breaks first, and the pieces they are made of (authorities, cookies, the
// constant-time comparison).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/guess_limit.h"
#include "ui/request_rules.h"

namespace detail = kestrova::ui::detail;
using detail::Verdict;

namespace {

// The hosts and the cookie name below spell this number out as text, so a change here has to be
// made there too.
constexpr int kPort = 8123;

// Builds a request as if already parsed, without a socket. For "/?token=tok" the path is "/" and
// the parameters hold token = tok. A target without a question mark is its own path, since substr
// takes npos as "to the end".
detail::HttpRequest request(const std::string& method, const std::string& target, detail::HttpHeaders headers) {
  detail::HttpRequest r;
  r.method = method;
  r.version = "HTTP/1.1";
  r.target = target;
  r.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos) {
    // Takes the query as a single name=value pair: it splits at the first equals sign, does not
    // split at & and decodes no percent escapes. A case with two parameters would need more here.
    const std::string query = target.substr(target.find('?') + 1);
    r.params.emplace(query.substr(0, query.find('=')), query.substr(query.find('=') + 1));
  }
  r.headers = std::move(headers);
  return r;
}

// Each case is one request against one of two rule sets, and the expected verdict is the first
// rule broken. Most cases differ from a passing one in a single header or parameter, so that a
// failure points at one rule.
TEST(RequestRulesTest, TheFirstRuleARequestBreaks) {
  // Browser mode has a token for the loopback address and a visit host where the cookie counts.
  // The values are positional: port, window mode, token, cookie name, cookie value, visit host.
  detail::AccessRules browser{kPort, false, "tok", "kestrova_ui_8123", "c00kie", "k-visit.localhost"};
  // Window mode has neither token nor visit host, so the cookie counts at the loopback address
  // itself. A request without it gets NotEntered where browser mode says NeedsToken.
  detail::AccessRules window{kPort, true, "", "kestrova_ui_8123", "c00kie", ""};
  const std::string host = "127.0.0.1:8123";
  const std::string visit = "k-visit.localhost:8123";
  // Another cookie stands first, so the right one has to be found by its name and not by its
  // place.
  const std::string cookie = "a=1; kestrova_ui_8123=c00kie";
  struct Case {
    std::string name;
    // A reference, so both rule sets must outlive the list of cases; they are locals declared
    // before it.
    const detail::AccessRules& rules;
    detail::HttpRequest request;
    Verdict verdict;
  };
  for (const Case& c : std::vector<Case>{
           // Browser mode: the loopback address takes the token in a GET or HEAD, to exchange it.
           {"token", browser, request("GET", "/?token=tok", {{"Host", host}}), Verdict::Pass},
           {"token in a HEAD", browser, request("HEAD", "/?token=tok", {{"Host", "localhost:8123"}}), Verdict::Pass},
           {"token in a POST", browser, request("POST", "/_ui/event?token=tok", {{"Host", host}}), Verdict::NeedsToken},
           {"neither", browser, request("GET", "/", {{"Host", host}}), Verdict::NeedsToken},
           {"wrong token", browser, request("GET", "/?token=to", {{"Host", host}}), Verdict::NeedsToken},
           {"the way in at the loopback address", browser, request("GET", "/_ui/enter?key=k", {{"Host", host}}),
            Verdict::NeedsToken},
           // The cookie counts at the visit host alone.
           {"cookie at the loopback address", browser, request("GET", "/", {{"Host", host}, {"Cookie", cookie}}),
            Verdict::NeedsToken},
           {"cookie", browser, request("GET", "/", {{"Host", visit}, {"Cookie", cookie}}), Verdict::Pass},
           {"visit host in capitals", browser,
            request("POST", "/_ui/event", {{"Host", "K-Visit.LocalHost:8123"}, {"Cookie", cookie}}), Verdict::Pass},
           {"visit host without the cookie", browser, request("GET", "/", {{"Host", visit}}), Verdict::NeedsToken},
           {"token at the visit host", browser, request("GET", "/?token=tok", {{"Host", visit}}), Verdict::NeedsToken},
           {"cookie of another port", browser,
            request("GET", "/", {{"Host", visit}, {"Cookie", "kestrova_ui_1=c00kie"}}), Verdict::NeedsToken},
           {"the way in at the visit host", browser, request("GET", "/_ui/enter?key=k", {{"Host", visit}}),
            Verdict::Pass},
           // The Host is looked at before anything else, then the site.
           {"foreign host with the token", browser, request("GET", "/?token=tok", {{"Host", "evil:8123"}}),
            Verdict::ForeignHost},
           {"another name under localhost", browser,
            request("GET", "/", {{"Host", "k-other.localhost:8123"}, {"Cookie", cookie}}), Verdict::ForeignHost},
           {"visit host on another port", browser,
            request("GET", "/", {{"Host", "k-visit.localhost:8124"}, {"Cookie", cookie}}), Verdict::ForeignHost},
           {"visit host in brackets", browser,
            request("GET", "/", {{"Host", "[k-visit.localhost]:8123"}, {"Cookie", cookie}}), Verdict::ForeignHost},
           {"cross-site with the cookie", browser,
            request("GET", "/", {{"Host", visit}, {"Cookie", cookie}, {"Sec-Fetch-Site", "Cross-Site"}}),
            Verdict::OtherSite},
           {"site none", browser,
            request("GET", "/", {{"Host", visit}, {"Cookie", cookie}, {"Sec-Fetch-Site", "NONE"}}), Verdict::Pass},
           {"https referer", browser,
            request("GET", "/", {{"Host", visit}, {"Cookie", cookie}, {"Referer", "https://k-visit.localhost:8123/"}}),
            Verdict::OtherSite},
           {"referer of the visit host", browser,
            request("GET", "/", {{"Host", visit}, {"Cookie", cookie}, {"Referer", "http://k-visit.localhost:8123/p"}}),
            Verdict::Pass},
           {"own referer with a query", browser,
            request("GET", "/", {{"Host", visit}, {"Cookie", cookie}, {"Referer", "http://localhost:8123?x#y"}}),
            Verdict::Pass},
           // Origin counts for requests other than GET and HEAD only.
           {"foreign origin on GET", browser,
            request("GET", "/", {{"Host", visit}, {"Cookie", cookie}, {"Origin", "http://evil"}}), Verdict::Pass},
           {"foreign origin on POST", browser,
            request("POST", "/_ui/event", {{"Host", visit}, {"Cookie", cookie}, {"Origin", "http://evil"}}),
            Verdict::OtherOrigin},
           {"another name under localhost as the origin", browser,
            request("POST", "/_ui/event",
                    {{"Host", visit}, {"Cookie", cookie}, {"Origin", "http://k-other.localhost:8123"}}),
            Verdict::OtherOrigin},
           {"own origin on POST", browser,
            request("POST", "/_ui/event",
                    {{"Host", visit}, {"Cookie", cookie}, {"Origin", "http://k-visit.localhost:8123"}}),
            Verdict::Pass},
           // Window mode: nothing but the way in without the cookie, and no visit host.
           {"window, no cookie", window, request("GET", "/", {{"Host", host}}), Verdict::NotEntered},
           {"window, the way in", window, request("GET", "/_ui/enter?key=k", {{"Host", host}}), Verdict::Pass},
           {"window, cookie", window, request("POST", "/_ui/event", {{"Host", host}, {"Cookie", cookie}}),
            Verdict::Pass},
           {"window, own origin on POST", window,
            request("POST", "/_ui/event", {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://[::1]:8123"}}),
            Verdict::Pass},
           {"window, a name under localhost", window, request("GET", "/", {{"Host", visit}, {"Cookie", cookie}}),
            Verdict::ForeignHost},
       }) {
    // An expectation rather than an assertion, so one wrong verdict does not hide the cases after
    // it; the name tells which case failed.
    EXPECT_EQ(detail::check_access(c.request, c.rules), c.verdict) << c.name;
  }
}

// An authority is a host with an optional port. The first table asks whether it is the server's
// own, the second whether it is a name under localhost, at whatever port.
TEST(RequestRulesTest, Authorities) {
  struct Case {
    std::string authority;
    int port;
    bool own;
    // Empty means that there is no visit host; then "k-v.localhost:8123" is not the server's own,
    // even with the right port.
    std::string visit_host = "";
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:8123", kPort, true},
                                         {"LocalHost:8123", kPort, true},
                                         {"[::1]:8123", kPort, true},
                                         {"[::1]", 80, true},
                                         {"127.0.0.1", 80, true},
                                         {"127.0.0.1", kPort, false},
                                         {"127.0.0.1:", kPort, false},
                                         {"127.0.0.1:08123", kPort, false},
                                         {"127.0.0.1:+8123", kPort, false},
                                         {"::1:8123", kPort, false},
                                         {"[127.0.0.1]:8123", kPort, false},
                                         {"127.0.0.2:8123", kPort, false},
                                         {"", kPort, false},
                                         {"k-v.localhost:8123", kPort, true, "k-v.localhost"},
                                         {"K-V.LOCALHOST:8123", kPort, true, "k-v.localhost"},
                                         {"k-v.localhost", 80, true, "k-v.localhost"},
                                         {"127.0.0.1:8123", kPort, true, "k-v.localhost"},
                                         {"k-v.localhost:8123", kPort, false},
                                         {"k-v.localhost.:8123", kPort, false, "k-v.localhost"},
                                         {"x.k-v.localhost:8123", kPort, false, "k-v.localhost"},
                                         {"k-v.localhost:08123", kPort, false, "k-v.localhost"},
                                         {"[k-v.localhost]:8123", kPort, false, "k-v.localhost"}}) {
    EXPECT_EQ(detail::is_own_authority(c.authority, c.port, c.visit_host), c.own) << c.authority;
  }
  // The name must end in ".localhost" with something before the dot, so ".localhost" and
  // "xlocalhost" fail, and so does "k.localhost.evil", where it stands in the middle. A true
  // answer grants no access: check_access above still calls "k-other.localhost:8123" a foreign
  // host.
  for (const auto& [authority, under] : std::vector<std::pair<std::string, bool>>{{"k-old.localhost:8123", true},
                                                                                  {"K.LocalHost", true},
                                                                                  {"localhost:8123", false},
                                                                                  {".localhost:8123", false},
                                                                                  {"xlocalhost:8123", false},
                                                                                  {"k.localhost.evil:8123", false},
                                                                                  {"[k.localhost]:8123", false}}) {
    EXPECT_EQ(detail::is_under_localhost(authority), under) << authority;
  }
}

TEST(RequestRulesTest, CookiesAndSecrets) {
  struct Case {
    std::string header;
    std::string value;
  };
  // Names are compared whole and with their case: "kk=v" does not answer for k, nor does "K=v".
  // The space after a semicolon may be missing or repeated. The value begins after the first
  // equals sign, so "k=a=b" gives "a=b". A missing cookie and an empty one both give "", and a
  // caller cannot tell them apart.
  for (const Case& c : std::vector<Case>{{"k=v", "v"},
                                         {"a=1;k=v; b=2", "v"},
                                         {"a=1;   k=v", "v"},
                                         {"kk=v; k=w", "w"},
                                         {"k=", ""},
                                         {"k", ""},
                                         {"K=v", ""},
                                         {"k=a=b", "a=b"},
                                         {"", ""}}) {
    EXPECT_EQ(detail::cookie_value(c.header, "k"), c.value) << c.header;
  }
  // Checks the answers alone, not the time taken. A difference in the last character, a shorter
  // string and a longer one are all refused.
  EXPECT_TRUE(detail::same_secret("abc", "abc"));
  EXPECT_FALSE(detail::same_secret("abd", "abc"));
  EXPECT_FALSE(detail::same_secret("ab", "abc"));
  EXPECT_FALSE(detail::same_secret("abcd", "abc"));
  // This matters together with cookie_value: a missing cookie reads as "", which must not match a
  // secret that was left empty.
  EXPECT_FALSE(detail::same_secret("", ""));  // no secret opens nothing
}

TEST(GuessLimitTest, WrongTokensUseUpTheirWindowAndTheNextOneStartsAfresh) {
  // Three wrong guesses are allowed in a window of one second. The times are passed in by hand, so
  // the test neither sleeps nor depends on the real clock.
  detail::GuessLimit limit(3, std::chrono::seconds(1));
  const auto t0 = detail::GuessLimit::Clock::time_point{} + std::chrono::hours(1);
  // The limit is asked before each wrong guess is counted: with zero, one and two on record a
  // further guess is still allowed, and the third uses the window up.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(limit.exhausted(t0 + std::chrono::milliseconds(i))) << i;
    limit.wrong(t0 + std::chrono::milliseconds(i));
  }
  EXPECT_TRUE(limit.exhausted(t0 + std::chrono::milliseconds(500)));
  // The window runs from the first wrong guess, at t0, and not from the last, at t0 + 2 ms. So 999
  // ms is still inside it and 1000 ms is already outside.
  EXPECT_TRUE(limit.exhausted(t0 + std::chrono::milliseconds(999)));
  EXPECT_FALSE(limit.exhausted(t0 + std::chrono::milliseconds(1000)));
  // A clock that went back starts a window too, rather than locking for good.
  limit.wrong(t0 + std::chrono::seconds(2));
  limit.wrong(t0 + std::chrono::seconds(2));
  limit.wrong(t0 + std::chrono::seconds(2));
  // The three guesses at t0 + 2 s have used up a window of their own. Asked at t0, two seconds
  // before that window began, the limit must not count the time as inside it.
  EXPECT_FALSE(limit.exhausted(t0));
}

}  // namespace
