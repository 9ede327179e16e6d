// Research console figures:
//
//   projects_page_ms_10000            GET /projects with 10,000 saved projects (median ms)
//   projects_floor_ms_10000           reading and parsing every one of those project files (median ms)
//   projects_page_vs_floor_10000      the first over the second (goal: at most 1.3)
//   projects_changed_page_vs_floor_10000
//                                     GET /projects after one project file changed (the
//                                     listing that visits share read again) over the floor
//   project_page_ms_1000_iterations   GET /projects/{id} of a project with 1,000 iterations (median ms; goal: 50)
//   project_page_kb_1000_iterations   the size of that page (KiB; goal: under 150)
//   project_event_ms_10_iterations    a task's status changed on the page of a project of 10 iterations (median ms)
//   project_event_ms_1000_iterations  the same change with 1,000 iterations (median ms; goal: under 20)
//   project_event_vs_10_iterations    the second over the first (goal: at most 1.5)
//   project_page_floor_ms_100000_iterations
//                                     reading and parsing the file of a project of 100,000 iterations (median ms)
//   project_page_get_ms_100000_iterations
//                                     GET of its page (median ms)
//   project_page_get_vs_floor_100000_iterations
//                                     the second over the first (goal: at most 1.3)
//
// The floor reads each "*.json" file of the projects directory whole and
// parses it with simdjson, the fastest parser the program has: no page can
// list the projects with less work.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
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

using bench::write_project;

double median_ms(int runs, const std::function<void()>& once) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Reads and parses every project file once; returns how many parsed.
std::size_t read_and_parse_all(const fs::path& dir) {
  simdjson::dom::parser parser;
  std::string buf;
  std::size_t parsed = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw std::runtime_error("cannot list " + dir.string());
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 5 || name.substr(name.size() - 5) != ".json") continue;
    const int fd = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    buf.resize(static_cast<std::size_t>(size) + simdjson::SIMDJSON_PADDING);
    const ssize_t got = ::read(fd, buf.data(), static_cast<std::size_t>(size));
    ::close(fd);
    simdjson::dom::element root;
    if (got == size && !parser.parse(buf.data(), static_cast<std::size_t>(got), false).get(root)) ++parsed;
  }
  ::closedir(d);
  return parsed;
}

engine::ProjectState project_with_iterations(int n) {
  engine::ProjectState p = bench::realistic_project(424242);
  json::Array its;
  const json::Array& ten = p.iterations.as_array();
  for (int i = 0; i < n; ++i) {
    json::Object it = ten[static_cast<std::size_t>(i % 10)].as_object();
    it.set("index", i + 1);
    its.push_back(std::move(it));
  }
  p.iterations = std::move(its);
  return p;
}

}  // namespace

