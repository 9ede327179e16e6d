// The server's HTTP/1.1 front over real sockets: requests one after another
// on a connection, when a connection ends, interim answers, codings a
// browser asks for, and starting and stopping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "ui/server.h"

namespace ui = kestrova::ui;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Starts a real server on a loopback port and talks to it either through raw sockets, where exact
// bytes and the closing of a connection can be seen, or through an HTTP client that undoes
// compression. The app built here offers a page with a long run of one letter, which compresses
// well, and a nine-byte download whose length is easy to check. A raw test connects, sends
// complete or broken heads, and then receives. Only receiving can discover that the server has
// closed, so it must come before any question about closing.
ui::App demo_app() {
  ui::App app;
  app.set_title("Front");
  app.route("/", [](ui::Page& page) { page.label(std::string(20000, 'x')); });
  app.download("/data.json", [](const ui::RouteParams&) {
    return ui::Download{"[1, 2, 3]", "application/json", "d.json"};
  });
  return app;
}

// A raw connection to 127.0.0.1:port.
class Raw {
 public:
  explicit Raw(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The outcome is kept, not asserted, because one test expects the connection to be refused.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Raw() { ::close(fd_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that would
  // end the test program.
  void send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // What arrives until the server closes (closed() tells) or, once something
  // has come, nothing more comes for 300 ms; waits up to 5 s for the first bytes.
  std::string receive() {
    std::string out;
    char buf[8192];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout returns without setting closed_, so "kept alive" here means that the server did
      // not close within 300 ms of its last bytes.
      if (::poll(&p, 1, out.empty() ? 5000 : 300) <= 0) return out;
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      // Zero bytes is an orderly end and a negative result an error such as a reset; both count as
      // closed.
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

std::vector<std::string> status_lines(const std::string& bytes) {
  std::vector<std::string> out;
  std::regex line("HTTP/1\\.1 \\d\\d\\d [^\r]*\r\n");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), line); it != std::sregex_iterator(); ++it) {
    // "HTTP/1.1 " is nine characters long, so "HTTP/1.1 404 Not Found" gives "404". Interim
    // answers are listed as well, in order of arrival.
    out.push_back(it->str().substr(9, 3));
  }
  return out;
}

class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override { port_ = server_.start(); }
  // Each line in extra must bring its own CRLF; the last CRLF added here is the empty line that
  // ends the head.
  std::string head(const std::string& line, const std::string& extra = "") {
    return line + "\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + extra + "\r\n";
  }
  ui::App app_ = demo_app();
  // Initialized from app_, so it has to be declared after it; it is also destroyed first.
  ui::Server server_{app_};
  int port_ = 0;
};

TEST_F(FrontTest, WhenAConnectionEnds) {
  struct Case {
    std::string name;
    std::string request;
    std::vector<std::string> statuses;
    bool closed;
  };
  // HTTP/1.1 connections stay open unless asked to close, HTTP/1.0 ones close unless asked to
  // stay. Three requests sent at once are answered in order on one connection. After a body left
  // unread the connection ends, as its remaining bytes could otherwise be taken for the next
  // request.
  for (const Case& c : std::vector<Case>{
           {"kept alive", head("GET /nowhere HTTP/1.1"), {"404"}, false},
           {"asked to close", head("GET /nowhere HTTP/1.1", "Connection: close\r\n"), {"404"}, true},
           {"HTTP/1.0", head("GET /nowhere HTTP/1.0"), {"404"}, true},
           {"HTTP/1.0 kept alive", head("GET /nowhere HTTP/1.0", "Connection: Keep-Alive\r\n"), {"404"}, false},
           {"in order, one after another",
            head("GET /nowhere HTTP/1.1") + head("HEAD /data.json HTTP/1.1") + head("GET /data.json HTTP/1.1"),
            {"404", "200", "200"},
            false},
           {"a body left unread",
            head("POST /_ui/event HTTP/1.1",
                 "Content-Type: application/json\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n") +
                "xxxxx",
            {"400"},
            true},
           // A head whose lines end in a bare LF never ends as far as we read it.
           {"a head that never ends", "GET / HTTP/1.1\r\nX: y\n\n", {"400"}, true},
           {"interim answer",
            head("POST /_ui/close HTTP/1.1", "Expect: 100-continue\r\nContent-Length: 2\r\n") + "ab",
            {"100", "204"},
            false},
       }) {
    SCOPED_TRACE(c.name);
    Raw raw(port_);
    ASSERT_TRUE(raw.connected());
    raw.send(c.request);
    std::string answer = raw.receive();
    EXPECT_EQ(status_lines(answer), c.statuses) << answer;
    EXPECT_EQ(raw.closed(), c.closed);
  }
}

TEST_F(FrontTest, HeadGetsTheHeadersOfGetAndNoBody) {
  Raw raw(port_);
  raw.send(head("HEAD /data.json HTTP/1.1") + head("GET /data.json HTTP/1.1"));
  std::string answer = raw.receive();
  // Searching from offset 1 skips the status line of the first answer, so this finds where the
  // second one begins.
  std::size_t second = answer.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << answer;
  std::string head_answer = answer.substr(0, second);
  // Nine is the length of "[1, 2, 3]", announced although HEAD sends none of it.
  EXPECT_THAT(head_answer, HasSubstr("Content-Length: 9\r\n"));
  EXPECT_THAT(head_answer, HasSubstr("Accept-Ranges: bytes\r\n"));
  EXPECT_THAT(head_answer, testing::EndsWith("\r\n\r\n"));
  EXPECT_THAT(answer.substr(second), testing::EndsWith("\r\n\r\n[1, 2, 3]"));
}

TEST_F(FrontTest, BrowsersGetThePageInTheCodingTheyAccept) {
  httplib::Client client("127.0.0.1", port_);
  auto plain = client.Get("/");
  ASSERT_TRUE(plain);
  for (const char* accept : {"gzip, deflate, br, zstd", "gzip"}) {
    auto coded = client.Get("/", {{"Accept-Encoding", accept}});  // decoded by the client
    ASSERT_TRUE(coded);
    EXPECT_EQ(coded->status, 200);
    // Brotli is chosen although gzip stands earlier in the list, so the client's order does not
    // decide.
    EXPECT_EQ(coded->get_header_value("Content-Encoding"), std::string(accept) == "gzip" ? "gzip" : "br");
    ASSERT_TRUE(coded->has_header("Content-Length"));
    // The header gives the size on the wire, while both bodies are compared after decoding. A
    // repeated letter has to shrink to less than a quarter.
    EXPECT_LT(std::stoul(coded->get_header_value("Content-Length")), plain->body.size() / 4);
    EXPECT_THAT(coded->body, HasSubstr(std::string(20000, 'x')));
    EXPECT_EQ(coded->body.size(), plain->body.size());
  }
}

// Ten rounds reuse one app with a new server each time, so nothing left by a stopped server may
// hinder the next.
TEST(FrontLifeTest, ServesFromStartAndStopsWithConnectionsOpen) {
  ui::App app = demo_app();
  for (int round = 0; round < 10; ++round) {
    ui::Server server(app);
    int port = server.start();
    // No waiting: the socket listens once start() has returned.
    Raw first(port);
    ASSERT_TRUE(first.connected());
    first.send("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_THAT(first.receive(), StartsWith("HTTP/1.1 404 "));
    Raw idle(port);  // kept alive, waiting for a head
    Raw half(port);  // half a head
    half.send("GET / HTTP/1.1\r\nHo");
    auto t0 = std::chrono::steady_clock::now();
    server.stop();
    // The limit is below the five seconds that answers announce for keep-alive, so stopping cannot
    // just wait for open connections to time out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // Reading is what notices the close; before this call closed() would still say false.
    first.receive();
    half.receive();
    EXPECT_TRUE(first.closed());
    EXPECT_TRUE(half.closed());
    EXPECT_FALSE(Raw(port).connected());  // nothing listens any more
  }
}

}  // namespace
