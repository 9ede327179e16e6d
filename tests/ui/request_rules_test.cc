// The access rules as pure functions of a request: which rule a request
// breaks first, and the pieces they are made of (authorities, cookies, the
// constant-time comparison).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/guess_limit.h"
#include "ui/request_rules.h"

namespace detail = kestrova::ui::detail;
using detail::Verdict;

namespace {

// Decides the fate of requests built in memory, with no socket or server. Each row of the first
// test goes through request() into check_access, under one of two sets of rules, and the Verdict
// is compared. The later tests take the parts one by one: own authorities, the cookie lookup, the
// comparison of secrets, and the guess counter, which is handed its time by the caller and so
// needs no sleeping. The port appears again as 8123 inside the expected hosts, referers and cookie
// names, so those literals have to change together with this constant.
constexpr int kPort = 8123;

// Splits the target at its first "?" by hand: "/?token=tok" gives the path "/" and the parameter
// token = "tok". It expects at most one key=value pair and decodes nothing, so a target with "&"
// or percent escapes would not arrive here as a real parser would deliver it.
detail::HttpRequest request(const std::string& method, const std::string& target, detail::HttpHeaders headers) {
  detail::HttpRequest r;
  r.method = method;
  r.version = "HTTP/1.1";
  r.target = target;
  // Without a "?" find returns npos, and substr(0, npos) keeps the whole target as the path.
  r.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos) {
    const std::string query = target.substr(target.find('?') + 1);
    r.params.emplace(query.substr(0, query.find('=')), query.substr(query.find('=') + 1));
  }
  r.headers = std::move(headers);
  return r;
}

