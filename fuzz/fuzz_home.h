// A private HOME for fuzz targets that read and write the workbench's files.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrova::fuzzing {

// Points $HOME at a fresh directory, once per process, and returns it. The
// directory goes to /dev/shm where there is one, so that the fsync of every
// atomic write costs next to nothing. It is removed when the process ends.
inline const std::filesystem::path& fuzz_home() {
  static const std::filesystem::path home = [] {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string templ = base + "/kestrova-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    setenv("HOME", templ.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(fuzz_home(), ignored);
    });
    return std::filesystem::path(templ);
  }();
  return home;
}

// Fails the run: libFuzzer records the input that got here.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace kestrova::fuzzing
