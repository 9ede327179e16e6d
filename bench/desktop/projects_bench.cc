// Figures of /projects at 30,000 saved projects:
//
//   projects_visit_rss_kb_30000       what one more open /projects visit adds to the
//                                     server's resident memory (KiB; goal: under 1,000)
//   projects_page_ms_30000            GET /projects (median ms)
//   projects_search_all_ms_30000      GET /projects?q=... where every project matches (median ms)
//   projects_search_all_vs_page_30000 the second over the first (goal: at most 1.3)
//   projects_changed_page_ms_30000    GET /projects after one project file changed
//                                     (the shared listing read again; median ms)
//   projects_search_event_ms_30000    one search on an open visit, as typing sends it,
//                                     alternating between a word every project holds and
//                                     one none holds (median ms)
//
// Visits are held open by the server (it keeps up to its limit of visits), so
// the memory each holds shows in the process's resident size.
#include <malloc.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

using bench::median;
using bench::ms_of;
using bench::rss_kb;
constexpr int kProjects = 30000;

}  // namespace

int main() {
  const fs::path home = bench::make_home("projects");
  ::setenv("HOME", home.c_str(), 1);
  model::resolve_settings_path();
  const fs::path projects = home / ".kestrova-science" / "projects";
  fs::create_directories(projects);
  std::string one_file;
  for (int i = 0; i < kProjects; ++i) {
    const engine::ProjectState p = bench::realistic_project(i, 2);
    const std::string text = json::dump(p.to_dict(), json::Style::Indented);
    std::ofstream(projects / (p.project_id + ".json"), std::ios::binary) << text;
    if (i == 0) one_file = p.project_id + ".json";
  }

  ui::App app;
  desktop::register_workbench(app);
  ui::Server server(app);
  httplib::Client client("127.0.0.1", server.start());
  auto get = [&](const std::string& path) {
    auto res = client.Get(path);
    if (!res || res->status != 200) throw std::runtime_error("GET " + path + " failed");
    return res->body;
  };
  // "proj-" is in every project's id: a search that every project matches.
  const std::string search_all = "/projects?q=proj-";
  if (get(search_all).find("找到") != std::string::npos) throw std::runtime_error("the search left projects out");

  // Memory: visits opened one after another, all held; the first ones pay
  // for the shared listing and the server's buffers.
  for (int i = 0; i < 5; ++i) get("/projects");
  const double before = rss_kb();
  constexpr int kVisits = 40;
  for (int i = 0; i < kVisits; ++i) get(i % 2 ? "/projects" : search_all);
  const double after = rss_kb();
  std::printf("projects_visit_rss_kb_30000: %.1f\n", (after - before) / kVisits);
  std::fflush(stdout);

  // Time, taken in turns so that the machine's other work weighs on both alike.
  std::vector<double> pages, searches, changed;
  const std::string text = get("/projects");
  for (int i = 0; i < 9; ++i) {
    pages.push_back(ms_of([&] { get("/projects"); }));
    searches.push_back(ms_of([&] { get(search_all); }));
  }
  for (int i = 0; i < 3; ++i) {
    fs::last_write_time(projects / one_file, fs::file_time_type::clock::now() - std::chrono::seconds(i + 1));
    changed.push_back(ms_of([&] { get("/projects"); }));
  }
  // A search typed on an open visit: the event the page sends for it.
  const std::string html = get("/projects");
  const auto attribute_before = [&](const std::string& name) {
    const std::size_t named = html.find("data-name=\"" + name + "\"");
    const std::size_t id_at = html.rfind("id=\"", named) + 4;
    return html.substr(id_at, html.find('"', id_at) - id_at);
  };
  const std::size_t v = html.find("data-visit=\"") + 12;
  const std::string visit = html.substr(v, html.find('"', v) - v);
  const std::string input = attribute_before("search");
  const std::string button = attribute_before("search_button");
  std::vector<double> events;
  for (int i = 0; i < 21; ++i) {
    const std::string words = i % 2 ? "proj-" : "nothing-like-it";
    const std::string body = "{\"visit\":\"" + visit + "\",\"event\":\"click\",\"target\":\"" + button +
                             "\",\"values\":{\"" + input + "\":\"" + words + "\"}}";
    events.push_back(ms_of([&] {
      auto res = client.Post("/_ui/event", body, "application/json");
      if (!res || res->status != 200 || res->body.find("\"error\"") != std::string::npos)
        throw std::runtime_error("the search event failed: " + (res ? res->body : std::string("no answer")));
    }));
  }
  const double page = median(pages);
  const double search = median(searches);
  std::printf("projects_page_ms_30000: %.2f\n", page);
  std::printf("projects_search_all_ms_30000: %.2f\n", search);
  std::printf("projects_search_all_vs_page_30000: %.2f\n", search / page);
  std::printf("projects_changed_page_ms_30000: %.2f\n", median(changed));
  std::printf("projects_search_event_ms_30000: %.2f\n", median(events));

  server.stop();
  fs::remove_all(home);
  return 0;
}
