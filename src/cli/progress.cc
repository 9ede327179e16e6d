/*
 * Shows on standard error how long the model has been waited for. begin() opens a wait and end()
 * closes it; on a terminal a ticker thread redraws one line between the two. The mutex covers the
 * state they share, and end() joins the ticker before printing, so no late tick can follow the
 * closing output. Waits must not overlap: on a terminal, a second begin() without end() would
 * assign over a running std::thread, which terminates the program.
 */
#include "cli/progress.h"

#include <cstdio>

#include "cli/output.h"
#include "i18n/catalogue.h"

namespace kestrova::cli {

namespace {

// Back to the line's start, and the line wiped.
constexpr std::string_view kWipe = "\r\x1b[K";

}  // namespace

Progress::Progress(bool shown, bool live, std::int64_t total) : shown_(shown), live_(live), total_(total) {}

Progress::~Progress() {
  // Closes a wait that an exception left open; destroying a ticker_ that is still joinable would
  // terminate the program.
  if (waiting_) end(i18n::tr("stopped"));
}

std::string Progress::line(std::int64_t seconds) const {
  return i18n::fill(i18n::tr("run {0}/{1}: waiting for the model… {2} s"),
                    {std::to_string(current_), std::to_string(total_), std::to_string(seconds)});
}

void Progress::begin(std::int64_t k) {
  if (!shown_) return;
  std::lock_guard lock(mutex_);
  current_ = k;
  started_ = std::chrono::steady_clock::now();
  waiting_ = true;
  if (!live_) {
    print_error(i18n::fill(i18n::tr("run {0}/{1}: asking the model"), {std::to_string(k), std::to_string(total_)}) +
                "\n");
    return;
  }
  print_error(std::string(kWipe) + line(0));
  // The new thread blocks on mutex_ until begin() returns, so its first wait starts from a
  // complete state.
  ticker_ = std::thread([this] { tick(); });
}

void Progress::tick() {
  std::unique_lock lock(mutex_);
  for (std::int64_t s = 1;; ++s) {
    // The deadline is counted from started_, not from the last redraw, so delays do not add up:
    // tick 3 is due at started_ + 3 s. The predicate keeps a spurious wake-up from ending the
    // loop.
    if (wake_.wait_until(lock, started_ + std::chrono::seconds(s), [this] { return !waiting_; })) return;
    print_error(std::string(kWipe) + line(s));
  }
}

void Progress::end(std::string_view outcome) {
  if (!shown_) return;
  std::int64_t seconds = 0;
  {
    std::lock_guard lock(mutex_);
    // Makes a second end() harmless, as when the destructor follows a normal end.
    if (!waiting_) return;
    waiting_ = false;
    seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  }
  wake_.notify_all();
  // Joined after the lock is released: the ticker needs mutex_ to see waiting_ and return, so
  // joining inside the block above would deadlock.
  if (ticker_.joinable()) ticker_.join();
  if (live_)
    print_error(kWipe);
  else
    print_error(i18n::fill(i18n::tr("run {0}/{1}: {2} after {3} s"),
                           {std::to_string(current_), std::to_string(total_), outcome, std::to_string(seconds)}) +
                "\n");
}

}  // namespace kestrova::cli
