/*
 * Counts wrong tokens in fixed windows under one mutex; exhausted() and wrong() both call roll()
 * first, which starts a new count once the window has passed.
 */
#include "ui/guess_limit.h"

namespace kestrova::ui::detail {

void GuessLimit::roll(Clock::time_point now) {
  if (now - window_start_ >= window_ || now < window_start_) {
    window_start_ = now;
    wrong_in_window_ = 0;
  }
}

bool GuessLimit::exhausted(Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  roll(now);
  return wrong_in_window_ >= guesses_;
}

void GuessLimit::wrong(Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  roll(now);
  ++wrong_in_window_;
}

}  // namespace kestrova::ui::detail
