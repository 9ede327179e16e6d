// Project store figures over 10,000 realistic project files:
//
//   list_all_vs_floor    list_all time / (directory listing, one mtime query
//                        per file, the sort and reading every file whole)
//   list_all_vs_python   list_all time / the same listing in plain Python
//   save_us_median       one save of a ~12 KB project (fsync included)
//   load_us_median       one load of it
//   save_10000_iterations_vs_floor
//                        one save of a project with 10,000 iterations (about
//                        12 MB) / writing the same bytes to a temporary file,
//                        fsync, rename and the directory's fsync
//   json_write_mb_per_s  the writer rendering that project's JSON object in
//                        the indented form into a buffer of sufficient size
//   rss_after_large_project_kb
//                        resident memory of a fresh process after it has
//                        saved, loaded and saved again a project of 100,000
//                        iterations and dropped it
//
// Every timing is the median of several runs over a warm page cache.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_write.h"
#include "engine/engine.h"
#include "support/measure.h"
#include "support/realistic_project.h"

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::engine;
using kestrova::bench::realistic_project;

namespace {

constexpr int kProjects = 10000;
constexpr int kListRuns = 9;
constexpr int kPythonRuns = 3;
constexpr int kSaveRuns = 41;
constexpr int kLoadRuns = 301;

using Clock = std::chrono::steady_clock;
using bench::median;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void write_plain(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write " + path.string());
  ::close(fd);
}

// The unavoidable part of a listing: the directory scan, one stat per file,
// the sort, and every file read whole.
std::size_t floor_listing(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw std::runtime_error("cannot list " + dir.string());
  int dfd = ::dirfd(d);
  struct Found {
    std::string name;
    struct timespec mtime;
  };
  std::vector<Found> found;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".json") found.push_back({e->d_name, {}});
  }
  for (Found& f : found) {
    struct stat st {};
    if (::fstatat(dfd, f.name.c_str(), &st, 0) != 0) throw std::runtime_error("stat");
    f.mtime = st.st_mtim;
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec > b.mtime.tv_sec : a.mtime.tv_nsec > b.mtime.tv_nsec;
  });
  std::string buf;
  std::size_t total = 0;
  for (const Found& f : found) {
    int fd = ::openat(dfd, f.name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    if (buf.size() < static_cast<std::size_t>(st.st_size)) buf.resize(static_cast<std::size_t>(st.st_size) * 2);
    ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(st.st_size));
    ::close(fd);
    if (n < 0) throw std::runtime_error("read");
    total += static_cast<std::size_t>(n);
  }
  ::closedir(d);
  return total;
}

double python_seconds(const fs::path& projects) {
  std::string cmd = "python3 '" KESTROVA_ENGINE_BENCH_DIR "/list_projects.py' '" + projects.string() + "' " +
                    std::to_string(kPythonRuns) + " " + std::to_string(kProjects);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run python3");
  char line[256] = {0};
  std::string out;
  while (std::fgets(line, sizeof line, pipe)) out += line;
  if (::pclose(pipe) != 0) throw std::runtime_error("python baseline failed: " + out);
  const std::string key = "python_seconds: ";
  auto at = out.find(key);
  if (at == std::string::npos) throw std::runtime_error("unexpected python output: " + out);
  return std::stod(out.substr(at + key.size()));
}

// What a save cannot avoid: the same bytes written to a temporary file in the
// same directory, flushed, renamed over the target, and the directory flushed.
void floor_save(const fs::path& target, const std::string& text) {
  const fs::path tmp = target.string() + ".floor-tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp.string());
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write " + tmp.string());
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) throw std::runtime_error("fsync");
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) throw std::runtime_error("rename");
  int dfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dfd);
  ::close(dfd);
}

