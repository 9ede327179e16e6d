// The page server against hostile and careless clients over real sockets on
// 127.0.0.1: large bodies, slow and idle connections, crowds of held polls,
// stopping amid all of them, cross-site requests, visits crowding each other
// out and the browser-mode access token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/browser_entry.h"
#include "ui/server.h"
#include "ui/waiting.h"

namespace ui = kestrova::ui;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs ui::Server on loopback ports and checks what a client sees, through httplib for ordinary
// requests and through RawSocket where bytes must be held back, trickled or left unread. Many
// tests load a page, take its visit id with visit_of and send it back in an event made by click.
// HeldPollTest parks polls behind work that the test releases, while TokenTest follows the way in
// from token to one-time key to cookie. The last tests start the demo program as a process of its
// own and check what it prints.
ui::App counter_app() {
  ui::App app;
  app.set_title("Counter app");
  app.route("/", [](ui::Page& page) {
    auto& count = page.label("0");
    page.button("Add", [&count] { count.set_text(std::to_string(std::stoi(count.text()) + 1)); });
  });
  return app;
}

// Gives an empty string when the page carries no visit id; the tests use that to show that a
// refusal opened no visit.
std::string visit_of(const std::string& html) {
  std::smatch m;
  return std::regex_search(html, m, std::regex("data-visit=\"([0-9a-f]+)\"")) ? m[1].str() : std::string();
}

// The tests rely on counter_app building its label first and its Add button second: a widget put
// before the button there could leave w2 naming something else.
std::string click(const std::string& visit) {
  return R"({"visit": ")" + visit + R"(", "event": "click", "target": "w2", "values": {}})";
}