int main() {
  const fs::path home = bench::make_home("console");
  ::setenv("HOME", home.c_str(), 1);
  model::resolve_settings_path();
  const fs::path projects = home / ".kestrova-science" / "projects";
  fs::create_directories(projects);
  for (int i = 0; i < 10000; ++i) write_project(projects, bench::realistic_project(i));

  ui::App app;
  desktop::register_workbench(app);
  ui::Server server(app);
  httplib::Client client("127.0.0.1", server.start());
  auto get = [&](const std::string& path) {
    auto res = client.Get(path);
    if (!res || res->status != 200) throw std::runtime_error("GET " + path + " failed");
  };

  get("/projects");  // the registry's first load is not the page's cost
  // Taken in turns, so that the machine's other work weighs on both alike.
  std::size_t parsed = 0;
  std::vector<double> floors, pages, changed;
  const fs::path one = projects / (bench::realistic_project(0).project_id + ".json");
  for (int i = 0; i < 9; ++i) {
    floors.push_back(median_ms(1, [&] { parsed = read_and_parse_all(projects); }));
    pages.push_back(median_ms(1, [&] { get("/projects"); }));
    fs::last_write_time(one, fs::file_time_type::clock::now() - std::chrono::seconds(i + 1));
    changed.push_back(median_ms(1, [&] { get("/projects"); }));
  }
  if (parsed != 10000) throw std::runtime_error("the floor parsed " + std::to_string(parsed) + " files");
  std::sort(floors.begin(), floors.end());
  std::sort(pages.begin(), pages.end());
  const double floor = floors[floors.size() / 2];
  const double page = pages[pages.size() / 2];
  std::printf("projects_page_ms_10000: %.2f\n", page);
  std::printf("projects_floor_ms_10000: %.2f\n", floor);
  std::printf("projects_page_vs_floor_10000: %.2f\n", page / floor);
  std::sort(changed.begin(), changed.end());
  std::printf("projects_changed_page_vs_floor_10000: %.2f\n", changed[changed.size() / 2] / floor);
  std::fflush(stdout);

  const engine::ProjectState big = project_with_iterations(1000);
  write_project(projects, big);
  const std::string path = "/projects/" + big.project_id;
  get(path);
  std::printf("project_page_ms_1000_iterations: %.2f\n", median_ms(15, [&] { get(path); }));
  std::printf("project_page_kb_1000_iterations: %.1f\n", static_cast<double>(client.Get(path)->body.size()) / 1024);
  std::fflush(stdout);

  // A change on a project page: a task's status set, as the page's select
  // sends it, back and forth.
  auto event_ms = [&](const engine::ProjectState& p) {
    write_project(projects, p);
    const std::string html = client.Get("/projects/" + p.project_id)->body;
    const std::size_t v = html.find("data-visit=\"") + 12;
    const std::string visit = html.substr(v, html.find('"', v) - v);
    const std::size_t named = html.find("data-name=\"task_");
    const std::size_t id_at = html.rfind("id=\"", named) + 4;
    const std::string target = html.substr(id_at, html.find('"', id_at) - id_at);
    int turn = 0;
    return median_ms(21, [&] {
      const std::string status = ++turn % 2 ? "complete" : "in_progress";
      const std::string body = "{\"visit\":\"" + visit + "\",\"event\":\"change\",\"target\":\"" + target +
                               "\",\"values\":{\"" + target + "\":\"" + status + "\"}}";
      auto res = client.Post("/_ui/event", body, "application/json");
      if (!res || res->status != 200 || res->body.find("\"error\"") != std::string::npos)
        throw std::runtime_error("the event failed: " + (res ? res->body : std::string("no answer")));
    });
  };
  engine::ProjectState small = project_with_iterations(10);
  small.project_id = "proj-small";
  const double small_ms = event_ms(small);
  engine::ProjectState thousand = project_with_iterations(1000);
  thousand.project_id = "proj-thousand";
  const double big_ms = event_ms(thousand);
  std::printf("project_event_ms_10_iterations: %.2f\n", small_ms);
  std::printf("project_event_ms_1000_iterations: %.2f\n", big_ms);
  std::printf("project_event_vs_10_iterations: %.2f\n", big_ms / small_ms);
  std::fflush(stdout);

  // The first load of a project of 100,000 iterations against reading and
  // parsing its file, taken in turns.
  {
    engine::ProjectState huge = project_with_iterations(100000);
    huge.project_id = "proj-huge";
    write_project(projects, huge);
  }
  const fs::path huge_file = projects / "proj-huge.json";
  const std::string huge_path = "/projects/proj-huge";
  get(huge_path);
  std::vector<double> huge_floors, huge_pages;
  // The floor runs on a thread of its own, as the page is made on one of the
  // server's: a file this size needs hundreds of megabytes, which the main
  // thread would find already mapped from writing the file, while any other
  // thread has them faulted in afresh (several hundred milliseconds here).
  // It reads the file as the floor of the projects page reads each of its
  // files: its size first, then one buffer, filled by read().
  const auto read_and_parse_huge = [&] {
    const int fd = ::open(huge_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("the floor could not open the file");
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    std::string buf(static_cast<std::size_t>(size) + simdjson::SIMDJSON_PADDING, '\0');
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(size)) {
      const ssize_t n = ::read(fd, buf.data() + got, static_cast<std::size_t>(size) - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (got != static_cast<std::size_t>(size) || parser.parse(buf.data(), got, false).get(root))
      throw std::runtime_error("the floor could not parse the file");
  };
  for (int i = 0; i < 5; ++i) {
    huge_floors.push_back(median_ms(1, [&] { std::async(std::launch::async, read_and_parse_huge).get(); }));
    huge_pages.push_back(median_ms(1, [&] { get(huge_path); }));
  }
  std::sort(huge_floors.begin(), huge_floors.end());
  std::sort(huge_pages.begin(), huge_pages.end());
  const double huge_floor = huge_floors[huge_floors.size() / 2];
  const double huge_page = huge_pages[huge_pages.size() / 2];
  std::printf("project_page_floor_ms_100000_iterations: %.2f\n", huge_floor);
  std::printf("project_page_get_ms_100000_iterations: %.2f\n", huge_page);
  std::printf("project_page_get_vs_floor_100000_iterations: %.2f\n", huge_page / huge_floor);

  server.stop();
  fs::remove_all(home);
  return 0;
}