void save_figures() {
  constexpr int kIterations = 10000;
  constexpr int kRuns = 9;
  ProjectState big = realistic_project(kProjects + 1, kIterations);
  const json::Value doc(big.to_dict());
  std::vector<double> render_times;
  std::size_t bytes = 0;
  std::string text;  // one buffer, so that the figure is the writer's and not the page faults'
  for (int r = 0; r < kRuns; ++r) {
    text.clear();
    auto t0 = Clock::now();
    json::dump_to(text, doc, json::Style::Indented);
    render_times.push_back(seconds_since(t0));
    bytes = text.size();
  }
  std::printf("large_project_mb: %.1f\njson_write_mb_per_s: %.0f\n", bytes / 1e6, bytes / 1e6 / median(render_times));

  // Saves and floors interleaved, so that both meet the same disk.
  const fs::path floor_target = _projects_dir() / "floor-target.json";
  std::vector<double> save_times, floor_times;
  for (int r = 0; r < kRuns; ++r) {
    auto t0 = Clock::now();
    big.save();
    save_times.push_back(seconds_since(t0));
    const std::string saved_text = json::dump(big.to_dict(), json::Style::Indented);
    t0 = Clock::now();
    floor_save(floor_target, saved_text);
    floor_times.push_back(seconds_since(t0));
  }
  fs::remove(floor_target);
  std::printf("save_10000_iterations_ms_median: %.1f\nsave_floor_ms_median: %.1f\n", median(save_times) * 1e3,
              median(floor_times) * 1e3);
  std::printf("save_10000_iterations_vs_floor: %.2f\n", median(save_times) / median(floor_times));
  fs::remove(_projects_dir() / (big.project_id + ".json"));
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// In a fresh child process: save, load, extend and save again a project of
// 100,000 iterations, drop it, and report the resident memory left.
void large_project_rss() {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    try {
      std::string id;
      {
        ProjectState p = realistic_project(kProjects + 2, 100000);
        id = p.project_id;
        p.save();
      }
      {
        ProjectState p = ProjectState::load(id);
        p.iterations.as_array().push_back(p.iterations.as_array().back());
        p.save();
      }
      std::printf("rss_peak_large_project_kb: %ld\nrss_after_large_project_kb: %ld\n", status_kb("VmHWM"),
                  status_kb("VmRSS"));
      std::fflush(stdout);
      fs::remove(_projects_dir() / (id + ".json"));
      ::_exit(0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "large project: %s\n", e.what());
      ::_exit(1);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("large project run failed");
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "kestrova-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  const fs::path home = tmpl;
  ::setenv("HOME", home.c_str(), 1);
  const fs::path projects = _projects_dir();
  large_project_rss();
  save_figures();

  std::size_t bytes = 0;
  for (int n = 0; n < kProjects; ++n) {
    ProjectState p = realistic_project(n);
    std::string text = json::dump(p.to_dict(), json::Style::Indented);
    bytes += text.size();
    write_plain(projects / (p.project_id + ".json"), text);
  }
  std::printf("project_files: %d\nproject_file_kb_mean: %.1f\n", kProjects, bytes / 1024.0 / kProjects);

  // Warm the page cache and check the listing.
  if (ProjectState::list_all().size() != kProjects) throw std::runtime_error("list_all missed files");
  floor_listing(projects);

  std::vector<double> list_times, floor_times;
  for (int r = 0; r < kListRuns; ++r) {
    auto t0 = Clock::now();
    floor_listing(projects);
    floor_times.push_back(seconds_since(t0));
    t0 = Clock::now();
    std::vector<IndexEntry> entries = ProjectState::list_all();
    list_times.push_back(seconds_since(t0));
    if (entries.size() != kProjects) throw std::runtime_error("list_all missed files");
  }
  const double list_s = median(list_times);
  const double floor_s = median(floor_times);
  const double python_s = python_seconds(projects);
  std::printf("list_all_ms_median: %.1f\nfloor_ms_median: %.1f\npython_ms_median: %.1f\n", list_s * 1e3, floor_s * 1e3,
              python_s * 1e3);
  std::printf("list_all_vs_floor: %.2f\nlist_all_vs_python: %.3f\n", list_s / floor_s, list_s / python_s);

  ProjectState one = realistic_project(kProjects);
  std::vector<double> save_times, load_times;
  for (int r = 0; r < kSaveRuns; ++r) {
    auto t0 = Clock::now();
    one.save();
    save_times.push_back(seconds_since(t0));
  }
  for (int r = 0; r < kLoadRuns; ++r) {
    auto t0 = Clock::now();
    ProjectState loaded = ProjectState::load(one.project_id);
    load_times.push_back(seconds_since(t0));
    if (loaded.iterations != one.iterations) throw std::runtime_error("load differs from save");
  }
  std::printf("save_us_median: %.0f\nload_us_median: %.0f\n", median(save_times) * 1e6, median(load_times) * 1e6);

  fs::remove_all(home);
  return 0;
}
