// A private HOME for fuzz targets that read and write the workbench's files.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrova::fuzzing {

// Points $HOME at a fresh directory, once per process, and returns it. The
// directory is made in $KESTROVA_FUZZ_SCRATCH (fuzz/run gives each target one
// and removes it afterwards, since libFuzzer ends a run without the process's
// exit handlers), else in /dev/shm where there is one, so that the fsync of
// every atomic write costs next to nothing, else in /tmp.
inline const std::filesystem::path& fuzz_home() {
  static const std::filesystem::path home = [] {
    const char* scratch = std::getenv("KESTROVA_FUZZ_SCRATCH");
    std::string base = scratch && *scratch ? scratch : std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string templ = base + "/kestrova-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    setenv("HOME", templ.c_str(), 1);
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
