// The page server's worker pool: jobs run side by side up to the cap, a job
// over the cap waits for a free thread, and shutting down runs what is queued.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ui/worker_pool.h"

namespace detail = kestrova::ui::detail;
using namespace std::chrono_literals;

namespace {

// Jobs that say they started and then wait until they are let go.
class Blockers {
 public:
  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++started_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return go_; });
      ++ended_;
      cv_.notify_all();
    };
  }
  // Whether n jobs have started within 30 s (or, for a check that none more
  // starts, within the time given).
  bool started(int n, std::chrono::milliseconds within = 30s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, within, [&] { return started_ >= n; });
  }
  int ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    go_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int started_ = 0;
  int ended_ = 0;
  bool go_ = false;
};

TEST(WorkerPoolTest, JobsQueuedWhileAThreadIsIdleStillRunSideBySide) {
  detail::WorkerPool pool(8);
  Blockers blockers;
  {
    // One thread, idle once its first job is done.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    pool.enqueue([&] {
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  std::this_thread::sleep_for(50ms);  // back to waiting for work
  for (int i = 0; i < 3; ++i) pool.enqueue(blockers.job());
  EXPECT_TRUE(blockers.started(3));
  blockers.let_go();
  pool.shutdown();
  EXPECT_EQ(blockers.ended(), 3);
}

TEST(WorkerPoolTest, AJobOverTheCapWaitsForAFreeThread) {
  detail::WorkerPool pool(2);
  Blockers blockers;
  for (int i = 0; i < 3; ++i) pool.enqueue(blockers.job());
  EXPECT_TRUE(blockers.started(2));
  EXPECT_FALSE(blockers.started(3, 200ms));
  blockers.let_go();
  pool.shutdown();  // the queued one runs first
  EXPECT_EQ(blockers.ended(), 3);
}

}  // namespace
