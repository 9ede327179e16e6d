/*
 * Pins down the lock that lets one holder at a time change a project, within a process and between
 * processes. try_lock() answers at once, wait_for() waits up to a bound or until a stop is
 * requested, and the ProjectLock constructor waits up to the bound set by ScopedLockWait and then
 * throws ProjectBusy. A ProjectLockScope takes over a lock already taken and lends it to later
 * steps on its own thread. Where two parties must meet, the tests use a promise, a pipe or futures
 * instead of sleeping.
 */
#include "engine/project_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <stop_token>
#include <thread>

#include "engine/store_files.h"
#include "engine/workflow.h"
#include "support/in_english.h"
#include "support/lock_wait.h"

namespace kestrova::engine {
namespace {

using namespace testing;
using kestrova::testing::ScopedLockWait;
using std::chrono::milliseconds;

class Lock : public TempHomeTest {};

TEST_F(Lock, ExcludesASecondHolderUntilReleased) {
  std::optional<ProjectLock> first = ProjectLock::try_lock("proj-a");
  ASSERT_TRUE(first);
  // Even the thread that holds the lock is refused; sharing it takes a ProjectLockScope.
  EXPECT_FALSE(ProjectLock::try_lock("proj-a"));
  EXPECT_TRUE(ProjectLock::try_lock("proj-b")) << "locks of other projects are independent";
  first.reset();
  EXPECT_TRUE(ProjectLock::try_lock("proj-a"));
}

TEST_F(Lock, LockFileStaysBesideTheProjectAndIsNeverListed) {
  ProjectState p = WorkflowEngine().create("physics", "optics", "Lenses");
  p.save();
  { ProjectLock lock(p.project_id); }
  // The lock object is gone by now, but its file remains. It ends in ".lock", so the listing,
  // which wants names ending in ".json", passes it by.
  EXPECT_TRUE(fs::exists(projects_dir() / (p.project_id + ".json.lock")));
  EXPECT_EQ(ProjectLock::path_for(p.project_id), projects_dir() / (p.project_id + ".json.lock"));
  const std::vector<IndexEntry> entries = ProjectState::list_all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].project_id, p.project_id);
}

TEST_F(Lock, RefusesIdsTheStoreRefuses) {
  for (const char* id : {".", "..", "a/b", "../x"}) {
    // The braces matter: ProjectLock(id) as a statement would declare a new variable named id
    // instead of building a lock from it.
    EXPECT_THROW(ProjectLock{id}, std::invalid_argument) << id;
    EXPECT_THROW(ProjectLock::try_lock(id), std::invalid_argument) << id;
  }
  // An id must be refused before anything is created, so the directory is either absent or empty.
  EXPECT_FALSE(fs::exists(projects_dir()) && !fs::is_empty(projects_dir()));
}

TEST_F(Lock, AProcessThatDiesHoldingTheLockLeavesNoLockBehind) {
  (void)projects_dir();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ProjectLock lock("proj-a");
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    ::pause();  // killed while holding the lock
    ::_exit(0);
  }
  char c;
  // Blocks until the child has written its byte, which it does only after taking the lock, so the
  // check below cannot come too early.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_FALSE(ProjectLock::try_lock("proj-a"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // SIGKILL runs no destructor, so the release comes from the system when the process ends. The
  // waitpid() above makes sure that it has ended.
  EXPECT_TRUE(ProjectLock::try_lock("proj-a"));
}

// A change waits while another holds the lock, says once that it waits, and
// goes on as soon as the holder lets go; the holder decides when, so nothing
// here depends on how fast the machine is.
TEST_F(Lock, AWaitGoesOnWhenTheHolderLetsGo) {
  std::promise<std::string> told;
  int times = 0;
  const ScopedLockWait wait(std::chrono::minutes(5), [&](std::string_view id, milliseconds bound) {
    // A promise can be set only once, so a second call merely raises the count, which the check on
    // `times` then catches.
    if (times++ == 0) told.set_value(std::string(id) + " " + wait_seconds_text(bound));
  });
  std::optional<ProjectLock> held = ProjectLock::try_lock("proj-a");
  ASSERT_TRUE(held);
  std::future<void> waiter = std::async(std::launch::async, [] { const ProjectLock lock("proj-a"); });
  // Returns only once the waiter has said that it waits, so the lock is let go during a real wait.
  // Five minutes are told as 300 seconds.
  EXPECT_EQ(told.get_future().get(), "proj-a 300");
  held.reset();
  waiter.get();
  // Read only after waiter.get(), when the other thread is done with the counter.
  EXPECT_EQ(times, 1);
  EXPECT_TRUE(ProjectLock::try_lock("proj-a")) << "the waiter let go when done";
}

