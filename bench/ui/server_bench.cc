// Page server figures under crowds of connections, each round on a server of
// its own on a free loopback port:
//
//   page_get_ms_during_poll_flood  the slowest of ten GET / (each on a fresh
//                                  connection) while 2,000 connections long-poll
//                                  visits whose work waits, as pages do
//   stop_ms_with_slow_clients      the slowest of five stops of a server holding
//                                  polls, a request whose body trickles in, an
//                                  answer its client does not read, an
//                                  unfinished head and an idle connection
//
// The flood's answers per second and any connections it had to make again
// are printed to standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ui/server.h"
#include "ui/waiting.h"

namespace ui = kestrova::ui;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A page whose work waits until it is cancelled, showing the seconds it has
// waited, as a research run waiting for the model does.
void build_waiting(ui::Page& page) {
  auto& status = page.label("");
  ui::wait(
      page,
      [](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
      },
      [] {}, [](std::exception_ptr) {},
      [&status](std::chrono::seconds s) { status.set_text("⏳ " + std::to_string(s.count()) + " s"); });
}

// A small form, as the pages people load are.
void build_form(ui::Page& page) {
  page.label("Bench", "text-2xl font-bold");
  page.input("Base URL", "http://127.0.0.1:9/v1", "w-96");
  page.select("Field", {{"a", "A"}, {"b", "B"}, {"c", "C"}}, std::nullopt, "w-96");
  auto& count = page.label("0");
  page.button("Add", [&count] { count.set_text(std::to_string(std::stoi(count.text()) + 1)); });
}

ui::App bench_app() {
  ui::App app;
  app.route("/", build_form);
  app.route("/wait", build_waiting);
  app.route("/big", [](ui::Page& page) { page.label(std::string(std::size_t{8} << 20, 'b')); });
  return app;
}

std::string visit_of(const std::string& html) {
  std::smatch m;
  return std::regex_search(html, m, std::regex("data-visit=\"([0-9a-f]+)\"")) ? m[1].str() : std::string();
}

std::string poll_request(int port, const std::string& visit) {
  const std::string body = R"({"visit": ")" + visit + "\"}";
  return "POST /_ui/poll HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A blocking connection to 127.0.0.1:port, or -1.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool send_all(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Connections that long-poll without a pause: each sends a poll, reads its
// answer and sends the next at once, as a page whose work waits does. One
// thread serves them all.
class PollFlood {
 public:
  PollFlood(int port, const std::vector<std::string>& visits, int connections) : port_(port) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < connections; ++i) {
      conns_.push_back(Conn{-1, poll_request(port, visits[static_cast<std::size_t>(i) % visits.size()]), {}});
      open(conns_.back(), i);
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~PollFlood() {
    done_ = true;
    thread_.join();
    for (auto& c : conns_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    ::close(epoll_);
  }
  PollFlood(const PollFlood&) = delete;
  PollFlood& operator=(const PollFlood&) = delete;

  long answers() const { return answers_; }
  long refused() const { return refused_; }
  long reopened() const { return reopened_; }

 private:
  struct Conn {
    int fd;
    std::string request;
    std::string in;
  };

  void open(Conn& c, int index) {
    c.fd = connect_to(port_);
    c.in.clear();
    if (c.fd < 0 || !send_all(c.fd, c.request)) throw std::runtime_error("the flood cannot connect");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<std::uint32_t>(index);
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
  }

  void reopen(Conn& c, int index) {
    ::close(c.fd);
    ++reopened_;
    open(c, index);
  }

  // Reads what has come on c; sends the next poll once an answer is whole.
  void receive(Conn& c, int index) {
    char chunk[16384];
    ssize_t n = ::recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) reopen(c, index);
      return;
    }
    c.in.append(chunk, static_cast<std::size_t>(n));
    for (;;) {
      const std::size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) return;
      const std::size_t at = c.in.find("Content-Length: ");
      const std::size_t length = at < end ? std::stoul(c.in.substr(at + 16)) : 0;
      if (c.in.size() < end + 4 + length) return;
      const bool ok = c.in.compare(0, 12, "HTTP/1.1 200") == 0;
      const bool closing = c.in.substr(0, end).find("Connection: close") != std::string::npos;
      c.in.erase(0, end + 4 + length);
      ++answers_;
      if (!ok) ++refused_;
      if (closing || !send_all(c.fd, c.request)) {
        reopen(c, index);
        return;
      }
    }
  }

  void loop() {
    std::vector<epoll_event> events(512);
    while (!done_) {
      int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
      for (int i = 0; i < n; ++i) {
        const auto index = static_cast<int>(events[i].data.u32);
        receive(conns_[static_cast<std::size_t>(index)], index);
      }
    }
  }

  const int port_;
  int epoll_ = -1;
  std::vector<Conn> conns_;
  std::atomic<bool> done_{false};
  std::atomic<long> answers_{0};
  std::atomic<long> refused_{0};
  std::atomic<long> reopened_{0};
  std::thread thread_;
};

