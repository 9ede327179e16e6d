/*
 * Takes a project's file lock by trying it repeatedly, so that a wait can be bounded or stopped,
 * and keeps a per-thread list of the locks lent out by live scopes. Taking a lock checks the id
 * first, then that list, and last the file. A project found in the list gives a ProjectLock that
 * owns no file lock and so releases nothing. The public constructor takes its bound and callback
 * from the process-wide LockWait, which wait_mutex guards, while wait_for uses the bound and stop
 * token its caller passes.
 */
#include "engine/project_lock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_write.h"
#include "engine/project.h"
#include "i18n/catalogue.h"

namespace kestrova::engine {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::mutex wait_mutex;
// Hands out a reference to shared state, so the caller must hold wait_mutex for as long as it uses
// it.
LockWait& process_wait() {
  static LockWait wait;
  return wait;
}

// The projects whose lock a scope of this thread holds, innermost last.
thread_local std::vector<const std::string*> scopes_here;

void require_usable(std::string_view project_id) {
  if (!is_usable_project_id(project_id))
    throw std::invalid_argument(
        i18n::fill(i18n::tr("Cannot lock project {0}: not a usable project id"), {json::quote(project_id)}));
}

std::unique_ptr<platform::FileLock> try_file_lock(std::string_view project_id) {
  return platform::env().lock_file(ProjectLock::path_for(project_id), false);
}

// Sleeps for d, or until stop is requested.
void pause(milliseconds d, const std::stop_token& stop) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(d);
    return;
  }
  // Nobody notifies this local condition variable, and the predicate stays false, so a spurious
  // wake-up does not cut the pause short: it ends when d has passed or stop is requested.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock hold(m);
  cv.wait_for(hold, stop, d, [] { return false; });
}

// Tries the lock until it is got, bound has passed or stop is requested. The
// kernel tells no waiter when a lock is dropped without blocking it, so the
// lock is tried again and again, soon at first and then every 50 ms.
std::unique_ptr<platform::FileLock> poll_file_lock(std::string_view project_id, milliseconds bound,
                                                   const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  milliseconds step{2};
  while (true) {
    // The attempt comes before the deadline check, so a bound of 0 still tries once, and one more
    // attempt follows the last pause.
    if (std::unique_ptr<platform::FileLock> held = try_file_lock(project_id)) return held;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || stop.stop_requested()) return nullptr;
    // Rounding up keeps the loop from spinning near the end: with 0.4 ms left, rounding down would
    // pause for 0 ms.
    pause(std::min<milliseconds>(step, std::chrono::ceil<milliseconds>(deadline - now)), stop);
    step = std::min(step * 2, milliseconds{50});
  }
}

}  // namespace

ProjectBusy::ProjectBusy(std::string_view project_id, milliseconds waited)
    : std::runtime_error(i18n::fill(i18n::tr("Project {0} is being changed by another program; gave up after {1} s "
                                             "of waiting, nothing changed"),
                                    {json::quote(project_id), wait_seconds_text(waited)})),
      project_id_(project_id),
      waited_(waited) {}

LockWait lock_wait() {
  std::lock_guard hold(wait_mutex);
  return process_wait();
}

LockWait set_lock_wait(LockWait wait) {
  wait.bound = std::max(wait.bound, milliseconds{0});
  std::lock_guard hold(wait_mutex);
  return std::exchange(process_wait(), std::move(wait));
}

std::string wait_seconds_text(milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000);
  return json::real_text(static_cast<double>(wait.count()) / 1000.0);
}

fs::path ProjectLock::path_for(std::string_view project_id) {
  return _projects_dir() / (std::string(project_id) + ".json.lock");
}

ProjectLock::ProjectLock(std::string_view project_id) : project_id_(project_id) {
  require_usable(project_id);
  if (ProjectLockScope::held_here(project_id)) return;
  held_ = try_file_lock(project_id);
  if (held_) return;
  // A copy, so the callback runs without wait_mutex held, and the bound reported, waited for and
  // named in ProjectBusy is the same one.
  const LockWait wait = lock_wait();
  if (wait.bound.count() > 0 && wait.waiting) wait.waiting(project_id, wait.bound);
  held_ = poll_file_lock(project_id, wait.bound, {});
  if (!held_) throw ProjectBusy(project_id, wait.bound);
}

std::optional<ProjectLock> ProjectLock::try_lock(std::string_view project_id) {
  return wait_for(project_id, milliseconds{0});
}

std::optional<ProjectLock> ProjectLock::wait_for(std::string_view project_id, milliseconds bound,
                                                 const std::stop_token& stop) {
  require_usable(project_id);
  if (ProjectLockScope::held_here(project_id)) return ProjectLock(std::string(project_id), nullptr);
  std::unique_ptr<platform::FileLock> held = poll_file_lock(project_id, bound, stop);
  if (!held) return std::nullopt;
  return ProjectLock(std::string(project_id), std::move(held));
}

ProjectLockScope::ProjectLockScope(ProjectLock lock) : lock_(std::move(lock)) {
  // The pointer refers to the member, not the moved-from parameter, and stays valid because a
  // scope can be neither copied nor moved.
  scopes_here.push_back(&lock_.project_id());
}

ProjectLockScope::~ProjectLockScope() {
  // Searches by address, not by text, so that nested scopes of one project each remove their own
  // entry. The file lock goes afterwards, when lock_ is destroyed.
  const auto it = std::find(scopes_here.rbegin(), scopes_here.rend(), &lock_.project_id());
  if (it != scopes_here.rend()) scopes_here.erase(std::next(it).base());
}

bool ProjectLockScope::held_here(std::string_view project_id) {
  return std::any_of(scopes_here.begin(), scopes_here.end(),
                     [&](const std::string* held) { return *held == project_id; });
}

}  // namespace kestrova::engine
