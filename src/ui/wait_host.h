// Toolkit-internal side of waiting work: where workers report back, and the
// pending waits of one visit. Pages include ui/waiting.h instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ui/waiting.h"

namespace kestrova::ui::detail {

class UiThread;

// Where the workers of one dispatcher report back: runs their reports on its
// UI thread and tells the pollers that something changed: those blocked in
// wait_change, and the listener that looks after polls held without a thread.
// Outlives the dispatcher when a worker still holds it; once closed it does
// nothing.
class WaitHost : public std::enable_shared_from_this<WaitHost> {
 public:
  explicit WaitHost(UiThread& ui) : ui_(&ui) {}

  // Queues fn on the UI thread, then counts a change and calls the listener
  // there; does nothing once closed.
  void post(std::function<void()> fn);
  // From here on, post does nothing, waiting for a change returns at once and
  // the listener is dropped.
  void close();
  // Calls listener on the UI thread after every change counted from now on
  // (it replaces the one before); it must return quickly.
  void listen(std::function<void()> listener);

  // The number of changes counted so far.
  std::uint64_t changes();
  // Whether more than seen changes have been counted, or the host is closed.
  bool changed_since(std::uint64_t seen);
  // Blocks until changed_since(seen), or until has come.
  void wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point until);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  UiThread* ui_;
  bool closed_ = false;
  std::uint64_t changes_ = 0;
  std::function<void()> listener_;
};

// One wait as the UI thread knows it.
struct WaitEntry {
  std::function<void()> done;
  std::function<void(std::exception_ptr)> fail;
  std::function<void(std::chrono::seconds)> tick;
  std::stop_source stop;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point next_tick;
  VisitWaits* owner = nullptr;  // null once ended or cancelled
};

// The pending waits of one visit. UI thread only.
class VisitWaits {
 public:
  explicit VisitWaits(std::shared_ptr<WaitHost> host) : host_(std::move(host)) {}
  ~VisitWaits();  // cancels every pending wait
  VisitWaits(const VisitWaits&) = delete;
  VisitWaits& operator=(const VisitWaits&) = delete;

  // Starts the worker of job and returns its entry.
  std::weak_ptr<WaitEntry> start(WaitJob job);
  void cancel(WaitEntry& entry);
  bool pending() const { return !pending_.empty(); }

  // Runs the tickers that are due at now; returns when the next one is due,
  // or none when nothing waits.
  std::optional<std::chrono::steady_clock::time_point> tick(std::chrono::steady_clock::time_point now);
  // The messages of continuations and tickers that threw since the last call.
  std::vector<std::string> take_failures();

 private:
  // The worker of entry has ended with failure (or none): runs the continuation.
  void finish(const std::shared_ptr<WaitEntry>& entry, std::exception_ptr failure);
  void run_reported(const std::function<void()>& fn);

  std::shared_ptr<WaitHost> host_;
  std::list<std::shared_ptr<WaitEntry>> pending_;
  std::vector<std::string> failures_;
};

}  // namespace kestrova::ui::detail
