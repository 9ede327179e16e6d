/*
 * Checks that notes on a project, its iterations and its tasks live in a file of their own, so
 * that writing them leaves the project file's bytes alone. write_note() stores one note by kind
 * and key, and read_notes() gives them back together.
 */
#include "engine/project_notes.h"

#include <gtest/gtest.h>

#include "engine/project.h"
#include "engine/workflow.h"
#include "support/temp_home.h"

namespace kestrova::engine {
namespace {

using testing::read_text;
using testing::write_text;

class ProjectNotesTest : public testing::TempHomeTest {};

TEST_F(ProjectNotesTest, NotesAreKeptBesideTheProjectFile) {
  ProjectState p = WorkflowEngine().create("physics", "optics", "Lenses");
  p.save();
  const auto file = [&](const std::string& id) { return home_.projects_dir() / (id + ".json"); };
  const std::string before = read_text(file(p.project_id));
  // Reading before any note was written gives empty notes, not an error.
  EXPECT_TRUE(read_notes(p.project_id).project.empty());
  write_note(p.project_id, NoteOf::Project, "", "整体思路：先看界面");
  write_note(p.project_id, NoteOf::Iteration, "3", "第三次的样品有气泡");
  write_note(p.project_id, NoteOf::Task, "phase0_ethics", "等伦理委员会");
  write_note(p.project_id, NoteOf::Task, "phase0_gap_analysis", "remove me");
  // Text of nothing but white space removes the note, so this key is missing from the tasks
  // compared below.
  write_note(p.project_id, NoteOf::Task, "phase0_gap_analysis", "  \n");
  const ProjectNotes n = read_notes(p.project_id);
  EXPECT_EQ(n.project, "整体思路：先看界面");
  EXPECT_EQ(n.iterations, (std::map<std::string, std::string>{{"3", "第三次的样品有气泡"}}));
  EXPECT_EQ(n.tasks, (std::map<std::string, std::string>{{"phase0_ethics", "等伦理委员会"}}));
  EXPECT_EQ(read_text(file(p.project_id)), before);
  EXPECT_THROW(write_note("proj-none", NoteOf::Project, "", "x"), ProjectNotFoundError);

  // A file that is not notes is named, and left as it was.
  for (const char* bad : {"[1]", "{\"tasks\": {\"a\": 1}}", "{\"project\": 2}", "{cut"}) {
    // The forms tried are a wrong outer type, a number where text belongs at two depths, and JSON
    // that breaks off. Writing must fail on them, not replace them with a new file.
    write_text(notes_path(p.project_id), bad);
    try {
      write_note(p.project_id, NoteOf::Project, "", "x");
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("notes.json"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_text(notes_path(p.project_id)), bad);
  }
}

}  // namespace
}  // namespace kestrova::engine
