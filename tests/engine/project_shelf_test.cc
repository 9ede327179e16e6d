/*
 * Archives, trashes and restores saved projects, checking the real files in a temporary home as
 * well as what the listing functions answer. Each test saves a project through the fixture first,
 * because the shelf functions work on stored files. The entry name returned by move_to_trash()
 * ties the steps together: restore_from_trash() takes that name, not the project id. Refusals are
 * provoked by holding a ProjectLock or occupying the id again, and half-done moves by a FaultyEnv
 * that fails chosen renames while it is in scope.
 */
#include "engine/project_shelf.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "engine/project.h"
#include "engine/project_lock.h"
#include "engine/workflow.h"
#include "support/faulty_env.h"
#include "support/temp_home.h"

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class ProjectShelfTest : public testing::TempHomeTest {
 protected:
  ProjectState saved(const std::string& title) {
    ProjectState p = WorkflowEngine().create("physics", "optics", title);
    p.save();
    return p;
  }
  fs::path file(const std::string& id) { return home_.projects_dir() / (id + ".json"); }
};

TEST_F(ProjectShelfTest, ArchivingMarksTheFolderAndLeavesTheFileAndTheStoresListing) {
  const ProjectState p = saved("Lenses");
  const std::string before = read_text(file(p.project_id));
  EXPECT_FALSE(is_archived(p.project_id));
  set_archived(p.project_id, true);
  EXPECT_TRUE(is_archived(p.project_id));
  EXPECT_TRUE(fs::exists(home_.projects_dir() / p.project_id / "archived.json"));
  // The mark lives in the project's folder, so the project file keeps its bytes, and list_all()
  // still counts an archived project.
  EXPECT_EQ(read_text(file(p.project_id)), before);
  EXPECT_EQ(ProjectState::list_all().size(), 1u);
  set_archived(p.project_id, true);  // again: still archived
  set_archived(p.project_id, false);
  EXPECT_FALSE(is_archived(p.project_id));
  set_archived(p.project_id, false);  // again: nothing to remove
  EXPECT_THROW(set_archived("proj-none", true), ProjectNotFoundError);
  // A refused id must not leave behind a folder made just to hold the mark.
  EXPECT_FALSE(fs::exists(home_.projects_dir() / "proj-none"));
}

TEST_F(ProjectShelfTest, TrashTakesTheFileAndItsFolderAndRestoreBringsThemBack) {
  const ProjectState p = saved("Lenses");
  const ProjectState other = saved("Other");
  const std::string before = read_text(file(p.project_id));
  // Together with the archive mark this gives the folder two files, so the test sees whether the
  // whole folder travels.
  write_text(home_.projects_dir() / p.project_id / "calls.jsonl", "{}\n");
  set_archived(p.project_id, true);

  const std::string entry = move_to_trash(p.project_id);
  EXPECT_FALSE(fs::exists(file(p.project_id)));
  EXPECT_FALSE(fs::exists(home_.projects_dir() / p.project_id));
  EXPECT_TRUE(fs::exists(home_.data_dir() / "trash" / (entry + ".json")));
  EXPECT_EQ(ProjectState::list_all().size(), 1u);
  const std::vector<TrashedProject> trashed = list_trash();
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0].entry, entry);
  EXPECT_EQ(trashed[0].project_id, p.project_id);
  EXPECT_EQ(trashed[0].title, "Lenses");
  // 10 characters of date, the T, 12 of time with milliseconds and the Z make 24.
  EXPECT_EQ(trashed[0].trashed_at.size(), 24u) << trashed[0].trashed_at;  // 2026-12-15T00:15:00.125Z

  EXPECT_EQ(restore_from_trash(entry), p.project_id);
  EXPECT_EQ(read_text(file(p.project_id)), before);
  EXPECT_EQ(read_text(home_.projects_dir() / p.project_id / "calls.jsonl"), "{}\n");
  EXPECT_TRUE(is_archived(p.project_id));
  EXPECT_TRUE(list_trash().empty());
  EXPECT_TRUE(fs::exists(file(other.project_id)));
}

