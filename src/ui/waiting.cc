// Waiting work: a thread per wait for the work, everything else on the UI
// thread. A worker holds only its work, the stop source and the host; what it
// reports reaches the visit's entry through a weak reference, so a visit that
// is gone is never touched.
#include "ui/waiting.h"

#include <thread>

#include "ui/internal.h"
#include "ui/wait_host.h"

namespace kestrova::ui {

namespace detail {

void WaitHost::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ui_->post([fn = std::move(fn), self = shared_from_this()] {
    fn();
    std::function<void()> listener;
    {
      std::lock_guard counting(self->mutex_);
      ++self->changes_;
      listener = self->listener_;
    }
    self->cv_.notify_all();
    if (listener) listener();
  });
}

void WaitHost::close() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    listener = std::move(listener_);
    listener_ = nullptr;
  }
  cv_.notify_all();
}

void WaitHost::listen(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  if (!closed_) listener_ = std::move(listener);
}

bool WaitHost::changed_since(std::uint64_t seen) {
  std::lock_guard lock(mutex_);
  return closed_ || changes_ > seen;
}

std::uint64_t WaitHost::changes() {
  std::lock_guard lock(mutex_);
  return changes_;
}

void WaitHost::wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, until, [&] { return closed_ || changes_ > seen; });
}

VisitWaits::~VisitWaits() {
  for (const auto& entry : pending_) {
    entry->owner = nullptr;
    entry->stop.request_stop();
  }
}

std::weak_ptr<WaitEntry> VisitWaits::start(WaitJob job) {
  auto entry = std::make_shared<WaitEntry>();
  entry->done = std::move(job.done);
  entry->fail = std::move(job.fail);
  entry->tick = std::move(job.tick);
  entry->started = std::chrono::steady_clock::now();
  entry->next_tick = entry->started + std::chrono::seconds(1);
  entry->owner = this;
  std::weak_ptr<WaitEntry> weak = entry;
  std::thread worker([work = std::move(job.work), stop = entry->stop, host = host_, weak]() mutable {
    std::exception_ptr failure;
    try {
      work(stop.get_token());
    } catch (...) {
      failure = std::current_exception();
    }
    work = nullptr;
    if (stop.stop_requested()) return;
    // The failure moves on: only the UI thread holds it from here, so the
    // exception is read and destroyed on one thread.
    host->post([weak = std::move(weak), failure = std::move(failure)] {
      std::shared_ptr<WaitEntry> e = weak.lock();
      if (e && e->owner) e->owner->finish(e, failure);
    });
  });
  worker.detach();
  pending_.push_back(std::move(entry));
  return weak;
}

void VisitWaits::cancel(WaitEntry& entry) {
  if (entry.owner != this) return;
  entry.owner = nullptr;
  entry.stop.request_stop();
  // Keeps the entry until the end of this call: it may be the caller's own.
  std::shared_ptr<WaitEntry> held;
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->get() == &entry) {
      held = std::move(*it);
      pending_.erase(it);
      break;
    }
  }
}

void VisitWaits::run_reported(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    failures_.push_back(failure_message(std::current_exception()));
  }
}

void VisitWaits::finish(const std::shared_ptr<WaitEntry>& entry, std::exception_ptr failure) {
  entry->owner = nullptr;
  pending_.remove(entry);
  if (failure) {
    run_reported([&] { entry->fail(failure); });
  } else {
    run_reported([&] { entry->done(); });
  }
}

std::optional<std::chrono::steady_clock::time_point> VisitWaits::tick(std::chrono::steady_clock::time_point now) {
  // A ticker may cancel or start waits: work on a copy.
  const std::vector<std::shared_ptr<WaitEntry>> entries(pending_.begin(), pending_.end());
  for (const auto& entry : entries) {
    if (entry->owner != this || now < entry->next_tick) continue;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - entry->started);
    entry->next_tick = entry->started + elapsed + std::chrono::seconds(1);
    if (entry->tick) run_reported([&] { entry->tick(elapsed); });
  }
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& entry : pending_) {
    if (!next || entry->next_tick < *next) next = entry->next_tick;
  }
  return next;
}

std::vector<std::string> VisitWaits::take_failures() { return std::exchange(failures_, {}); }

Wait start_wait(Page& page, WaitJob job) {
  VisitWaits* waits = PageAccess::waits(page);
  if (!waits) throw Error("waiting work needs a page that the toolkit serves");
  if (!job.work || !job.done || !job.fail) throw Error("waiting work needs a work, a continuation and a failure path");
  return Wait(waits->start(std::move(job)));
}

}  // namespace detail

bool Wait::pending() const {
  auto entry = entry_.lock();
  return entry && entry->owner;
}

void Wait::cancel() {
  if (auto entry = entry_.lock(); entry && entry->owner) entry->owner->cancel(*entry);
}

}  // namespace kestrova::ui
