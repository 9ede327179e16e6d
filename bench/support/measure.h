// What the benchmarks share: a data folder of their own, a stopwatch, the
// median of repeated runs and the process's resident memory.
#pragma once

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::bench {

// A new empty folder under the system's temporary folder, named after the
// bench ("kestrova-<name>-bench-XXXXXX"), to be the bench's HOME.
inline std::filesystem::path make_home(std::string_view name) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / ("kestrova-" + std::string(name) + "-bench-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// How long once takes, in milliseconds.
inline double ms_of(const std::function<void()>& once) {
  const auto t0 = std::chrono::steady_clock::now();
  once();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The process's resident size in KiB, after handing free memory back.
inline double rss_kb() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

}  // namespace kestrova::bench
