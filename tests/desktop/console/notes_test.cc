/*
 * Drives the note fields of the project page and of an iteration's page, then checks where the
 * text ended up. The first test saves one note of each kind, reads them back through
 * engine::read_notes and through fresh visits, and compares the project file with its earlier
 * text. The second starts from a notes file that does not parse and checks that a save reports an
 * error and leaves that text as it was.
 */
#include <filesystem>

#include "console_fixture.h"
#include "engine/project_notes.h"

namespace kestrova::desktop::console {
namespace {

TEST_F(ConsoleTest, NotesOfTheProjectItsTasksAndItsIterationsAreKeptBesideIt) {
  engine::ProjectState p = make_project("Noted");
  _LOOP.start_loop(p, _LOOP.create_config(10));
  _LOOP.run_iteration(p, "H1");
  _LOOP.run_iteration(p, "H2");
  // Taken after the loop was started and both iterations ran, so only the three note saves lie
  // between this text and the comparison below.
  const std::string before = file_text(p.project_id);

  auto page = open_project(p.project_id);
  page.input("project_note").type("先看界面层");
  page.button("project_note_save").click();
  EXPECT_EQ(page.label("project_note_status").text(), "✅ 备注已保存。");
  page.select("task_note_task").choose("phase0_ethics");
  page.input("task_note").type("等伦理委员会");
  page.button("task_note_save").click();
  EXPECT_NE(page.label("task_notes").text().find("等伦理委员会"), std::string::npos) << page.label("task_notes").text();

  auto iteration = open("/projects/" + p.project_id + "/iterations/2");
  EXPECT_EQ(iteration.input("iteration_note").value(), "");
  iteration.input("iteration_note").type("样品有气泡");
  iteration.button("iteration_note_save").click();

  const engine::ProjectNotes n = engine::read_notes(p.project_id);
  EXPECT_EQ(n.project, "先看界面层");
  EXPECT_EQ(n.tasks.at("phase0_ethics"), "等伦理委员会");
  EXPECT_EQ(n.iterations.at("2"), "样品有气泡");
  EXPECT_EQ(file_text(p.project_id), before) << "the project file holds no note";

  // Shown again where they were written.
  auto again = open_project(p.project_id);
  EXPECT_EQ(again.input("project_note").value(), "先看界面层");
  again.select("task_note_task").choose("phase0_ethics");
  EXPECT_EQ(again.input("task_note").value(), "等伦理委员会");
  // Chosen right after a task that has a note: the field must be emptied, not keep the other
  // task's text.
  again.select("task_note_task").choose("phase0_gap_analysis");
  EXPECT_EQ(again.input("task_note").value(), "");
  EXPECT_EQ(open("/projects/" + p.project_id + "/iterations/2").input("iteration_note").value(), "样品有气泡");
  EXPECT_EQ(open("/projects/" + p.project_id + "/iterations/1").input("iteration_note").value(), "");
}

TEST_F(ConsoleTest, ANotesFileThatCannotBeReadIsNamedAndNotOverwritten) {
  engine::ProjectState p = make_project("Noted");
  // An object opened and never closed, so it cannot parse; the status must name the file on
  // opening, before a save is tried.
  testing::write_text(engine::notes_path(p.project_id), "{cut");
  auto page = open_project(p.project_id);
  EXPECT_NE(page.label("project_note_status").text().find("notes.json"), std::string::npos);
  page.input("project_note").type("x");
  page.button("project_note_save").click();
  EXPECT_NE(page.label("project_note_status").text().find("❌"), std::string::npos);
  EXPECT_EQ(testing::read_text(engine::notes_path(p.project_id)), "{cut");
}

}  // namespace
}  // namespace kestrova::desktop::console
