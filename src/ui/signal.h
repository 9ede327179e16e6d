// A change outside the pages that open pages follow: a run that started or
// ended elsewhere, say. Anything, on any thread, raises it; every visit that
// follows it (Page::follow) hears of it on the UI thread with its page's next
// exchange with the browser, which an open page has every few seconds.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrova::ui {

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Counts one change. Any thread.
  void raise() noexcept { count_.fetch_add(1, std::memory_order_acq_rel); }
  // How many changes have been counted. Any thread.
  std::uint64_t count() const noexcept { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace kestrova::ui
