// Figures of a project page whose task micro-loop log holds 200,000 entries
// (about 40 MB, the log the page shows first):
//
//   micro_log_visit_rss_kb_200000     what one more open /projects/{id} visit adds to
//                                     the server's resident memory (KiB)
//   micro_log_page_kb_200000          the size of that page (KiB)
//   micro_log_page_ms_200000          GET /projects/{id} (median ms)
//   micro_log_oldest_page_ms_200000   reading the log's oldest page of fifty from its
//                                     end (median ms)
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

#include "common/clock.h"
#include "common/json_write.h"
#include "desktop/pages.h"
#include "engine/engine.h"
#include "engine/micro_loop.h"
#include "model/settings.h"
#include "support/measure.h"
#include "ui/server.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

using bench::median;
using bench::ms_of;
using bench::rss_kb;
constexpr int kEntries = 200000;

}  // namespace

int main() {
  const fs::path home = bench::make_home("micro-log");
  ::setenv("HOME", home.c_str(), 1);
  model::resolve_settings_path();
  engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "微循环日志很长的项目");
  p.save();
  // The task the page's micro-loop section shows first.
  const std::string task(engine::ALL_TASKS[0].id);
  const fs::path log = engine::prepare_micro_loop_log(p.project_id, task);
  {
    std::ofstream out(log, std::ios::binary);
    const std::string stamp = utc_timestamp();
    for (int i = 1; i <= kEntries; ++i) {
      engine::MicroIteration e{i, stamp, "检索近五年的综述与元分析，记录纳入与排除标准", ""};
      e.outcome = "Iteration " + std::to_string(i) + "/1000 completed — awaiting researcher input";
      out << json::dump(e.to_dict(), json::Style::SingleLine) << '\n';
    }
  }

  ui::App app;
  desktop::register_workbench(app);
  ui::Server server(app);
  httplib::Client client("127.0.0.1", server.start());
  const std::string path = "/projects/" + p.project_id;
  auto get = [&] {
    auto res = client.Get(path);
    if (!res || res->status != 200) throw std::runtime_error("GET " + path + " failed");
    return res->body;
  };

  // Memory: visits opened one after another, all held; the first ones pay
  // for the server's buffers.
  for (int i = 0; i < 3; ++i) get();
  const double before = rss_kb();
  constexpr int kVisits = 10;
  for (int i = 0; i < kVisits; ++i) get();
  const double after = rss_kb();
  std::printf("micro_log_visit_rss_kb_200000: %.1f\n", (after - before) / kVisits);
  std::printf("micro_log_page_kb_200000: %.1f\n", static_cast<double>(get().size()) / 1024.0);
  std::fflush(stdout);

  std::vector<double> pages, oldest;
  for (int i = 0; i < 9; ++i) {
    pages.push_back(ms_of([&] { get(); }));
    oldest.push_back(ms_of([&] {
      if (engine::read_micro_loop_page(p.project_id, task, kEntries - 50, 50).lines.size() != 50)
        throw std::runtime_error("the oldest page is not whole");
    }));
  }
  std::printf("micro_log_page_ms_200000: %.2f\n", median(pages));
  std::printf("micro_log_oldest_page_ms_200000: %.2f\n", median(oldest));

  server.stop();
  fs::remove_all(home);
  return 0;
}