TEST_F(Lock, AWaitGivesUpAfterTheBoundWithNothingHeld) {
  const kestrova::testing::InEnglish english;  // the messages are checked in English
  const ScopedLockWait wait(milliseconds(150));
  const std::optional<ProjectLock> held = ProjectLock::try_lock("proj-a");
  ASSERT_TRUE(held);
  try {
    const ProjectLock lock("proj-a");
    FAIL() << "took a held lock";
  } catch (const ProjectBusy& e) {
    EXPECT_EQ(e.project_id(), "proj-a");
    EXPECT_EQ(e.waited(), milliseconds(150));
    EXPECT_STREQ(e.what(),
                 "Project \"proj-a\" is being changed by another program; gave up after 0.15 s of waiting, nothing "
                 "changed");
  }
  // When the bound passes, wait_for() returns nothing, where the constructor throws.
  EXPECT_FALSE(ProjectLock::wait_for("proj-a", milliseconds(50)));
}

TEST_F(Lock, AWaitEndsWhenItsStopIsRequested) {
  const std::optional<ProjectLock> held = ProjectLock::try_lock("proj-a");
  ASSERT_TRUE(held);
  std::stop_source stop;
  std::future<bool> waiter = std::async(std::launch::async, [&] {
    return ProjectLock::wait_for("proj-a", std::chrono::minutes(5), stop.get_token()).has_value();
  });
  // The request may come before or during the wait; both must end it without a lock, long before
  // the five minutes are over.
  stop.request_stop();
  EXPECT_FALSE(waiter.get());
}

// A lock taken on one thread is handed to another, which lends it to every
// locked step it takes while its scope lives; other threads stay out until
// the scope ends.
TEST_F(Lock, AScopeLendsItsLockToItsOwnThreadOnly) {
  const ScopedLockWait wait(milliseconds(0));  // a step that did not share would fail at once
  // The thread that takes the lock has finished before the lock is used, so holding it must not
  // depend on that thread living on.
  std::optional<ProjectLock> taken =
      std::async(std::launch::async, [] { return ProjectLock::try_lock("proj-a"); }).get();
  ASSERT_TRUE(taken);
  // Tries the lock on a fresh thread, which has no scope of its own, and waits for the answer.
  const auto elsewhere = [](const char* id) {
    return std::async(std::launch::async, [id] { return ProjectLock::try_lock(id).has_value(); }).get();
  };
  {
    const ProjectLockScope scope(std::move(*taken));
    EXPECT_TRUE(ProjectLockScope::held_here("proj-a"));
    EXPECT_FALSE(ProjectLockScope::held_here("proj-b"));
    { const ProjectLock step("proj-a"); }
    { const ProjectLock again("proj-a"); }
    EXPECT_TRUE(ProjectLock::try_lock("proj-a"));
    // A bound of zero leaves no time to wait, so success means that the lock was shared.
    EXPECT_TRUE(ProjectLock::wait_for("proj-a", milliseconds(0)));
    {
      const ProjectLockScope inner(ProjectLock("proj-a"));
      EXPECT_TRUE(ProjectLockScope::held_here("proj-a"));
    }
    EXPECT_TRUE(ProjectLockScope::held_here("proj-a")) << "the outer scope still holds it";
    EXPECT_FALSE(elsewhere("proj-a")) << "the steps that shared it released nothing";
    EXPECT_TRUE(elsewhere("proj-b"));
    EXPECT_FALSE(std::async(std::launch::async, [] { return ProjectLockScope::held_here("proj-a"); }).get());
  }
  EXPECT_FALSE(ProjectLockScope::held_here("proj-a"));
  EXPECT_TRUE(elsewhere("proj-a"));
}

TEST_F(Lock, WaitsAreSaidInSeconds) {
  // Milliseconds become seconds without trailing zeros: 1500 gives "1.5" and 30000 gives "30".
  const std::pair<long, const char*> cases[] = {{30'000, "30"}, {0, "0"}, {250, "0.25"}, {1'500, "1.5"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(wait_seconds_text(milliseconds(ms)), text) << ms;
}

}  // namespace
}  // namespace kestrova::engine