TEST_F(ProjectShelfTest, WhatTheShelfRefuses) {
  const ProjectState p = saved("Lenses");
  EXPECT_THROW(move_to_trash("proj-none"), ProjectNotFoundError);
  // Gives true for a refusal because of a lock, false for a refusal for another reason, and
  // nullopt if the move went through; other exceptions escape and fail the test.
  const auto refusal = [](const auto& move) -> std::optional<bool> {
    try {
      move();
    } catch (const ShelfRefused& e) {
      return e.busy();
    }
    return std::nullopt;
  };
  // Another change under way: refused at once, never awaited.
  std::string entry;
  {
    const ProjectLock busy(p.project_id);
    EXPECT_EQ(refusal([&] { move_to_trash(p.project_id); }), true);
    EXPECT_TRUE(fs::exists(file(p.project_id)));
  }
  entry = move_to_trash(p.project_id);
  {
    // The lock goes by project id, so it also guards a project whose file is in the trash.
    const ProjectLock busy(p.project_id);
    EXPECT_EQ(refusal([&] { restore_from_trash(entry); }), true);
  }
  // The id is taken again, by the file or by a folder alone.
  write_text(file(p.project_id), "{}");
  EXPECT_EQ(refusal([&] { restore_from_trash(entry); }), false);
  fs::remove(file(p.project_id));
  fs::create_directories(home_.projects_dir() / p.project_id);
  EXPECT_EQ(refusal([&] { restore_from_trash(entry); }), false);
  // fs::remove takes a directory only when it is empty, so this throws if the refused restore left
  // anything in the folder.
  fs::remove(home_.projects_dir() / p.project_id);
  for (const char* bad : {"", "..", "a/b", "proj-none~20260101T000000.000Z"})
    EXPECT_THROW(restore_from_trash(bad), std::invalid_argument) << bad;
  EXPECT_EQ(restore_from_trash(entry), p.project_id);
}

// A move that fails half-way puts back what it moved: the store holds the
// project as before.
TEST_F(ProjectShelfTest, AFailedMoveLeavesTheProjectWhereItWas) {
  const ProjectState p = saved("Lenses");
  write_text(home_.projects_dir() / p.project_id / "budget.json", "{}");
  {
    testing::FaultyEnv faulty;
    // Only sources ending in .json fail, so the folder's own rename is let through and has to be
    // undone.
    faulty.fail(testing::FaultyEnv::Op::Rename, EXDEV,
                [](const fs::path& from) { return from.extension() == ".json"; });
    EXPECT_THROW(move_to_trash(p.project_id), fs::filesystem_error);
  }
  EXPECT_TRUE(fs::exists(file(p.project_id)));
  EXPECT_EQ(read_text(home_.projects_dir() / p.project_id / "budget.json"), "{}");
  EXPECT_TRUE(list_trash().empty());
  const std::string entry = move_to_trash(p.project_id);
  {
    testing::FaultyEnv faulty;
    faulty.fail(testing::FaultyEnv::Op::Rename, EACCES,
                [](const fs::path& from) { return from.extension() == ".json"; });
    EXPECT_THROW(restore_from_trash(entry), fs::filesystem_error);
  }
  // A leftover folder would count as the id being taken and block the second restore below.
  EXPECT_FALSE(fs::exists(home_.projects_dir() / p.project_id));
  EXPECT_EQ(list_trash().size(), 1u);
  EXPECT_EQ(restore_from_trash(entry), p.project_id);
  EXPECT_EQ(read_text(home_.projects_dir() / p.project_id / "budget.json"), "{}");
}

TEST_F(ProjectShelfTest, TheSameProjectTrashedTwiceKeepsBothEntries) {
  const ProjectState p = saved("Lenses");
  const std::string text = read_text(file(p.project_id));
  const std::string first = move_to_trash(p.project_id);
  // Brings the same id back by its file alone, with no folder beside it.
  write_text(file(p.project_id), text);
  const std::string second = move_to_trash(p.project_id);
  // The names must differ even if both moves fall within the same clock tick.
  EXPECT_NE(first, second);
  EXPECT_EQ(list_trash().size(), 2u);
}

}  // namespace
}  // namespace kestrova::engine
