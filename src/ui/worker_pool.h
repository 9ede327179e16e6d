// Worker threads for requests whose head has arrived: the pool grows with the
// number of jobs waiting, up to a cap, and a thread idle for 30 s goes away.
// Toolkit-internal.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrova::ui::detail {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads) : max_(max_threads) {}
  ~WorkerPool() { shutdown(); }  // waits for the jobs queued to run
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; it runs on an idle thread, a new one if there is none and
  // the cap allows, or else once a thread is free.
  void enqueue(std::function<void()> job);
  // Lets the threads finish the jobs still queued, then waits until every
  // thread has ended. Nothing may be queued from then on.
  void shutdown();

 private:
  void work();

  const std::size_t max_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kestrova::ui::detail
