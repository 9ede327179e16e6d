// Workbench page figures:
//
//   page_get_ms_1000     GET / with 1,000 saved projects (median ms)
//   page_get_ms_10000    GET / with 10,000 saved projects (median ms)
//   page_get_vs_floor_10000, page_get_vs_floor_30000
//                        GET / against a floor server on the same loopback
//                        that lists, reads and parses every project file for
//                        each request and answers with the same page bytes
//   idle_rss_kb          resident memory of kestrova-web after start, before any visit
//
// The page is built anew for every GET: settings, discipline list and the
// whole project list are read each time.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <httplib.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json_write.h"
#include "desktop/pages.h"
#include "model/settings.h"
#include "support/measure.h"
#include "support/realistic_project.h"
#include "ui/server.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

using Clock = std::chrono::steady_clock;
using bench::median;

void write_projects(const fs::path& dir, int first, int last) {
  fs::create_directories(dir);
  for (int i = first; i < last; ++i) {
    engine::ProjectState p = bench::realistic_project(i);
    std::ofstream(dir / (p.project_id + ".json"), std::ios::binary) << json::dump(p.to_dict(), json::Style::Indented);
  }
}

// One timed GET /; the page's body goes to *body when given.
double get_ms(httplib::Client& client, std::string* body = nullptr) {
  auto t0 = Clock::now();
  auto res = client.Get("/");
  if (!res || res->status != 200) throw std::runtime_error("GET / failed");
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (body) *body = std::move(res->body);
  return ms;
}

double page_get_ms(int runs) {
  ui::App app;
  ui::Server server(desktop::register_workbench(app));
  int port = server.start();
  httplib::Client client("127.0.0.1", port);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(get_ms(client));
  server.stop();
  return median(ms);
}

// The least a page of the project list must do: list the projects directory,
// read and parse every "*.json" file in it, and send the page.
void read_and_parse_all(const fs::path& dir, simdjson::dom::parser& parser, std::string& buf) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw std::runtime_error("cannot list " + dir.string());
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() < 5 || name.substr(name.size() - 5) != ".json") continue;
    int fd = ::openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    if (buf.size() < size + simdjson::SIMDJSON_PADDING) buf.resize(2 * (size + simdjson::SIMDJSON_PADDING));
    ssize_t n = ::read(fd, buf.data(), size);
    ::close(fd);
    simdjson::dom::element root;
    if (n < 0 || parser.parse(buf.data(), static_cast<std::size_t>(n), false).get(root))
      throw std::runtime_error("floor could not parse " + std::string(name));
  }
  ::closedir(d);
}

// Median GET / of the page and of the floor, alternating; prints both and
// page / floor for `count` projects.
void page_vs_floor(const fs::path& projects, int count, int runs) {
  ui::App app;
  ui::Server page(desktop::register_workbench(app));
  httplib::Client page_client("127.0.0.1", page.start());
  std::string body;
  get_ms(page_client, &body);  // warms the page cache and gives the bytes to serve

  httplib::Server floor;
  simdjson::dom::parser parser;
  std::string buf;
  floor.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    read_and_parse_all(projects, parser, buf);
    res.set_content(body, "text/html; charset=utf-8");
  });
  const int floor_port = floor.bind_to_any_port("127.0.0.1");
  std::thread floor_thread([&] { floor.listen_after_bind(); });
  httplib::Client floor_client("127.0.0.1", floor_port);
  get_ms(floor_client);

  std::vector<double> page_ms, floor_ms;
  for (int i = 0; i < runs; ++i) {
    page_ms.push_back(get_ms(page_client));
    floor_ms.push_back(get_ms(floor_client));
  }
  floor.stop();
  floor_thread.join();
  page.stop();
  std::printf("page_get_ms_median_%d: %.1f\npage_floor_ms_median_%d: %.1f\npage_get_vs_floor_%d: %.2f\n", count,
              median(page_ms), count, median(floor_ms), count, median(page_ms) / median(floor_ms));
  std::fflush(stdout);
}

long idle_rss_kb(const fs::path& web, const fs::path& home) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl(web.c_str(), web.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  long kb = -1;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) kb = std::strtol(line.c_str() + 6, nullptr, 10);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path home = bench::make_home("page");
  ::setenv("HOME", home.c_str(), 1);
  model::resolve_settings_path();
  const fs::path projects = home / ".kestrova-science" / "projects";

  write_projects(projects, 0, 1000);
  std::printf("page_get_ms_1000: %.2f\n", page_get_ms(15));
  std::fflush(stdout);
  write_projects(projects, 1000, 10000);
  std::printf("page_get_ms_10000: %.2f\n", page_get_ms(7));
  page_vs_floor(projects, 10000, 7);
  write_projects(projects, 10000, 30000);
  page_vs_floor(projects, 30000, 5);

  const fs::path web = fs::canonical("/proc/self/exe").parent_path().parent_path() / "kestrova-web";
  const fs::path idle_home = bench::make_home("page");
  std::printf("idle_rss_kb: %ld\n", idle_rss_kb(web, idle_home));

  fs::remove_all(home);
  fs::remove_all(idle_home);
  return 0;
}
