// The page server over real HTTP on 127.0.0.1: the loopback rules, the window
// secret, visits and the one UI thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/json_parse.h"
#include "ui/server.h"

namespace ui = kestrova::ui;
namespace json = kestrova::json;
using ::testing::HasSubstr;

namespace {

// The builder runs for each page load, so each visit gets its own counter starting at "0". Widgets
// are numbered in the order they are created: the input is w1, the label w2 and the button w3, and
// the tests below address them by those ids, so adding or reordering widgets here breaks them.
// Passing overlaps turns on the check that two click handlers never run at the same moment.
ui::App counter_app(std::atomic<int>* overlaps = nullptr) {
  ui::App app;
  app.route("/", [overlaps](ui::Page& page) {
    page.set_title("Counter <page>");
    auto& name = page.input("Name", "");
    auto& count = page.label("0");
    // The handler runs on later requests, after the builder has returned, so it relies on the
    // page's widgets staying where they are for as long as the visit lives.
    page.button("Add", [&count, &name, overlaps] {
      // One flag for the whole process, shared by the handlers of all visits, which is what lets
      // it notice two visits overlapping. exchange returns the old value, so true means another
      // handler is still inside. With a null overlaps the exchange is skipped and nothing is
      // counted.
      static std::atomic<bool> inside{false};
      if (overlaps && inside.exchange(true)) ++*overlaps;
      // stoi stops at the first character that is not a digit, so the name after the number does
      // no harm: "1 c" reads as 1 and becomes "2 c". An empty name leaves a trailing space, as in
      // "1 ".
      count.set_text(std::to_string(std::stoi(count.text()) + 1) + " " + name.value());
      // Stretches the time spent inside the handler, so that handlers running in parallel would
      // very likely meet.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      inside = false;
    });
  });
  return app;
}

// Takes the id out of the page's data-visit attribute, and gives an empty string when there is
// none, which the failing builder test relies on.
std::string visit_of(const std::string& html) {
  std::smatch m;
  if (!std::regex_search(html, m, std::regex("data-visit=\"([0-9a-f]+)\""))) return {};
  return m[1];
}

// Builds the JSON for a click on the Add button, sending the name as the current value of input
// w1. Both arguments are pasted in unescaped, so they must not hold quotes or backslashes.
std::string click_body(const std::string& visit, const std::string& name = "") {
  return R"({"visit": ")" + visit + R"(", "event": "click", "target": "w3", "values": {"w1": ")" + name + "\"}}";
}

// Each test gets a fresh fixture, and so its own server on its own port with no visits yet; counts
// such as live_visits() can therefore be compared with exact numbers.
class LiveServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is known only once start() returns, which is why the client is created here and
    // held by pointer.
    port_ = server_.start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
  }
  std::string open_visit() {
    auto res = client_->Get("/");
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value;
    // a failed request yields an empty id.
    EXPECT_TRUE(res);
    return res ? visit_of(res->body) : std::string();
  }
  httplib::Result post_event(const std::string& body, httplib::Headers headers = {}) {
    return client_->Post("/_ui/event", headers, body, "application/json");
  }

  // Must stay declared before server_, which is built from it and, in the reverse order of
  // destruction, goes away first.
  ui::App app_ = counter_app();
  ui::Server server_{app_};
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

// Port 0 lets the system pick a free port, so tests using it must take the real one from start().
ui::ServerOptions options_for(std::string host, int port = 0, bool secret = false) {
  ui::ServerOptions o;
  o.host = std::move(host);
  o.port = port;
  o.require_secret = secret;
  return o;
}

TEST_F(LiveServerTest, PageComesWithProtectiveHeaders) {
  auto res = client_->Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
  std::string csp = res->get_header_value("Content-Security-Policy");
  std::smatch m;
  // The nonce is captured from the header and then looked for in the script tag: the browser runs
  // the inline script only if the two are equal.
  ASSERT_TRUE(std::regex_search(csp, m, std::regex("script-src 'nonce-([0-9a-f]{32})'")));
  EXPECT_THAT(res->body, HasSubstr("<script nonce=\"" + m[1].str() + "\">"));
  EXPECT_THAT(csp, HasSubstr("default-src 'none'"));
  EXPECT_THAT(res->body, HasSubstr("<title>Counter &lt;page&gt;</title>"));
  EXPECT_EQ(visit_of(res->body).size(), 32u);  // 128 random bits
  EXPECT_NE(visit_of(client_->Get("/")->body), visit_of(res->body));
}

