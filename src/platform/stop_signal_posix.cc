/*
 * Blocks SIGINT and SIGTERM in the calling thread, whose mask later threads inherit, and then
 * takes either one with sigwait, which needs them blocked beforehand.
 */
#include <csignal>

#include <cerrno>

#include "platform/stop_signal.h"

namespace kestrova::platform {

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void hold_stop_requests() {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_request() {
  const sigset_t set = stop_signals();
  int which = 0;
  while (::sigwait(&set, &which) != 0) {
  }
}

}  // namespace kestrova::platform
