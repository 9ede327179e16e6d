/*
 * Shows and saves the free-text notes of a project, its iterations and its tasks. Each editor
 * fills its box from the stored notes when it is built, and a save takes the project's lock before
 * it writes. A failed read gives empty notes and an error text, which the editor's status line
 * shows. The task notes share one box, so choosing another task reads the store again, and a
 * successful save also renews the list of noted tasks.
 */
#include "desktop/console/notes.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/console/names.h"
#include "desktop/shared/project_lock_wait.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"

namespace kestrova::desktop::console {

namespace {

// The stored notes, or the failure to read them.
struct Read {
  engine::ProjectNotes notes;
  std::string error;  // "" when read
};

Read read(const std::string& project_id) {
  Read out;
  // The failure is kept as text instead of thrown, so a page with unreadable notes is still built.
  try {
    out.notes = engine::read_notes(project_id);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

std::string stored(const engine::ProjectNotes& n, engine::NoteOf of, const std::string& key) {
  // The project has a single note, so key is ignored here and callers pass an empty one.
  if (of == engine::NoteOf::Project) return n.project;
  const auto& where = of == engine::NoteOf::Iteration ? n.iterations : n.tasks;
  const auto it = where.find(key);
  return it == where.end() ? std::string() : it->second;
}

// Saves the note under the project's lock, waiting for it off the UI thread
// (desktop/shared/project_lock_wait.h); then runs saved, when given.
void save(ui::Page& page, const std::string& project_id, engine::NoteOf of, const std::string& key,
          const std::string& text, ui::Label& status, std::function<void()> saved = {}) {
  // The work may run after save has returned, so it owns copies of the id, key and text. The
  // status is held by reference and has to live as long as the page.
  with_project_lock(page, status, project_id, [project_id, of, key, text, &status, saved = std::move(saved)] {
    try {
      engine::write_note(project_id, of, key, text);
      status.set_text(i18n::tr("✅ 备注已保存。"));
    } catch (const std::exception& e) {
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    // Reached only after a successful write; a failure has returned above, leaving what the page
    // lists as it was.
    if (saved) saved();
  });
}

}  // namespace

void note_editor(ui::Page& page, const std::string& project_id, engine::NoteOf of, const std::string& key,
                 const std::string& label, const std::string& name) {
  const Read r = read(project_id);
  auto& box = page.text_area(label, stored(r.notes, of, key), "w-96").named(name);
  auto& button = page.button(i18n::tr("保存备注")).named(name + "_save");
  auto& status = page.status(r.error.empty() ? "" : "❌ " + r.error).named(name + "_status");
  // The box is read at the press, while the project, the kind of note and the key stay those the
  // editor was built for.
  button.on_click(
      [&page, project_id, of, key, &box, &status] { save(page, project_id, of, key, box.value(), status); });
}

void build_notes(const ViewPtr& view) {
  ui::Page& page = view->page;
  const std::string& id = view->project_id;
  page.heading(i18n::tr("备注"), 2, "text-lg font-semibold mt-4");
  note_editor(page, id, engine::NoteOf::Project, "", i18n::tr("项目备注"), "project_note");

  ui::Options tasks;
  for (const engine::TaskDef& t : engine::ALL_TASKS) tasks.emplace_back(std::string(t.id), task_label(t.label));
  for (const auto& stored_task : view->shown.head.tasks) {
    const std::string& id_of_task = stored_task.first;
    // A task the project stores but the catalogue lacks is added under its bare id, so its note
    // can still be read and edited.
    if (std::none_of(tasks.begin(), tasks.end(), [&](const auto& o) { return o.first == id_of_task; }))
      tasks.emplace_back(id_of_task, id_of_task);
  }
  // Copied before the options are moved into the select below, which leaves tasks unusable.
  const std::string first = tasks.front().first;
  const Read r = read(id);
  auto& task = page.select(i18n::tr("任务"), std::move(tasks), first, "w-96").named("task_note_task");
  auto& box =
      page.text_area(i18n::tr("任务备注"), stored(r.notes, engine::NoteOf::Task, first), "w-96").named("task_note");
  auto& button = page.button(i18n::tr("保存任务备注")).named("task_note_save");
  auto& status = page.status(r.error.empty() ? "" : "❌ " + r.error).named("task_note_status");
  auto& noted = page.label("").named("task_notes");
  const auto show_noted = [id, &noted, &task] {
    const Read now = read(id);
    std::string text;
    const std::string line = i18n::tr("\n· {0}：{1}");
    for (const auto& [t, note] : now.notes.tasks) {
      std::string label = t;
      // The names come from the select's own options; a note whose task is not among them is
      // listed by its id.
      for (const auto& o : task.options())
        if (o.first == t) label = o.second;
      text += i18n::fill(line, {label, note});
    }
    noted.set_text(text.empty() ? text : i18n::fill(i18n::tr("已记备注的任务：{0}"), {text}));
  };
  show_noted();
  task.on_change([id, &task, &box, &status] {
    if (!task.value()) return;
    const Read now = read(id);
    // Replaces whatever the box held, so text typed for the previous task and not saved is
    // dropped.
    box.set_value(stored(now.notes, engine::NoteOf::Task, *task.value()));
    status.set_text(now.error.empty() ? "" : "❌ " + now.error);
  });
  button.on_click([&page, id, show_noted, &task, &box, &status] {
    if (!task.value()) return;
    // show_noted runs once the note is written, so the list already includes it, or a note just
    // changed.
    save(page, id, engine::NoteOf::Task, *task.value(), box.value(), status, show_noted);
  });
}

}  // namespace kestrova::desktop::console
