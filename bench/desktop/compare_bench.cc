// Comparison figures:
//
//   compare_event_rtt_us_no_models_waiting
//                              an event of a project page (a task's status set,
//                              back and forth), round trip over loopback, median µs
//   compare_event_rtt_us_4_models_waiting
//                              the same while another visit's comparison waits
//                              on four model services that never answer and
//                              its page polls, as a browser does (goal: under
//                              5,000)
//
// The comparison is started as the page starts it: a click on "同时询问" with
// four profiles chosen.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/pages.h"
#include "engine/engine.h"
#include "model/profiles.h"
#include "model/settings.h"
#include "research/comparison_table.h"
#include "ui/server.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

// A model service that takes connections and never answers: a listening
// socket that accepts nothing.
class SilentModel {
 public:
  SilentModel() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so the port is 0 and the kernel picks a free one for each instance.
    // Connections complete in the backlog of 16 without an accept(), so a caller connects, sends
    // its request and then waits for an answer.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
    // Reads back the port the kernel chose, which base_url() needs.
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentModel() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it a second time.
  SilentModel(const SilentModel&) = delete;
  SilentModel& operator=(const SilentModel&) = delete;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One kept-alive connection and no Nagle delay keep connection set-up and held-back small packets
// out of the timings. A read that stalls for 30 seconds fails instead of hanging the run.
httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_read_timeout(30, 0);
  return c;
}

std::string visit_of(const std::string& html) {
  // 12 is the length of data-visit=" so v is where the value starts: data-visit="ab7" gives ab7.
  const std::size_t v = html.find("data-visit=\"") + 12;
  return html.substr(v, html.find('"', v) - v);
}

// The id of the widget named `name` on the page.
std::string id_of(const std::string& html, const std::string& name) {
  const std::size_t named = html.find("data-name=\"" + name + "\"");
  if (named == std::string::npos) throw std::runtime_error("no widget named " + name);
  // Searches backwards from the name, so the id attribute must be written before data-name in the
  // widget's tag.
  const std::size_t at = html.rfind("id=\"", named) + 4;
  return html.substr(at, html.find('"', at) - at);
}

std::string post(httplib::Client& c, const std::string& path, const std::string& body) {
  auto res = c.Post(path, body, "application/json");
  // A 200 whose body has an "error" key also counts as a failure, so a refused event is never
  // timed as a quick one.
  if (!res || res->status != 200 || res->body.find("\"error\"") != std::string::npos)
    throw std::runtime_error(path + " failed: " + (res ? res->body : std::string("no answer")));
  return res->body;
}

// Median round trip of a task's status changed on the project page of `id`.
double event_rtt_us(int port, const std::string& id, int samples) {
  auto c = client(port);
  // This GET opens a visit of its own. The visit and the widget id sent with the events must come
  // from this same page.
  const std::string html = c.Get("/projects/" + id)->body;
  const std::string visit = visit_of(html);
  const std::string target = id_of(html, "task_phase0_literature_search");
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(samples));
  // The first 50 events are warm-up and go untimed: 2000 samples take 2050 posts. The status
  // alternates, so each event after the first changes the value the one before it set.
  for (int i = 0; i < samples + 50; ++i) {
    const std::string status = i % 2 ? "complete" : "in_progress";
    const std::string body = "{\"visit\":\"" + visit + "\",\"event\":\"change\",\"target\":\"" + target +
                             "\",\"values\":{\"" + target + "\":\"" + status + "\"}}";
    const auto t0 = std::chrono::steady_clock::now();
    post(c, "/_ui/event", body);
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= 50) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  // With 2000 samples this is us[1000], the upper of the two middle values.
  return us[us.size() / 2];
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "kestrova-compare-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  ::setenv("HOME", tmpl.c_str(), 1);
  model::resolve_settings_path();
  // Declared before the server, so destroyed after it: the sockets stay open for as long as the
  // server exists.
  SilentModel models[4];
  for (int i = 0; i < 4; ++i)
    model::create_profile({"silent-" + std::to_string(i + 1), models[i].base_url(), "sk-bench-key-" + std::to_string(i),
                           "m-" + std::to_string(i + 1)});
  engine::WorkflowEngine workflow;
  // One project holds the waiting comparison and the other takes the timed events, so the two
  // loads meet only in the server.
  engine::ProjectState comparing = workflow.create("physics", "condensed_matter", "Compared");
  comparing.save();
  engine::ProjectState other = workflow.create("physics", "condensed_matter", "Elsewhere");
  other.save();

  ui::App app;
  desktop::register_workbench(app);
  ui::Server server(app);
  const int port = server.start();

  // The baseline has to be measured before the comparison starts.
  std::printf("compare_event_rtt_us_no_models_waiting: %.0f\n", event_rtt_us(port, other.project_id, 2000));
  std::fflush(stdout);

  // The comparison, started from its page with four profiles chosen.
  auto waiting = client(port);
  const std::string html = waiting.Get("/projects/" + comparing.project_id)->body;
  const std::string visit = visit_of(html);
  std::string values;
  // Builds pairs of widget id and profile name, such as "<id>":"silent-1","<id>":"silent-2". The
  // names must match the profiles created above.
  for (int i = 1; i <= 4; ++i)
    values += (i > 1 ? "," : "") + std::string("\"") + id_of(html, "comparison_who_" + std::to_string(i)) +
              "\":\"silent-" + std::to_string(i) + "\"";
  const std::string started = post(waiting, "/_ui/event",
                                   "{\"visit\":\"" + visit + "\",\"event\":\"click\",\"target\":\"" +
                                       id_of(html, "comparison_ask") + "\",\"values\":{" + values + "}}");
  // Matches the answer's text exactly, including the space after the colon.
  if (started.find("\"waiting\": true") == std::string::npos) throw std::runtime_error("the comparison did not wait");
  const std::optional<std::string> cid = research::comparisons().running(comparing.project_id);
  if (!cid || research::comparisons().waiting(*cid).size() != 4) throw std::runtime_error("four answers do not wait");
  std::atomic<bool> done{false};
  // Sends each poll as soon as the last one returns. From here until the join, only this thread
  // uses the waiting client.
  std::thread poller([&] {
    while (!done) waiting.Post("/_ui/poll", "{\"visit\":\"" + visit + "\"}", "application/json");
  });
  const double during = event_rtt_us(port, other.project_id, 2000);
  // Checked again after the timing: had one model dropped out, the figure would not stand for four
  // waiting.
  if (research::comparisons().waiting(*cid).size() != 4) throw std::runtime_error("an answer stopped waiting");
  std::printf("compare_event_rtt_us_4_models_waiting: %.0f\n", during);
  std::fflush(stdout);
  // The flag is read only between polls, so join() waits for the one in flight. The poller ends
  // before the server stops, and the comparison, whose models never answer, is cancelled in
  // between.
  done = true;
  poller.join();
  research::comparisons().cancel_all();
  server.stop();
  fs::remove_all(tmpl);
  return 0;
}
