#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.h"
#include "support/temp_home.h"

namespace kestrova::files {
namespace {

using testing::TempHomeTest;

TEST_F(TempHomeTest, HomeAndDataDirFollowHome) {
  EXPECT_EQ(home_dir(), home_.path());
  EXPECT_EQ(data_dir(), home_.path() / ".kestrova-science");
}

TEST_F(TempHomeTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  auto p = home_.path() / "f.json";
  write_file_atomic(p, "old");
  write_file_atomic(p, "new content");
  EXPECT_EQ(read_file(p), "new content");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(home_.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(TempHomeTest, ExactModeFromCreationAndKeptModeOtherwise) {
  auto p = home_.path() / "secret";
  testing::write_text(p, "x");
  fs::permissions(p, fs::perms::all);
  write_file_atomic(p, "y", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto q = home_.path() / "plain";
  testing::write_text(q, "x");
  fs::permissions(q, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file_atomic(q, "y");
  EXPECT_EQ(fs::status(q).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(TempHomeTest, FailedWriteKeepsOldFile) {
  // A directory standing where the target is: the rename fails, the temporary goes.
  auto dir = home_.path() / "d";
  fs::create_directories(dir / "target");
  testing::write_text(dir / "target" / "keep", "k");
  EXPECT_THROW(write_file_atomic(dir / "target", "new"), fs::filesystem_error);
  EXPECT_EQ(testing::read_text(dir / "target" / "keep"), "k");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1);
  // A missing directory: nothing can be created.
  EXPECT_THROW(write_file_atomic(home_.path() / "missing" / "f", "x"), fs::filesystem_error);
}

TEST_F(TempHomeTest, ReadAndAppend) {
  auto p = home_.path() / "log";
  append_file(p, "a\n");
  append_file(p, "b\n");
  EXPECT_EQ(read_file(p), "a\nb\n");
  EXPECT_THROW(read_file(home_.path() / "nope"), fs::filesystem_error);
  EXPECT_THROW(read_file(home_.path()), fs::filesystem_error);
}

}  // namespace
}  // namespace kestrova::files