TEST_F(LiveServerTest, HostHeaderMustNameThisServerOnLoopback) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::string host;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:" + p, 200},
                                         {"localhost:" + p, 200},
                                         {"LOCALHOST:" + p, 200},
                                         {"[::1]:" + p, 200},
                                         {"evil.example:" + p, 403},
                                         {"127.0.0.1.evil.example:" + p, 403},
                                         {"127.0.0.1:" + std::to_string(port_ + 1), 403},
                                         {"127.0.0.1", 403},
                                         {"127.0.0.1:0" + p, 403},
                                         {"", 403}}) {
    auto res = client_->Get("/", {{"Host", c.host}});
    ASSERT_TRUE(res) << c.host;
    EXPECT_EQ(res->status, c.status) << "Host: " << c.host;
  }
  // A live visit does not make up for a foreign Host: the rule covers events as well as pages.
  auto res = post_event(click_body(open_visit()), {{"Host", "rebound.example:" + p}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

TEST_F(LiveServerTest, EventsFromOtherOriginsAreRefused) {
  const std::string visit = open_visit();
  const std::string p = std::to_string(port_);
  struct Case {
    std::string origin;
    int status;
  };
  // Scheme, host and port all count, so https on the right port is refused, and so is the literal
  // "null" origin.
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:" + p, 200},
                                         {"http://localhost:" + p, 200},
                                         {"https://127.0.0.1:" + p, 403},
                                         {"http://127.0.0.1:" + std::to_string(port_ + 1), 403},
                                         {"http://evil.example", 403},
                                         {"null", 403}}) {
    auto res = post_event(click_body(visit), {{"Origin", c.origin}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << "Origin: " << c.origin;
  }
  // The counter moved only for the two good origins.
  auto state = post_event(click_body(visit));
  // The two accepted clicks make 2, and this last one, sent without an Origin header, makes 3. The
  // space after it comes from the empty name.
  EXPECT_THAT(state->body, HasSubstr("\"text\": \"3 \""));
}

TEST_F(LiveServerTest, EventsNeedALiveVisitAndJson) {
  const std::string visit = open_visit();
  struct Case {
    std::string body;
    std::string type;
    int status;
  };
  // A missing visit is a malformed request (400), while an unknown or empty one is simply not
  // found (404). A label can't be clicked, and "hover" is no known event. The form body gets 415
  // and not 400, so the content type decides before the body does. The final row shows that the
  // refusals left the visit usable.
  for (const Case& c : std::vector<Case>{
           {R"({"event": "click", "target": "w3", "values": {}})", "application/json", 400},
           {click_body(std::string(32, '0')), "application/json", 404},
           {click_body(""), "application/json", 404},
           {R"({"visit": ")" + visit + R"(", "event": "click", "target": "w2"})", "application/json", 400},
           {R"({"visit": ")" + visit + R"(", "event": "hover", "target": "w3"})", "application/json", 400},
           {"visit=" + visit, "application/x-www-form-urlencoded", 415},
           {click_body(visit), "text/plain", 415},
           {"{not json", "application/json", 400},
           {click_body(visit), "application/json", 200}}) {
    auto res = client_->Post("/_ui/event", c.body, c.type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.body;
  }
  auto expired = post_event(click_body(std::string(32, 'a')));
  EXPECT_EQ(json::parse(expired->body).as_object().at("expired").as_bool(), true);
}

TEST_F(LiveServerTest, PollsNeedALiveVisitJsonAndOurOrigin) {
  const std::string visit = open_visit();
  const std::string poll = R"({"visit": ")" + visit + "\"}";
  struct Case {
    std::string body;
    std::string type;
    httplib::Headers headers;
    int status;
  };
  // A visit that is not a string is malformed, one that is unknown is not found. The last three
  // rows send the same live visit, so only the content type or the origin makes the difference.
  for (const Case& c : std::vector<Case>{{R"({"visit": 7})", "application/json", {}, 400},
                                         {R"({"visit": ")" + std::string(32, '0') + "\"}", "application/json", {}, 404},
                                         {poll, "text/plain", {}, 415},
                                         {poll, "application/json", {{"Origin", "http://evil.example"}}, 403},
                                         {poll, "application/json", {}, 200}}) {
    auto res = client_->Post("/_ui/poll", c.headers, c.body, c.type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.body;
  }
  // Nothing waits: answered at once, saying so.
  const auto t0 = std::chrono::steady_clock::now();
  auto res = client_->Post("/_ui/poll", poll, "application/json");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(json::parse(res->body).as_object().at("waiting").as_bool(), false);
}

TEST_F(LiveServerTest, ClickSendsBackWhatTheHandlerChanged) {
  const std::string visit = open_visit();
  auto res = post_event(click_body(visit, "<b>x</b>"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  auto updates = json::parse(res->body).as_object().at("updates").as_array();
  // Only the label is sent back; the input's value came from the browser and is not echoed. The
  // markup in the name arrives as plain JSON text, unescaped.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].as_object().at("id").as_string(), "w2");
  EXPECT_EQ(updates[0].as_object().at("text").as_string(), "1 <b>x</b>");
}

TEST_F(LiveServerTest, LeavingThePageFreesTheVisit) {
  const std::string visit = open_visit();
  EXPECT_EQ(server_.live_visits(), 1u);
  // Closing takes the bare visit id as plain text, unlike events and polls, which need JSON.
  auto res = client_->Post("/_ui/close", visit, "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(server_.live_visits(), 0u);
  EXPECT_EQ(post_event(click_body(visit))->status, 404);
}

TEST(ServerModesTest, AnOpenPageKeepsItsIdleVisitAlive) {
  ui::App app = counter_app();
  ui::ServerOptions options;
  options.visit_idle_timeout = std::chrono::seconds(1);
  ui::Server server(app, options);
  httplib::Client client("127.0.0.1", server.start());
  const std::string kept = visit_of(client.Get("/")->body);
  const std::string left = visit_of(client.Get("/")->body);
  // Three waits of 600 ms add up to 1.8 s. The kept visit is never idle for much more than 0.6 s,
  // under the 1 s limit, while the other one hears nothing for the whole time.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(client.Post("/_ui/alive", kept, "text/plain")->status, 204);
  }
  EXPECT_EQ(client.Post("/_ui/alive", left, "text/plain")->status, 404);  // idle past the limit
  EXPECT_EQ(client.Post("/_ui/event", click_body(kept), "application/json")->status, 200);
  EXPECT_EQ(client.Post("/_ui/event", click_body(left), "application/json")->status, 404);
}

TEST_F(LiveServerTest, UnknownPathsAndReservedRoutesAnswer404Or403) {
  EXPECT_EQ(client_->Get("/nowhere")->status, 404);
  EXPECT_EQ(client_->Get("/_ui/enter?key=abc")->status, 403);  // no secret in browser mode
}

TEST(ServerModesTest, FailingBuilderShowsItsMessageAsTextAndKeepsNoVisit) {
  ui::App app;
  app.route("/", [](ui::Page& page) {
    // The label is added before the throw, so the page is half built when it fails; the checks
    // below show that no visit remains from it.
    page.label("half");
    throw std::runtime_error("settings <b>unreadable</b>");
  });
  ui::Server server(app);
  httplib::Client client("127.0.0.1", server.start());
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_THAT(res->body, HasSubstr("role=\"alert\">settings &lt;b&gt;unreadable&lt;/b&gt;</div>"));
  EXPECT_EQ(visit_of(res->body), "");
  EXPECT_EQ(server.live_visits(), 0u);
  EXPECT_EQ(client.Get("/")->status, 500);  // the server keeps serving
}

TEST(ServerModesTest, ListensOnLoopbackOnly) {
  ui::App app = counter_app();
  for (const char* host : {"0.0.0.0", "192.168.1.10", "::", "example.com"}) {
    // Constructing the server with such a host is accepted; it is start() that throws.
    ui::Server server(app, options_for(host));
    EXPECT_THROW(server.start(), ui::Error) << host;
  }
  ui::Server first(app);
  int port = first.start();
  ui::Server second(app, options_for("127.0.0.1", port));
  try {
    // The first server is still running and holds the port, so this start must fail with a message
    // that names the port.
    second.start();
    FAIL() << "two servers on one port";
  } catch (const ui::Error& e) {
    EXPECT_THAT(e.what(), HasSubstr(std::to_string(port)));
  }
}

TEST(ServerModesTest, WindowModeServesOnlyThroughTheLaunchSecret) {
  ui::App app = counter_app();
  ui::Server server(app, options_for("127.0.0.1", 0, true));
  int port = server.start();
  httplib::Client client("127.0.0.1", port);
  client.set_tcp_nodelay(true);

  // Without the secret nothing is served: neither a bare request, nor a wrong key, nor a made-up
  // cookie gets in.
  EXPECT_EQ(client.Get("/")->status, 403);
  EXPECT_EQ(client.Get("/_ui/enter?key=" + std::string(48, '0'))->status, 403);
  EXPECT_EQ(client.Get("/", {{"Cookie", "kestrova_ui=guess"}})->status, 403);

  std::string entry = server.entry_url();
  ASSERT_EQ(entry.rfind(server.url(), 0), 0u);
  // Cuts the entry address down to its path, keeping the final slash of url() as the first
  // character: with a 22-character url() the path starts at index 21. The prefix check above makes
  // the cut valid. The client does not follow redirects by default, so the 303 itself can be
  // examined.
  auto door = client.Get(entry.substr(server.url().size() - 1));
  ASSERT_TRUE(door);
  EXPECT_EQ(door->status, 303);
  EXPECT_EQ(door->get_header_value("Location"), "/");
  std::string set_cookie = door->get_header_value("Set-Cookie");
  EXPECT_THAT(set_cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(set_cookie, HasSubstr("SameSite=Strict"));
  // Keeps only the name=value part before the attributes. The client stores no cookies, so the
  // tests send it by hand.
  std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

  auto page = client.Get("/", {{"Cookie", cookie}});
  ASSERT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("<title>Counter &lt;page&gt;</title>"));
  std::string visit = visit_of(page->body);
  // Knowing a live visit is not enough in this mode; the same click passes only with the cookie.
  EXPECT_EQ(client.Post("/_ui/event", click_body(visit), "application/json")->status, 403);
  EXPECT_EQ(client.Post("/_ui/event", {{"Cookie", cookie}}, click_body(visit), "application/json")->status, 200);
}

TEST(ServerModesTest, ConcurrentEventsRunOneAtATime) {
  std::atomic<int> overlaps{0};
  ui::App app = counter_app(&overlaps);
  ui::Server server(app);
  int port = server.start();
  constexpr int kClients = 6, kEvents = 25;
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  // Each thread writes only its own element, and they are read after the joins, so no lock is
  // needed.
  std::vector<std::string> finals(kClients);
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop changes it while the threads run. Failures are
    // counted in an atomic and checked after the joins.
    clients.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      std::string visit = visit_of(c.Get("/")->body);
      for (int n = 0; n < kEvents; ++n) {
        auto res = c.Post("/_ui/event", click_body(visit, "c"), "application/json");
        if (!res || res->status != 200) {
          ++failures;
        } else {
          finals[i] = res->body;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(overlaps, 0);
  // Each client has its own visit, so each counter ends at 25 and not at the total of 150. A lost
  // or doubled click would show as another number.
  for (const auto& body : finals) EXPECT_THAT(body, HasSubstr("\"" + std::to_string(kEvents) + " c\""));
}

}  // namespace

namespace {

// A page reads the query it was opened with, and a handler puts a new
// address into the browser's address bar: the reply says which.
TEST(ServerAddressTest, APageSeesItsQueryAndMovesTheAddress) {
  ui::App app;
  app.route("/list", [](ui::Page& page) {
    // The query values arrive decoded: %20 becomes a space and %2B a plus sign, so q reads "a
    // b+c".
    auto& shown = page.label("page " + page.query("page") + " of " + page.query("q"));
    page.button("Next", [&page, &shown] {
      shown.set_text("moved");
      page.set_address("/list?page=3");
    });
  });
  ui::Server server(app);
  httplib::Client client("127.0.0.1", server.start());
  auto res = client.Get("/list?q=a%20b%2Bc&page=2");
  ASSERT_TRUE(res);
  EXPECT_THAT(res->body, HasSubstr(">page 2 of a b+c<"));
  // On this page the label is w1 and the button w2, so click_body, which targets w3, can't be
  // used.
  const std::string body =
      R"({"visit": ")" + visit_of(res->body) + R"(", "event": "click", "target": "w2", "values": {}})";
  auto reply = client.Post("/_ui/event", body, "application/json");
  ASSERT_TRUE(reply);
  const json::Value out = json::parse(reply->body);
  EXPECT_EQ(out.as_object().at("address").as_string(), "/list?page=3");
  server.stop();
}

}  // namespace
