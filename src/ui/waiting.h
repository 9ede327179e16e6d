// Waiting work: what a handler starts when it has to wait for something slow
// (a model service, a remote file) without holding the UI thread.
//
//   ui::Wait w = ui::wait(page,
//       [request](std::stop_token stop) { return ask(request); },    // a worker thread
//       [&](std::string answer) { status.set_text(answer); },         // the UI thread
//       [&](std::exception_ptr failure) { status.set_text("failed"); },
//       [&](std::chrono::seconds elapsed) { status.set_text(std::to_string(elapsed.count()) + " s"); });
//   ...
//   w.cancel();  // from a handler: the continuation never runs
//
// The work runs on a thread of its own and must not touch any widget; it gets
// a stop token that is requested when the wait is cancelled, and owns what it
// uses (capture by value). When it returns, on_done runs with its result on
// the UI thread, or on_fail with its exception when it threw, each with the
// visit's widgets, as a handler does; what they change reaches the page
// without an event. While the wait is pending, on_tick runs on the UI thread
// about once a second with the whole seconds since the start, as long as the
// page is open and asking for updates.
//
// Cancelling ends the wait at once: its continuation never runs, and the
// work's result, when it comes, is dropped. A work that ignores its stop
// token runs to its own end on its thread. Closing the visit (the page left,
// the visit evicted or idle too long, the server stopped, the window closed)
// cancels every pending wait of the visit. A continuation or ticker that
// throws is reported like a failing handler.
//
// Continuations and tickers are destroyed on the UI thread; the work and its
// result may be destroyed on either thread.
#pragma once

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "ui/page.h"

namespace kestrova::ui {

class Wait;

namespace detail {

struct WaitEntry;

// A wait with its types erased.
struct WaitJob {
  std::function<void(std::stop_token)> work;       // the worker thread
  std::function<void()> done;                      // the UI thread, when work returned
  std::function<void(std::exception_ptr)> fail;    // the UI thread, when work threw
  std::function<void(std::chrono::seconds)> tick;  // the UI thread, about every second; may be empty
};

// Starts job for the visit of page (UI thread). Throws Error when the page is
// not served (built outside the toolkit).
Wait start_wait(Page& page, WaitJob job);

}  // namespace detail

// A handle on one wait, used on the UI thread. Copies refer to the same wait;
// a default-constructed handle refers to none.
class Wait {
 public:
  Wait() = default;
  // Whether the wait has neither ended (continuation run) nor been cancelled.
  bool pending() const;
  // Ends a pending wait at once: its continuation never runs and its ticks
  // stop. Does nothing when the wait is not pending.
  void cancel();

 private:
  friend Wait detail::start_wait(Page&, detail::WaitJob);
  explicit Wait(std::weak_ptr<detail::WaitEntry> entry) : entry_(std::move(entry)) {}
  std::weak_ptr<detail::WaitEntry> entry_;
};

using WaitFailed = std::function<void(std::exception_ptr)>;
using WaitTicker = std::function<void(std::chrono::seconds)>;

// Starts waiting work for the visit of page; see above. work takes a
// std::stop_token or nothing, and returns a result (T) or nothing; on_done
// takes T, or nothing when work returns nothing. Call on the UI thread: from
// a handler, a continuation or the page builder.
template <class Work, class Done>
requires std::invocable<Work&, std::stop_token> || std::invocable<Work&> Wait wait(Page& page, Work work, Done on_done,
                                                                                   WaitFailed on_fail,
                                                                                   WaitTicker on_tick = {}) {
  auto call = [work = std::move(work)](std::stop_token stop) mutable -> decltype(auto) {
    if constexpr (std::invocable<Work&, std::stop_token>) {
      return work(std::move(stop));
    } else {
      return work();
    }
  };
  using T = std::decay_t<decltype(call(std::stop_token{}))>;
  detail::WaitJob job;
  if constexpr (std::is_void_v<T>) {
    job.work = std::move(call);
    job.done = [on_done = std::move(on_done)]() mutable { on_done(); };
  } else {
    // Written by the worker before it reports back, read on the UI thread after.
    auto slot = std::make_shared<std::optional<T>>();
    job.work = [call = std::move(call), slot](std::stop_token stop) mutable { slot->emplace(call(std::move(stop))); };
    job.done = [on_done = std::move(on_done), slot]() mutable { on_done(std::move(**slot)); };
  }
  job.fail = std::move(on_fail);
  job.tick = std::move(on_tick);
  return detail::start_wait(page, std::move(job));
}

}  // namespace kestrova::ui
