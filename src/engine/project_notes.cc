/*
 * Keeps a project's notes in one JSON file that is read whole, changed in memory and written back
 * whole. write_note holds the project's lock from before the read until after the save, while
 * forget_iteration_notes relies on its caller for that lock. Reading throws at the first member of
 * the wrong type, before anything is saved, so a file that does not fit is left alone.
 */
#include "engine/project_notes.h"

#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/json.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "common/text.h"
#include "engine/project.h"
#include "engine/project_lock.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

// An absent member reaches this as null and gives an empty map, as a stored null does. The key
// serves the error messages alone.
std::map<std::string, std::string> texts_of(const json::Value& v, const fs::path& file, const char* key) {
  std::map<std::string, std::string> out;
  if (v.is_null()) return out;
  if (!v.is_object())
    throw std::runtime_error(i18n::fill(i18n::tr("{0}: \"{1}\" is not an object"), {file.string(), key}));
  for (const json::Member& m : v.as_object()) {
    if (!m.value.is_string())
      throw std::runtime_error(i18n::fill(i18n::tr("{0}: a note of \"{1}\" is not a text"), {file.string(), key}));
    out.emplace(m.key, m.value.as_string());
  }
  return out;
}

json::Object object_of(const std::map<std::string, std::string>& texts) {
  json::Object out;
  for (const auto& [k, text] : texts) out.set(k, text);
  return out;
}

// Writes the notes whole and atomically. The caller holds the project's lock.
void save_notes(std::string_view project_id, const ProjectNotes& notes) {
  // The file is rebuilt from ProjectNotes alone, so a new kind of note has to be added both here
  // and in read_notes.
  json::Object out;
  if (!notes.project.empty()) out.set("project", notes.project);
  out.set("iterations", object_of(notes.iterations));
  out.set("tasks", object_of(notes.tasks));
  const fs::path file = notes_path(project_id);
  platform::env().create_directories(file.parent_path());
  platform::env().write_file_atomic(file, json::dump(out, json::Style::Indented) + "\n", std::nullopt);
}

}  // namespace

fs::path notes_path(std::string_view project_id) { return project_folder(project_id) / "notes.json"; }

ProjectNotes read_notes(std::string_view project_id) {
  const fs::path file = notes_path(project_id);
  std::error_code ec;
  // A failed check does not count as an absent file: reading goes on, since an empty result here
  // could lead write_note to save over notes that exist.
  if (!platform::env().exists(file, true, ec) && !ec) return {};
  json::Value v;
  try {
    v = json::parse(platform::env().read_file(file));
  } catch (const json::ParseError& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  } catch (const json::Utf8Error& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
  if (!v.is_object())
    throw std::runtime_error(i18n::fill(i18n::tr("{0}: the notes are not a JSON object"), {file.string()}));
  const json::Object& o = v.as_object();
  ProjectNotes out;
  if (const json::Value* p = o.find("project"); p && !p->is_null()) {
    if (!p->is_string())
      throw std::runtime_error(i18n::fill(i18n::tr("{0}: \"{1}\" is not a text"), {file.string(), "project"}));
    out.project = p->as_string();
  }
  const json::Value null;
  const json::Value* its = o.find("iterations");
  const json::Value* tasks = o.find("tasks");
  out.iterations = texts_of(its ? *its : null, file, "iterations");
  out.tasks = texts_of(tasks ? *tasks : null, file, "tasks");
  return out;
}

void write_note(std::string_view project_id, NoteOf of, std::string_view key, std::string_view text) {
  // Checked before the lock is taken, so that an unknown project does not get a lock file.
  if (!ProjectState::exists(project_id))
    throw ProjectNotFoundError(i18n::fill(i18n::tr("Project not found: {0}"), {json::quote(project_id)}));
  const ProjectLock lock(project_id);
  ProjectNotes notes = read_notes(project_id);
  // Trimming decides just whether the note is empty: "   " removes it, while "  a " is stored with
  // its spaces.
  std::string note = text::trim(std::string(text)).empty() ? std::string() : std::string(text);
  if (of == NoteOf::Project) {
    notes.project = std::move(note);
  } else {
    std::map<std::string, std::string>& where = of == NoteOf::Iteration ? notes.iterations : notes.tasks;
    if (note.empty()) {
      where.erase(std::string(key));
    } else {
      where[std::string(key)] = std::move(note);
    }
  }
  save_notes(project_id, notes);
}

void forget_iteration_notes(std::string_view project_id) {
  ProjectNotes notes = read_notes(project_id);
  // Returning here also keeps a project without notes from getting a notes file.
  if (notes.iterations.empty()) return;
  notes.iterations.clear();
  save_notes(project_id, notes);
}

}  // namespace kestrova::engine
