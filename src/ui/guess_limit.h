// How fast wrong access tokens may be tried. The server listens on the
// loopback interface only, so every peer is a program of this machine and
// they share one allowance: a source port is free to change per connection.
// Toolkit-internal.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

namespace kestrova::ui::detail {

class GuessLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `guesses` wrong tokens in each window of `window`.
  explicit GuessLimit(std::size_t guesses = 10, Clock::duration window = std::chrono::seconds(1))
      : guesses_(guesses), window_(window) {}

  // Whether a token given at `now` must be turned away unread: the window
  // holding `now` has had its allowance of wrong ones. Checked before the
  // token, so that a right token tried too late is no answer either.
  bool exhausted(Clock::time_point now = Clock::now());
  // Counts a wrong token given at `now`.
  void wrong(Clock::time_point now = Clock::now());

 private:
  void roll(Clock::time_point now);

  const std::size_t guesses_;
  const Clock::duration window_;
  std::mutex mutex_;
  Clock::time_point window_start_{};
  std::size_t wrong_in_window_ = 0;
};

}  // namespace kestrova::ui::detail
