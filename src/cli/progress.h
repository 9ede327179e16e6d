// The progress of `run` on standard error: which run of how many is under
// way and how long the model has been waited for. On a terminal one line is
// rewritten every second and wiped before anything else is printed; on a
// pipe (with --progress) a line is written when a wait starts and one when it
// ends. Standard output never sees it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestrova::cli {

class Progress {
 public:
  // Shows nothing unless `shown`; `live` rewrites one line (a terminal).
  Progress(bool shown, bool live, std::int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Run k (from 1) starts waiting for the model.
  void begin(std::int64_t k);
  // The wait is over; `outcome` ends the pipe's line ("answered", "failed").
  void end(std::string_view outcome);

 private:
  std::string line(std::int64_t seconds) const;
  void tick();

  bool shown_;
  bool live_;
  std::int64_t total_;
  std::int64_t current_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool waiting_ = false;
  std::thread ticker_;
};

}  // namespace kestrova::cli
