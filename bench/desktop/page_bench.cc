// Workbench page figures:
//
//   page_get_ms_1000     GET / with 1,000 saved projects (median ms)
//   page_get_ms_10000    GET / with 10,000 saved projects (median ms)
//   idle_rss_kb          resident memory of kestrova-web after start, before any visit
//
// The page is built anew for every GET: settings, discipline list and the
// whole project list are read each time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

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
#include "desktop/app/workbench.h"
#include "desktop/config/settings.h"
#include "support/realistic_project.h"
#include "ui/server.h"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

using Clock = std::chrono::steady_clock;

fs::path make_home() {
  std::string tmpl = (fs::temp_directory_path() / "kestrova-page-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void write_projects(const fs::path& dir, int first, int last) {
  fs::create_directories(dir);
  for (int i = first; i < last; ++i) {
    engine::ProjectState p = bench::realistic_project(i);
    std::ofstream(dir / (p.project_id + ".json"), std::ios::binary)
        << json::dump(p.to_dict(), json::Style::Indented);
  }
}

double page_get_ms(int runs) {
  ui::Server server(desktop::page_unit());
  int port = server.start();
  httplib::Client client("127.0.0.1", port);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto res = client.Get("/");
    if (!res || res->status != 200) throw std::runtime_error("GET / failed");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  server.stop();
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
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
  const fs::path home = make_home();
  ::setenv("HOME", home.c_str(), 1);
  desktop::resolve_settings_path();
  const fs::path projects = home / ".kestrova-science" / "projects";

  write_projects(projects, 0, 1000);
  std::printf("page_get_ms_1000: %.2f\n", page_get_ms(15));
  std::fflush(stdout);
  write_projects(projects, 1000, 10000);
  std::printf("page_get_ms_10000: %.2f\n", page_get_ms(7));
  std::fflush(stdout);

  const fs::path web = fs::canonical("/proc/self/exe").parent_path().parent_path() / "kestrova-web";
  const fs::path idle_home = make_home();
  std::printf("idle_rss_kb: %ld\n", idle_rss_kb(web, idle_home));

  fs::remove_all(home);
  fs::remove_all(idle_home);
  return 0;
}
