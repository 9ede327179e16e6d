// The process's lock wait (engine/project_lock.h) set for one test and set
// back after it, so that no test waits the programs' 30 s for a lock it holds
// on purpose.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <utility>

#include "engine/project_lock.h"

namespace kestrova::testing {

class ScopedLockWait {
 public:
  explicit ScopedLockWait(
      std::chrono::milliseconds bound,
      std::function<void(std::string_view project_id, std::chrono::milliseconds bound)> waiting = {})
      : before_(engine::set_lock_wait(engine::LockWait{bound, std::move(waiting)})) {}
  ~ScopedLockWait() { engine::set_lock_wait(std::move(before_)); }
  ScopedLockWait(const ScopedLockWait&) = delete;
  ScopedLockWait& operator=(const ScopedLockWait&) = delete;

 private:
  engine::LockWait before_;
};

}  // namespace kestrova::testing
