/*
 * Checks a lock that admits one holder at a time per project id. The tests run with a temporary
 * home, so the lock files land in a projects directory of their own. A lock is taken through the
 * constructor or through try_lock, whose result is empty while another holder has it. The last
 * test moves the holder into a forked child and kills it.
 */
#include "engine/project_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/store_files.h"
#include "engine/workflow.h"

namespace kestrova::engine {
namespace {

using namespace testing;

class Lock : public TempHomeTest {};

TEST_F(Lock, ExcludesASecondHolderUntilReleased) {
  std::optional<ProjectLock> first = ProjectLock::try_lock("proj-a");
  ASSERT_TRUE(first);
  // This attempt comes from the process that already holds the lock, so exclusion must work inside
  // one process too.
  EXPECT_FALSE(ProjectLock::try_lock("proj-a"));
  EXPECT_TRUE(ProjectLock::try_lock("proj-b")) << "locks of other projects are independent";
  first.reset();
  EXPECT_TRUE(ProjectLock::try_lock("proj-a"));
}

TEST_F(Lock, LockFileStaysBesideTheProjectAndIsNeverListed) {
  ProjectState p = WorkflowEngine().create("physics", "optics", "Lenses");
  p.save();
  { ProjectLock lock(p.project_id); }
  EXPECT_TRUE(fs::exists(projects_dir() / (p.project_id + ".json.lock")));
  EXPECT_EQ(ProjectLock::path_for(p.project_id), projects_dir() / (p.project_id + ".json.lock"));
  const std::vector<IndexEntry> entries = ProjectState::list_all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].project_id, p.project_id);
}

TEST_F(Lock, RefusesIdsTheStoreRefuses) {
  for (const char* id : {".", "..", "a/b", "../x"}) {
    EXPECT_THROW(ProjectLock{id}, std::invalid_argument) << id;
    EXPECT_THROW(ProjectLock::try_lock(id), std::invalid_argument) << id;
  }
  // Passes when the directory is absent or empty: a refused id must not leave a lock file.
  EXPECT_FALSE(fs::exists(projects_dir()) && !fs::is_empty(projects_dir()));
}

TEST_F(Lock, AProcessThatDiesHoldingTheLockLeavesNoLockBehind) {
  (void)projects_dir();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The byte goes out after the lock is taken, so the parent's read cannot return before the
    // child holds it.
    ProjectLock lock("proj-a");
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    ::pause();  // killed while holding the lock
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_FALSE(ProjectLock::try_lock("proj-a"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(ProjectLock::try_lock("proj-a"));
}

}  // namespace
}  // namespace kestrova::engine