double page_get_during_poll_flood() {
  ui::App app = bench_app();
  ui::ServerOptions options;
  options.max_visits = 100;
  ui::Server server(app, options);
  const int port = server.start();
  httplib::Client setup("127.0.0.1", port);
  std::vector<std::string> visits;
  for (int i = 0; i < 50; ++i) {
    auto res = setup.Get("/wait");
    if (!res || res->status != 200) throw std::runtime_error("the waiting page does not open");
    visits.push_back(visit_of(res->body));
  }
  double slowest = 0;
  {
    PollFlood flood(port, visits, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // every connection has polled
    const long answers_before = flood.answers();
    const auto t_flood = Clock::now();
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(60, 0);
      const auto t0 = Clock::now();
      auto res = c.Get("/");
      ms.push_back(ms_since(t0));
      if (!res || res->status != 200) throw std::runtime_error("GET / failed during the poll flood");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const double flood_s = ms_since(t_flood) / 1000;
    slowest = *std::max_element(ms.begin(), ms.end());
    std::sort(ms.begin(), ms.end());
    std::fprintf(stderr, "the poll flood: GET / %.0f ms (median), polls answered %.0f/s, %ld refused, %ld reconnects\n",
                 ms[ms.size() / 2], static_cast<double>(flood.answers() - answers_before) / flood_s, flood.refused(),
                 flood.reopened());
  }
  server.stop();
  return slowest;
}

double stop_with_slow_clients() {
  ui::App app = bench_app();
  double slowest = 0;
  for (int round = 0; round < 5; ++round) {
    ui::Server server(app);
    const int port = server.start();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    httplib::Client setup("127.0.0.1", port);
    const std::string visit = visit_of(setup.Get("/wait")->body);
    std::vector<int> held;
    // Polls of a visit whose work waits: held until there is news.
    for (int i = 0; i < 20; ++i) {
      held.push_back(connect_to(port));
      send_all(held.back(), poll_request(port, visit));
    }
    // An event whose body trickles in: its handler is reading it.
    held.push_back(connect_to(port));
    send_all(held.back(), "POST /_ui/event HTTP/1.1\r\n" + host +
                              "Content-Type: application/json\r\nContent-Length: 65536\r\n\r\n{\"visit\": \"");
    // A page of 8 MB its client does not read: the answer waits to be sent.
    held.push_back(connect_to(port));
    send_all(held.back(), "GET /big HTTP/1.1\r\n" + host + "\r\n");
    // A head that never ends, and a connection that says nothing.
    held.push_back(connect_to(port));
    send_all(held.back(), "GET / HTTP/1.1\r\n" + host + "X-Slow: ");
    held.push_back(connect_to(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all of them in place
    const auto t0 = Clock::now();
    server.stop();
    slowest = std::max(slowest, ms_since(t0));
    for (int fd : held) {
      if (fd >= 0) ::close(fd);
    }
  }
  return slowest;
}

}  // namespace

int main() {
  try {
    std::printf("page_get_ms_during_poll_flood: %.0f\n", page_get_during_poll_flood());
    std::fflush(stdout);
    std::printf("stop_ms_with_slow_clients: %.0f\n", stop_with_slow_clients());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