TEST(RequestRulesTest, TheFirstRuleARequestBreaks) {
  detail::AccessRules browser{kPort, false, "tok", "kestrova_ui_8123", "c00kie"};
  // Shares the port, cookie name and cookie value with the rules above, so the verdicts can differ
  // only through the mode flag and the token. No entry key is held here, so the row with
  // "/_ui/enter?key=k" shows that the path passes, not that the key is right.
  detail::AccessRules window{kPort, true, "", "kestrova_ui_8123", "c00kie"};
  const std::string host = "127.0.0.1:8123";
  const std::string cookie = "a=1; kestrova_ui_8123=c00kie";
  struct Case {
    std::string name;
    // A reference, so both sets of rules must outlive the vector of cases; they are locals
    // declared before it.
    const detail::AccessRules& rules;
    detail::HttpRequest request;
    Verdict verdict;
  };
  // Site and referer rows carry the right cookie, so the verdict can come only from the header
  // under test. Sec-Fetch-Site is compared without regard to case, a Referer must match in scheme
  // as well as authority, and its authority may end at "?" with no slash between.
  for (const Case& c : std::vector<Case>{
           {"token", browser, request("GET", "/?token=tok", {{"Host", host}}), Verdict::Pass},
           {"cookie", browser, request("GET", "/", {{"Host", host}, {"Cookie", cookie}}), Verdict::Pass},
           {"neither", browser, request("GET", "/", {{"Host", host}}), Verdict::NeedsToken},
           {"wrong token", browser, request("GET", "/?token=to", {{"Host", host}}), Verdict::NeedsToken},
           {"cookie of another port", browser,
            request("GET", "/", {{"Host", host}, {"Cookie", "kestrova_ui_1=c00kie"}}), Verdict::NeedsToken},
           // The Host is looked at before anything else, then the site.
           {"foreign host with the token", browser, request("GET", "/?token=tok", {{"Host", "evil:8123"}}),
            Verdict::ForeignHost},
           {"cross-site with the cookie", browser,
            request("GET", "/", {{"Host", host}, {"Cookie", cookie}, {"Sec-Fetch-Site", "Cross-Site"}}),
            Verdict::OtherSite},
           {"site none", browser, request("GET", "/", {{"Host", host}, {"Cookie", cookie}, {"Sec-Fetch-Site", "NONE"}}),
            Verdict::Pass},
           {"https referer", browser,
            request("GET", "/", {{"Host", host}, {"Cookie", cookie}, {"Referer", "https://127.0.0.1:8123/"}}),
            Verdict::OtherSite},
           {"own referer with a query", browser,
            request("GET", "/", {{"Host", host}, {"Cookie", cookie}, {"Referer", "http://localhost:8123?x#y"}}),
            Verdict::Pass},
           // Origin counts for requests other than GET and HEAD only.
           {"foreign origin on GET", browser,
            request("GET", "/", {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://evil"}}), Verdict::Pass},
           {"foreign origin on POST", browser,
            request("POST", "/_ui/event", {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://evil"}}),
            Verdict::OtherOrigin},
           {"own origin on POST", browser,
            request("POST", "/_ui/event", {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://[::1]:8123"}}),
            Verdict::Pass},
           // Window mode: nothing but the way in without the cookie.
           {"window, no cookie", window, request("GET", "/", {{"Host", host}}), Verdict::NotEntered},
           {"window, the way in", window, request("GET", "/_ui/enter?key=k", {{"Host", host}}), Verdict::Pass},
           {"window, cookie", window, request("POST", "/_ui/event", {{"Host", host}, {"Cookie", cookie}}),
            Verdict::Pass},
       }) {
    EXPECT_EQ(detail::check_access(c.request, c.rules), c.verdict) << c.name;
  }
}

TEST(RequestRulesTest, Authorities) {
  struct Case {
    std::string authority;
    int port;
    bool own;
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
                                         {"", kPort, false}}) {
    EXPECT_EQ(detail::is_own_authority(c.authority, c.port), c.own) << c.authority;
  }
}

// A cookie name must match whole and in its case, so "kk=v; k=w" yields "w" and "K=v" yields
// nothing. The value runs to the next ";" and may hold further "=" signs. An absent cookie and an
// empty one both give "", which is why two empty strings must not count as the same secret.
TEST(RequestRulesTest, CookiesAndSecrets) {
  struct Case {
    std::string header;
    std::string value;
  };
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
  EXPECT_TRUE(detail::same_secret("abc", "abc"));
  EXPECT_FALSE(detail::same_secret("abd", "abc"));
  EXPECT_FALSE(detail::same_secret("ab", "abc"));
  EXPECT_FALSE(detail::same_secret("abcd", "abc"));
  EXPECT_FALSE(detail::same_secret("", ""));  // no secret opens nothing
}

// Three wrong tokens are allowed in a window of one second. exhausted() only asks and wrong() does
// the counting, so the loop sees counts of 0, 1 and 2 before each guess and the limit is reached
// after the third.
TEST(GuessLimitTest, WrongTokensUseUpTheirWindowAndTheNextOneStartsAfresh) {
  detail::GuessLimit limit(3, std::chrono::seconds(1));
  // Fixed time points make the edges exact: the window that opens at t0 is still full at 999 ms
  // and over at 1000 ms.
  const auto t0 = detail::GuessLimit::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(limit.exhausted(t0 + std::chrono::milliseconds(i))) << i;
    limit.wrong(t0 + std::chrono::milliseconds(i));
  }
  EXPECT_TRUE(limit.exhausted(t0 + std::chrono::milliseconds(500)));
  EXPECT_TRUE(limit.exhausted(t0 + std::chrono::milliseconds(999)));
  EXPECT_FALSE(limit.exhausted(t0 + std::chrono::milliseconds(1000)));
  // A clock that went back starts a window too, rather than locking for good.
  limit.wrong(t0 + std::chrono::seconds(2));
  limit.wrong(t0 + std::chrono::seconds(2));
  limit.wrong(t0 + std::chrono::seconds(2));
  // At t0 the elapsed time is minus two seconds, which a bare "less than one second" test would
  // take for being inside the full window.
  EXPECT_FALSE(limit.exhausted(t0));
}

}  // namespace
