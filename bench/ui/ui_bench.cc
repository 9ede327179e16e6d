// Page toolkit figures: event round trip over loopback (also while another
// visit waits on a model service that never answers), many visits sending
// events at once, and memory at rest and after many page loads.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/json_parse.h"
#include "ui/server.h"
#include "ui/waiting.h"

namespace ui = kestrova::ui;
namespace json = kestrova::json;

namespace {

std::atomic<bool> g_inside{false};
std::atomic<int> g_overlaps{0};

// A page shaped like a small form: inputs, selects, a counter and a button.
void build(ui::Page& page) {
  page.label("Bench", "text-2xl font-bold");
  page.input("Base URL", "http://127.0.0.1:9/v1", "w-96");
  page.password("API Key", "", "w-96");
  page.select("Field", {{"a", "A"}, {"b", "B"}, {"c", "C"}}, std::nullopt, "w-96");
  auto& count = page.label("0");
  page.button("Add", [&count] {
    if (g_inside.exchange(true)) ++g_overlaps;
    count.set_text(std::to_string(std::stoi(count.text()) + 1));
    g_inside = false;
  });
}

// A model service that takes connections and never answers: a listening
// socket that accepts nothing.
class SilentModel {
 public:
  SilentModel() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 16);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentModel() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A page whose button asks the silent model as waiting work, showing the
// seconds it has waited, as the research run does.
void build_run(ui::Page& page, int model_port) {
  auto& status = page.label("");
  page.button("Run", [&page, &status, model_port] {
    ui::wait(
        page,
        [model_port] {
          httplib::Client c("127.0.0.1", model_port);
          c.set_read_timeout(60, 0);
          auto res = c.Post("/v1/chat/completions", "{}", "application/json");
          return res ? res->body : std::string();
        },
        [&status](const std::string& answer) { status.set_text(answer); },
        [&status](std::exception_ptr) { status.set_text("failed"); },
        [&status](std::chrono::seconds s) { status.set_text(std::to_string(s.count()) + " s"); });
  });
}

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string visit_of(const std::string& html) {
  std::smatch m;
  return std::regex_search(html, m, std::regex("data-visit=\"([0-9a-f]+)\"")) ? m[1].str() : std::string();
}

std::string click(const std::string& visit) {
  return R"({"visit": ")" + visit +
         R"(", "event": "click", "target": "w6", "values": {"w2": "http://127.0.0.1:9/v1", "w3": "sk", "w4": null}})";
}

httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  return c;
}

// The text the last update gave the counter label, or "".
std::string counter_text(const std::string& body) {
  try {
    json::Value doc = json::parse(body);
    for (const auto& u : doc.as_object().at("updates").as_array()) {
      if (u.as_object().at("id").as_string() == "w5") return u.as_object().at("text").as_string();
    }
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace

int main() {
  SilentModel silent;
  ui::App app;
  app.route("/", build);
  app.route("/run", [&silent](ui::Page& page) { build_run(page, silent.port()); });
  ui::Server server(app);
  int port = server.start();

  {
    auto c = client(port);
    c.Get("/");
  }
  std::printf("toolkit_idle_rss_kb: %ld\n", rss_kb());

  // Round trip of one event with a trivial handler, one kept-alive connection.
  {
    auto c = client(port);
    std::string body = click(visit_of(c.Get("/")->body));
    for (int i = 0; i < 300; ++i) c.Post("/_ui/event", body, "application/json");
    std::vector<double> us;
    const int kSamples = 5000;
    us.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto res = c.Post("/_ui/event", body, "application/json");
      auto t1 = std::chrono::steady_clock::now();
      if (!res || res->status != 200) {
        std::fprintf(stderr, "event failed\n");
        return 1;
      }
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("event_rtt_us_median: %.0f\n", us[us.size() / 2]);
    std::printf("event_rtt_us_p99: %.0f\n", us[us.size() * 99 / 100]);
  }

  // Round trip of another visit's events while a run waits on the silent
  // model and its page polls, as the browser does.
  {
    auto waiting = client(port);
    std::string run_visit = visit_of(waiting.Get("/run")->body);
    auto started = waiting.Post("/_ui/event", R"({"visit": ")" + run_visit + R"(", "event": "click", "target": "w2"})",
                                "application/json");
    if (!started || started->body.find("\"waiting\": true") == std::string::npos) {
      std::fprintf(stderr, "the run did not start waiting\n");
      return 1;
    }
    std::atomic<bool> done{false};
    std::thread poller([&] {
      while (!done) waiting.Post("/_ui/poll", R"({"visit": ")" + run_visit + "\"}", "application/json");
    });
    auto c = client(port);
    std::string body = click(visit_of(c.Get("/")->body));
    for (int i = 0; i < 300; ++i) c.Post("/_ui/event", body, "application/json");
    std::vector<double> us;
    const int kSamples = 3000;
    us.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto res = c.Post("/_ui/event", body, "application/json");
      auto t1 = std::chrono::steady_clock::now();
      if (!res || res->status != 200) {
        std::fprintf(stderr, "event failed during the run\n");
        return 1;
      }
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    done = true;
    poller.join();
    std::sort(us.begin(), us.end());
    std::printf("event_rtt_us_during_run: %.0f\n", us[us.size() / 2]);
  }

  // 50 visits at once, 200 events each: no failure, no lost update, no overlap.
  {
    const int kVisits = 50, kEvents = 200;
    std::atomic<int> errors{0};
    g_overlaps = 0;
    std::vector<std::thread> threads;
    auto t0 = std::chrono::steady_clock::now();
    for (int v = 0; v < kVisits; ++v) {
      threads.emplace_back([&] {
        auto c = client(port);
        auto page = c.Get("/");
        if (!page || page->status != 200) {
          errors += kEvents;
          return;
        }
        std::string body = click(visit_of(page->body));
        std::string last;
        for (int i = 0; i < kEvents; ++i) {
          auto res = c.Post("/_ui/event", body, "application/json");
          if (!res || res->status != 200) {
            ++errors;
            continue;
          }
          last = counter_text(res->body);
        }
        if (last != std::to_string(kEvents)) ++errors;  // an update went missing
      });
    }
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("concurrent_events_errors: %d\n", errors.load() + g_overlaps.load());
    std::printf("concurrent_events_per_s: %.0f\n", kVisits * kEvents / secs);
  }

  // Many page loads that never say goodbye: the visit cap keeps memory bounded.
  {
    auto c = client(port);
    for (int i = 0; i < 1000; ++i) c.Get("/");
    long before = rss_kb();
    for (int i = 0; i < 10000; ++i) c.Get("/");
    std::printf("page_loads_10000_rss_growth_kb: %ld\n", rss_kb() - before);
    std::printf("live_visits_after_loads: %zu\n", server.live_visits());
  }
  server.stop();
  return 0;
}