// A raw TCP connection to 127.0.0.1:port; closes itself.
class RawSocket {
 public:
  // Failure does not throw. If socket() fails, connect() is skipped and connected_ is false, so a
  // test that depends on the connection has to ask connected().
  explicit RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Leaves -1 behind so that the destructor of the moved-from object closes nothing. Vectors of
  // sockets need this move when they grow, as copying is deleted.
  RawSocket(RawSocket&& o) noexcept : fd_(o.fd_), connected_(o.connected_), pending_(std::move(o.pending_)) {
    o.fd_ = -1;
  }
  RawSocket(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  // A partial write counts as failure. MSG_NOSIGNAL turns a write to a connection the server has
  // closed into an error return, where SIGPIPE would end the whole test program.
  bool send(const std::string& s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  // One whole answer (its head, and its body as long as Content-Length
  // says), or whatever came before the server closed or 30 s passed.
  std::string answer() {
    // Looks at pending_ before reading, because one recv may bring the end of one answer together
    // with the start of the next. What lies beyond the first stays there for the following call.
    for (;;) {
      const std::size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t at = pending_.find("Content-Length: ");
        // npos is greater than end, so the one comparison covers both a missing Content-Length and
        // one that belongs to a later answer; either way the body counts as empty. The 16 steps
        // over the header's name, colon and space.
        const std::size_t length = at < end ? std::stoul(pending_.substr(at + 16)) : 0;
        // The 4 is the blank line's "\r\n\r\n". With end at 100 and a length of 20, the answer is
        // whole once 124 bytes are there.
        if (pending_.size() >= end + 4 + length) {
          std::string one = pending_.substr(0, end + 4 + length);
          pending_.erase(0, one.size());
          return one;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      char buf[4096];
      if (::poll(&p, 1, 30000) <= 0) break;
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    // Hands out the unfinished bytes and empties pending_, so a later call does not return them
    // again.
    return std::exchange(pending_, {});
  }
  // Whether the server closes the connection within 30 s; what comes before is dropped.
  bool closed() {
    // An orderly end (0) and a reset (negative) both count as closed. The 30 s start anew after
    // each arrival, so a long backlog can drain first.
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return true;
    }
  }
  // What arrives until the server closes or nothing comes for 5 s.
  std::string receive() {
    // Reads the socket alone and does not look at pending_, so it does not suit a connection on
    // which answer() has already read ahead. The quiet limit lets it return even when the server
    // answers and keeps the connection open.
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string pending_;  // received beyond the last whole answer
};

// extra holds whole header lines, each with its own "\r\n"; the final "\r\n" added here is the
// blank line that ends the head. An empty extra therefore still gives a complete request.
std::string head(const std::string& method, const std::string& path, int port, const std::string& extra) {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

TEST(ServerBodyLimitTest, BodiesOverTheCapAreRefusedWithoutBeingRead) {
  ui::App app = counter_app();
  ui::Server server(app);
  int port = server.start();
  for (const char* path : {"/_ui/event", "/_ui/close", "/_ui/alive"}) {
    // Only the head is sent: the answer must come without the 7 MB.
    RawSocket s(port);
    ASSERT_TRUE(s.connected());
    // 7340032 is 7 * 1024 * 1024. No byte of the body follows, so a server that waited for it
    // would send no 413 before receive() gives up.
    s.send(head("POST", path, port, "Content-Type: application/json\r\nContent-Length: 7340032\r\n"));
    EXPECT_THAT(s.receive(), HasSubstr("HTTP/1.1 413")) << path;
  }
  {
    // Chunked: the body is refused once it passes the cap.
    RawSocket s(port);
    ASSERT_TRUE(s.connected());
    s.send(head("POST", "/_ui/event", port, "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"));
    // Each chunk is 65536 bytes, announced in hexadecimal as "10000". Eight of them make 524288
    // bytes, and the closing zero-length chunk is never sent, so the refusal has to come before
    // the body ends.
    std::string chunk(64 * 1024, 'x');
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
    // Stops early when a send fails, since the server may already have refused the body and closed
    // the connection.
    for (int i = 0; i < 8 && s.send(size + chunk + "\r\n"); ++i) {
    }
    EXPECT_THAT(s.receive(), HasSubstr("HTTP/1.1 413"));
  }
  // Anything a person types or pastes still fits.
  httplib::Client client("127.0.0.1", port);
  std::string visit = visit_of(client.Get("/")->body);
  // 204800 bytes carried in an extra field. Together with the chunked case this expects the cap to
  // lie above 200 KiB and below 512 KiB.
  std::string pasted(200 * 1024, 'p');
  std::string event =
      R"({"visit": ")" + visit + R"(", "event": "click", "target": "w2", "values": {}, "note": ")" + pasted + "\"}";
  auto res = client.Post("/_ui/event", event, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST(ServerConnectionTest, SlowAndIdleConnectionsLeaveRoomForARealRequest) {
  ui::App app = counter_app();
  ui::Server server(app);
  int port = server.start();
  // Keeps the connections open until the test ends. Being declared after the server, they are
  // closed before it is destroyed.
  std::vector<RawSocket> held;
  // A few hundred that trickle an unfinished head, a few thousand that say nothing.
  for (int i = 0; i < 300; ++i) {
    held.emplace_back(port);
    held.back().send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ");
  }
  for (int i = 0; i < 3000; ++i) held.emplace_back(port);
  // One more byte on each slow connection shows activity without finishing the head, so 300
  // requests are still incomplete when the real one arrives.
  for (int i = 0; i < 300; ++i) held[i].send("a");

  httplib::Client client("127.0.0.1", port);
  // With these limits a server that is crowded out shows up as a failed request after a few
  // seconds.
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  auto res = client.Get("/");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  auto again = client.Post("/_ui/event", click(visit_of(res->body)), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(ServerConnectionTest, AHeadThatNeverEndsIsCutOff) {
  ui::App app = counter_app();
  ui::Server server(app);
  int port = server.start();
  RawSocket huge(port);
  // The header value has no line end, so the limit must act on the bytes received so far and
  // cannot wait for a finished header.
  huge.send("GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'b'));
  EXPECT_THAT(huge.receive(), HasSubstr("HTTP/1.1 431"));
}

// A page whose work waits until the test lets it go, changing nothing
// meanwhile: its polls are held as long as the server holds any.
class HeldPollTest : public ::testing::Test {
 protected:
  // Shared by the test and the waiting work. The cv is a condition_variable_any because
  // std::condition_variable has no wait that takes a stop_token.
  struct Release {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool go = false;
  };

  // Has to be called first in each test: it adds the routes, starts the server with the given hold
  // and opens the visit that poll() names.
  void start(std::chrono::milliseconds hold) {
    // The shared_ptr is copied into the builder and from there into the work, so the mutex and the
    // flag live as long as something may wait on them.
    app_.route("/wait", [release = release_](ui::Page& page) {
      auto& status = page.label("waiting");
      ui::wait(
          page,
          [release](std::stop_token stop) {
            std::unique_lock lock(release->mutex);
            // Ends when go is set or when a stop is requested. StoppingWaitsForNoClient never
            // calls release(), so there the stop token is the only way out.
            release->cv.wait(lock, stop, [&] { return release->go; });
          },
          [&status] { status.set_text("done"); }, [](std::exception_ptr) {});
    });
    // 8 << 20 is 8388608 bytes, meant to keep the answer under way while its client reads nothing.
    app_.route("/big", [](ui::Page& page) { page.label(std::string(std::size_t{8} << 20, 'b')); });
    ui::ServerOptions options;
    options.poll_hold = hold;
    server_ = std::make_unique<ui::Server>(app_, options);
    port_ = server_->start();
    httplib::Client client("127.0.0.1", port_);
    visit_ = visit_of(client.Get("/wait")->body);
    // A failed ASSERT leaves start() alone; the calling test goes on.
    ASSERT_FALSE(visit_.empty());
  }

  void release() {
    {
      // The flag is set under the mutex so that work which has just seen go as false, but is not
      // yet asleep, cannot miss the notification.
      std::lock_guard lock(release_->mutex);
      release_->go = true;
    }
    release_->cv.notify_all();
  }

  // A complete request with an exact Content-Length, so another request can follow it directly on
  // the same connection.
  std::string poll() const {
    const std::string body = R"({"visit": ")" + visit_ + "\"}";
    return head("POST", "/_ui/poll", port_,
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
           body;
  }

  // Declared before server_, which is built from it, so the server is destroyed first.
  ui::App app_ = counter_app();
  std::shared_ptr<Release> release_ = std::make_shared<Release>();
  std::unique_ptr<ui::Server> server_;
  int port_ = 0;
  std::string visit_;
};

TEST_F(HeldPollTest, HeldPollsLeaveTheServerFreeAndAllHearTheNews) {
  start(std::chrono::seconds(60));
  // More polls than the server has workers, each held for a minute.
  std::vector<RawSocket> polls;
  // All 150 polls name the same visit, so one report from the work has to wake them all.
  for (int i = 0; i < 150; ++i) {
    polls.emplace_back(port_);
    ASSERT_TRUE(polls.back().send(poll()));
  }
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30);
  auto page = client.Get("/");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  // An event on a second visit shows that handlers still run while the polls are held, not just
  // that pages load.
  auto event = client.Post("/_ui/event", click(visit_of(page->body)), "application/json");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->status, 200);

  release();  // the work reports: every poll is answered, one of them with the update
  int updated = 0;
  for (auto& p : polls) {
    // answer() stops at Content-Length. receive() would sit out 5 s of quiet on a connection kept
    // open, which could add up to 750 s for 150 polls.
    const std::string answer = p.answer();
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(answer, HasSubstr("\"waiting\": false"));
    if (answer.find("\"done\"") != std::string::npos) ++updated;
  }
  // The new text is handed out once: a second poll that also carried "done" would make this 2.
  EXPECT_EQ(updated, 1);
}

TEST_F(HeldPollTest, AHeldPollIsAnsweredWhenItsHoldIsUpThenTheRequestSentAfterIt) {
  start(std::chrono::milliseconds(300));
  RawSocket s(port_);
  // Both requests go out in one send, so the second is already waiting while the first is held.
  // The answers must still come in the order of the requests.
  ASSERT_TRUE(s.send(poll() + head("GET", "/nowhere", port_, "")));
  const std::string first = s.answer();
  EXPECT_THAT(first, ::testing::StartsWith("HTTP/1.1 200"));
  // release() is not called in this test, so the poll can end only because its 300 ms are over,
  // and it reports that the work still runs.
  EXPECT_THAT(first, HasSubstr("\"waiting\": true"));
  EXPECT_THAT(s.answer(), ::testing::StartsWith("HTTP/1.1 404"));
  // Asked to close, the connection ends with the held answer.
  ASSERT_TRUE(s.send(poll().insert(poll().find("\r\n") + 2, "Connection: close\r\n")));
  EXPECT_THAT(s.answer(), ::testing::StartsWith("HTTP/1.1 200"));
  // A connection left open and idle would fail here after 30 s, so this shows that the server
  // itself ends it.
  EXPECT_TRUE(s.closed());
}

TEST_F(HeldPollTest, StoppingWaitsForNoClient) {
  start(std::chrono::seconds(60));
  std::vector<RawSocket> clients;
  // An empty string means connect and say nothing. Each client stays in the vector, and so stays
  // open, until it is checked after the stop.
  auto add = [&](const std::string& bytes) {
    clients.emplace_back(port_);
    EXPECT_TRUE(clients.back().connected());
    if (!bytes.empty()) {
      EXPECT_TRUE(clients.back().send(bytes));
    }
  };
  for (int i = 0; i < 20; ++i) add(poll());  // held for a minute
  // An event whose body is still on its way, a page of 8 MB its client does
  // not read, a head that never ends and a connection that says nothing.
  add(head("POST", "/_ui/event", port_, "Content-Type: application/json\r\nContent-Length: 65536\r\n") +
      "{\"visit\": \"");
  add(head("GET", "/big", port_, ""));
  add("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Slow: ");
  add("");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // in place, most likely
  // 10 s is far below the 60 s hold, so a stop that sat out the held polls would fail.
  const auto t0 = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  // closed() throws away whatever was still sent, so the check fits clients that got an answer,
  // part of one or none.
  for (auto& c : clients) EXPECT_TRUE(c.closed());
}

TEST(ServerSiteTest, RequestsFromOtherSitesAreRefused) {
  ui::App app = counter_app();
  ui::Server server(app);
  int port = server.start();
  const std::string p = std::to_string(port);
  httplib::Client client("127.0.0.1", port);
  struct Case {
    httplib::Headers headers;
    int status;
  };
  // same-site is refused like cross-site; only same-origin and none pass. The sixth case begins
  // with the server's own host and port and then runs on, so comparing only the start of the
  // Referer would let it through.
  for (const Case& c : std::vector<Case>{{{{"Sec-Fetch-Site", "cross-site"}}, 403},
                                         {{{"Sec-Fetch-Site", "same-site"}}, 403},
                                         {{{"Sec-Fetch-Site", "same-origin"}}, 200},
                                         {{{"Sec-Fetch-Site", "none"}}, 200},
                                         {{{"Referer", "http://evil.example/page"}}, 403},
                                         {{{"Referer", "http://127.0.0.1:" + p + ".evil.example/"}}, 403},
                                         {{{"Referer", "http://127.0.0.1:" + p + "/"}}, 200}}) {
    auto res = client.Get("/", c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.headers.begin()->first << ": " << c.headers.begin()->second;
  }
  std::string visit = visit_of(client.Get("/")->body);
  // The visit is real and the event well formed, so the header alone must cause the 403.
  auto res = client.Post("/_ui/event", {{"Sec-Fetch-Site", "cross-site"}}, click(visit), "application/json");
  EXPECT_EQ(res->status, 403);
}

TEST(ServerSiteTest, ManyCrossSiteLoadsLeaveTheOpenPageWorking) {
  ui::App app = counter_app();
  ui::Server server(app);
  httplib::Client client("127.0.0.1", server.start());
  std::string visit = visit_of(client.Get("/")->body);
  // The refused loads must not take up places for visits, or the page opened before them could be
  // pushed out.
  for (int i = 0; i < 101; ++i) client.Get("/", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(client.Post("/_ui/event", click(visit), "application/json")->status, 200);
}

TEST(ServerVisitTest, NewVisitsNeverPushOutOnesThatShowLife) {
  ui::App app = counter_app();
  ui::ServerOptions options;
  options.max_visits = 3;
  ui::Server server(app, options);
  httplib::Client client("127.0.0.1", server.start());
  std::string active = visit_of(client.Get("/")->body);
  // The alive request carries the bare visit id as plain text. It marks this visit as showing
  // life, which the one called silent never does.
  EXPECT_EQ(client.Post("/_ui/alive", active, "text/plain")->status, 204);
  std::string silent = visit_of(client.Get("/")->body);
  // With three places, active, silent and the first of these loads fill them. The later loads need
  // room, which must come from silent or from each other, not from active.
  for (int i = 0; i < 5; ++i) client.Get("/");  // loads that never run the page's script
  EXPECT_EQ(client.Post("/_ui/event", click(active), "application/json")->status, 200);
  // The 404 shows that the silent visit was the one to give way.
  EXPECT_EQ(client.Post("/_ui/alive", silent, "text/plain")->status, 404);

  // Every visit held shows life: a new one is refused, none is pushed out.
  std::vector<std::string> visits{active};
  // Each new visit is clicked at once, so it shows life before the next load looks for a place.
  // The loads above never did, and make room here.
  while (visits.size() < 3) {
    visits.push_back(visit_of(client.Get("/")->body));
    EXPECT_EQ(client.Post("/_ui/event", click(visits.back()), "application/json")->status, 200);
  }
  auto refused = client.Get("/");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_THAT(refused->body, HasSubstr("role=\"alert\""));
  // The refusal is a page a person can read, but it opens no visit.
  EXPECT_EQ(visit_of(refused->body), "");
  for (const auto& v : visits) EXPECT_EQ(client.Post("/_ui/event", click(v), "application/json")->status, 200);
}

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.token = "0123456789abcdef0123456789abcdef";
    server_ = std::make_unique<ui::Server>(app_, options_);
    port_ = server_->start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    visit_host_ = server_->visit_url().substr(7, server_->visit_url().size() - 8);
  }
  ui::App app_ = counter_app();
  ui::ServerOptions options_;
  std::unique_ptr<ui::Server> server_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
  std::string visit_host_;  // "k-....localhost:<port>"
};

TEST_F(TokenTest, WithoutTheTokenNothingIsServedAndNothingShown) {
  const std::string cookie_guess = "kestrova_ui_" + std::to_string(port_) + "=guess";
  struct Case {
    std::string path;
    httplib::Headers headers;
  };
  // The third case differs from the token in its last character only and the fourth has one
  // character too many, so value and length must both match. Even the right token is refused when
  // it is sent to the launch's own host name.
  for (const Case& c : std::vector<Case>{{"/", {}},
                                         {"/?token=", {}},
                                         {"/?token=0123456789abcdef0123456789abcdee", {}},
                                         {"/?token=0123456789abcdef0123456789abcdef0", {}},
                                         {"/nowhere", {}},
                                         {"/", {{"Cookie", cookie_guess}}},
                                         // The launch's host name opens nothing by itself.
                                         {"/", {{"Host", visit_host_}}},
                                         {"/?token=" + options_.token, {{"Host", visit_host_}}},
                                         {"/", {{"Host", visit_host_}, {"Cookie", cookie_guess}}},
                                         {"/_ui/enter?key=" + std::string(32, '0'), {{"Host", visit_host_}}},
                                         {"/_ui/enter", {{"Host", visit_host_}}},
                                         // A tab of an earlier launch, at that launch's host name.
                                         {"/", {{"Host", "k-earlier.localhost:" + std::to_string(port_)}}}}) {
    auto res = client_->Get(c.path, c.headers);
    ASSERT_TRUE(res);
    // begin() may be used only when there are headers. For a case with two of them, just the first
    // in the map's order is named.
    const std::string what = c.path + (c.headers.empty() ? "" : " with " + c.headers.begin()->second);
    EXPECT_EQ(res->status, 403) << what;
    EXPECT_THAT(res->body, HasSubstr("role=\"alert\"")) << what;  // open the printed address
    EXPECT_THAT(res->body, Not(HasSubstr("Counter app"))) << what;
    EXPECT_EQ(visit_of(res->body), "") << what;
  }
  // Counts visits on the server itself, so a page built behind one of the refusals would show up
  // here.
  EXPECT_EQ(server_->live_visits(), 0u);
}

TEST_F(TokenTest, TheTokenLeadsToTheLaunchsOwnHostWhoseCookieStandsForIt) {
  EXPECT_EQ(server_->entry_url(), server_->url() + "?token=" + options_.token);
  EXPECT_TRUE(std::regex_match(server_->visit_url(),
                               std::regex("http://k-[a-z2-7]{26}\\.localhost:" + std::to_string(port_) + "/")))
      << server_->visit_url();
  // Starts from the same app and options, token included, so a difference in host name must come
  // from the launch.
  ui::Server another(app_, options_);
  another.start();
  // 38 characters are 7 for the scheme, 2 for "k-", the 26 that vary and ".lo". The port is left
  // out, since it alone would make two whole addresses differ.
  EXPECT_NE(another.visit_url().substr(0, 38), server_->visit_url().substr(0, 38)) << "one host name per launch";

  // At the loopback address the token buys a one-time key, and no cookie.
  auto door = client_->Get("/?token=" + options_.token);
  ASSERT_TRUE(door);
  EXPECT_EQ(door->status, 303);
  EXPECT_FALSE(door->has_header("Set-Cookie"));
  EXPECT_EQ(door->get_header_value("Referrer-Policy"), "no-referrer");
  const std::string location = door->get_header_value("Location");
  const std::string enter_prefix = server_->visit_url() + "_ui/enter?key=";
  // rfind with position 0 matches only at the start, so this tests for a prefix.
  ASSERT_EQ(location.rfind(enter_prefix, 0), 0u) << location;
  const std::string key = location.substr(enter_prefix.size());
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
  EXPECT_THAT(location, Not(HasSubstr(options_.token)));

  // The key opens nothing at the loopback address, and stays good for the launch's host.
  EXPECT_EQ(client_->Get("/_ui/enter?key=" + key)->status, 403);
  auto enter = client_->Get("/_ui/enter?key=" + key, {{"Host", visit_host_}});
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->status, 200);
  EXPECT_FALSE(enter->has_header("Location"));
  // A page of that host moves on by itself, so that the browser's next step
  // starts there (a SameSite=Strict cookie goes with it), and links there too.
  EXPECT_THAT(enter->body, HasSubstr("<meta http-equiv=\"refresh\" content=\"0;url=/\">"));
  EXPECT_THAT(enter->body, HasSubstr("href=\"/\""));
  EXPECT_FALSE(enter->get_header_value("Content-Security-Policy").empty());
  const std::string set_cookie = enter->get_header_value("Set-Cookie");
  EXPECT_THAT(set_cookie, HasSubstr("; Path=/"));
  EXPECT_THAT(set_cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(set_cookie, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(set_cookie, Not(HasSubstr("Domain")));  // that host alone
  EXPECT_THAT(set_cookie, Not(HasSubstr(options_.token)));
  // Up to the first semicolon stands name=value, the part a browser sends back; the rest are
  // attributes.
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  // The same request succeeded just above, so the 403 shows that a key works once.
  EXPECT_EQ(client_->Get("/_ui/enter?key=" + key, {{"Host", visit_host_}})->status, 403) << "used up";

  // The client keeps no cookies and would send its own Host, so both headers are given by hand, as
  // a browser at that address would send them.
  auto page = client_->Get("/", {{"Host", visit_host_}, {"Cookie", cookie}});
  ASSERT_EQ(page->status, 200);
  std::string visit = visit_of(page->body);
  const httplib::Headers at_visit_host{{"Host", visit_host_}, {"Cookie", cookie}};
  // The same event is sent without and then with the cookie, so the 403 must come from the missing
  // cookie and not from the visit.
  EXPECT_EQ(client_->Post("/_ui/event", {{"Host", visit_host_}}, click(visit), "application/json")->status, 403);
  EXPECT_EQ(client_->Post("/_ui/event", at_visit_host, click(visit), "application/json")->status, 200);
  // The cookie counts at the launch's host alone, and the token only in the exchange.
  EXPECT_EQ(client_->Get("/", {{"Cookie", cookie}})->status, 403);
  EXPECT_EQ(client_->Post("/_ui/event", {{"Cookie", cookie}}, click(visit), "application/json")->status, 403);
  EXPECT_EQ(client_->Post("/_ui/event?token=" + options_.token, click(visit), "application/json")->status, 403);
  EXPECT_EQ(client_->Get("/", {{"Host", "k-other.localhost:" + std::to_string(port_)}, {"Cookie", cookie}})->status,
            403);
}

TEST_F(TokenTest, TheWayInSendsTheBrowserOnlyToAPathOnThisServer) {
  struct Case {
    std::string sent;
    std::string location;
  };
  // A doubled slash is kept inside a path but not at its start, where a browser would read a host
  // name after it; browsers take a backslash there for a slash too. Refused targets fall back to
  // "/". The last case expects the ampersand escaped as in HTML.
  for (const Case& c : std::vector<Case>{{"/projects/p1", "/projects/p1"},
                                         {"/a//b", "/a//b"},
                                         {"//evil.example/", "/"},
                                         {"///evil.example/", "/"},
                                         {"/\\evil.example/", "/"},
                                         {"http://evil.example/", "/"},
                                         {"/a&b", "/a&amp;b"}}) {
    kestrova::testing::BrowserEntry entry = kestrova::testing::enter_with_token(*client_, options_.token, c.sent);
    EXPECT_EQ(entry.host, visit_host_) << c.sent;
    EXPECT_EQ(entry.location, c.location) << c.sent;
  }
}

TEST_F(TokenTest, WrongTokensAreTurnedAwayOnceTheyComeTooFast) {
  // Enters before the wrong tokens begin, because the way in is shut once they come too fast and
  // the test needs a visit that is already inside.
  const kestrova::testing::BrowserEntry entry = kestrova::testing::enter_with_token(*client_, options_.token);
  int refused = 0;
  // Stops at the first 429, so refused is 0 or 1 and the test does not depend on how many wrong
  // tries the server allows below forty.
  for (int i = 0; i < 40 && refused == 0; ++i) {
    // 31 fixed characters and one digit give the right length of 32. The real token ends in "f",
    // so none of these can match it.
    auto res = client_->Get("/?token=0123456789abcdef0123456789abcde" + std::to_string(i % 10));
    ASSERT_TRUE(res);
    if (res->status == 429) ++refused;
  }
  ASSERT_EQ(refused, 1) << "forty wrong tokens in a row were all answered";
  // Now even the right token waits; a visit that has entered goes on.
  EXPECT_EQ(client_->Get("/?token=" + options_.token)->status, 429);
  EXPECT_EQ(client_->Get("/", entry.headers())->status, 200);
  // A little over a second must be enough for the server to take at least one more try.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(client_->Get("/?token=" + options_.token)->status, 303);
}

// Runs the demo page program in browser mode with KESTROVA_TOKEN set to token
// (unset when nullopt); returns the first line it prints, then stops it.
std::string first_line_of_demo(int port, std::optional<std::string> token) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // Changes the environment after the fork, in the child alone, so the test program's own
    // variables stay as they were.
    if (token) {
      ::setenv("KESTROVA_TOKEN", token->c_str(), 1);
    } else {
      ::unsetenv("KESTROVA_TOKEN");
    }
    std::string port_text = std::to_string(port);
    ::execl(KESTROVA_UI_DEMO, KESTROVA_UI_DEMO, port_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end above. Otherwise read would not see the end of the
  // pipe when the child exits without printing a line, as it does with 127 if the program cannot
  // be started.
  std::string line;
  char c;
  // Reads byte by byte and stops at the newline, because the demo keeps serving and waiting for
  // the end of its output would block.
  while (::read(pipe_fds[0], &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  ::close(pipe_fds[0]);
  ::kill(pid, SIGTERM);  // it serves until stopped
  ::waitpid(pid, nullptr, 0);
  // The child has been waited for by now, so its port can be used by the next run. The line keeps
  // its newline, and is empty if nothing was printed.
  return line;
}

int free_port() {
  // The port in the address stays 0, which asks the system to choose one; getsockname then reads
  // the choice back. The socket is closed again so that the demo can bind the number.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(BrowserModeTest, PrintsTheAddressWithItsToken) {
  int port = free_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/?token=";
  EXPECT_EQ(first_line_of_demo(port, "chosen-token-of-sixteen"), base + "chosen-token-of-sixteen\n");
  // An unset variable and an empty one must both lead to a generated token of 32 hexadecimal
  // digits, and two runs must not give the same one.
  std::string fresh = first_line_of_demo(port, std::nullopt);
  std::string other = first_line_of_demo(port, "");
  for (const std::string& line : {fresh, other}) {
    ASSERT_EQ(line.rfind(base, 0), 0u) << line;
    EXPECT_TRUE(std::regex_match(line.substr(base.size()), std::regex("[0-9a-f]{32}\n"))) << line;
  }
  EXPECT_NE(fresh, other);
}

TEST(BrowserModeTest, AChosenTokenTooShortToResistGuessingIsRefusedAtStart) {
  // The token has 15 characters, one below the minimum. 2>&1 joins the error output to the pipe,
  // so the message is caught whichever stream it is written to.
  const std::string command =
      "KESTROVA_TOKEN=fifteen-chars-x " KESTROVA_UI_DEMO " " + std::to_string(free_port()) + " 2>&1 </dev/null";
  std::FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
  // pclose returns a wait status and not the exit code, so it has to be taken apart with WIFEXITED
  // and WEXITSTATUS.
  const int status = ::pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Compares the whole output, so the program must print this message and no more; the message
  // gives the token's length but does not repeat the token.
  EXPECT_EQ(said,
            "ui_demo_page: KESTROVA_TOKEN must be at least 16 characters long (it has 15); leave it unset for a "
            "random one\n");
}

}  // namespace
