#include "ui/worker_pool.h"

#include <chrono>
#include <thread>
#include <utility>

namespace kestrova::ui::detail {

void WorkerPool::enqueue(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // An idle thread takes one job: those it cannot take need threads of their
  // own (idle threads already woken still count as idle until they take one).
  if (jobs_.size() > idle_ && threads_ < max_) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }
  cv_.notify_one();
}

void WorkerPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  gone_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    // A timed-out or stopping thread leaves only with an empty queue, so shutdown still drains it.
    if (jobs_.empty() && (stopping_ || !woke)) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --threads_;
  gone_.notify_all();
}

}  // namespace kestrova::ui::detail
