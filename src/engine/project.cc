/*
 * Turns project ids into paths and keeps each project's state as one JSON file, <id>.json, in the
 * projects folder. An id goes through project_id_fault before a path is built from it, because
 * project_file itself does not check. ProjectState::create and set_task change memory only; save
 * stamps the state, renders it whole, checks it as UTF-8 and then replaces the file. load and
 * stored_text both go through existing_project_file and read_project, so they refuse the same
 * files, but one returns the state and the other the text as stored.
 */
#include "engine/project.h"

#include <malloc.h>

#include <cstdio>
#include <span>
#include <utility>

#include "common/clock.h"
#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project_fields.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

// Reports the first fault found, in the order of the checks: an id holding both a tab and "/" is
// reported as Control, not Slash. Only the whole names "." and ".." are refused, so "..." passes.
// Whether the id is valid UTF-8 is not asked here; save finds that out from the rendered text.
ProjectIdFault project_id_fault(std::string_view project_id) {
  if (project_id.empty()) return ProjectIdFault::Empty;
  if (project_id == "." || project_id == "..") return ProjectIdFault::Dots;
  for (std::size_t i = 0; i < project_id.size(); ++i) {
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative, fall below
    // 0x20 and make every non-ASCII id a control fault.
    const auto c = static_cast<unsigned char>(project_id[i]);
    // C1 controls are U+0080..U+009F, in UTF-8 C2 80..C2 9F.
    const bool c1 = c == 0xC2 && i + 1 < project_id.size() && static_cast<unsigned char>(project_id[i + 1]) < 0xA0 &&
                    static_cast<unsigned char>(project_id[i + 1]) >= 0x80;
    // C2 85 is refused as a C1 control, while C2 A0, the no-break space, passes.
    if (c < 0x20 || c == 0x7F || c1) return ProjectIdFault::Control;
  }
  if (project_id.find('/') != std::string_view::npos) return ProjectIdFault::Slash;
  return ProjectIdFault::None;
}

// The result is a fragment that callers put in parentheses inside their own message, so it has no
// capital and no full stop.
std::string project_id_fault_text(ProjectIdFault fault) {
  switch (fault) {
    case ProjectIdFault::None:
      return "";
    case ProjectIdFault::Empty:
      return i18n::tr("it is empty");
    case ProjectIdFault::Slash:
      return i18n::tr("it holds \"/\"");
    case ProjectIdFault::Dots:
      return i18n::tr("it is \".\" or \"..\"");
    case ProjectIdFault::Control:
      return i18n::tr("it holds a control character");
  }
  // Reached only by a value outside the enumerators. The switch has no default label, which lets a
  // compiler warn when a new fault has no text.
  return "";
}

bool is_usable_project_id(std::string_view project_id) { return project_id_fault(project_id) == ProjectIdFault::None; }

namespace {

// " (it holds ...)" after "not a usable project id".

}  // namespace

// Creates the folder on every call, so even a lookup such as ProjectState::exists makes it when it
// is missing.
fs::path _projects_dir() {
  fs::path dir = files::data_dir() / "projects";
  platform::env().create_directories(dir);
  return dir;
}

// Names the folder without creating it. It holds the project's side files; the project file itself
// lies next to it, not inside.
fs::path project_folder(std::string_view project_id) {
  if (!is_usable_project_id(project_id))
    throw std::invalid_argument(i18n::fill(i18n::tr("Project id {0} cannot name a folder"), {json::quote(project_id)}));
  return _projects_dir() / std::string(project_id);
}

// This path and the three after it throw std::invalid_argument for an unusable id, through
// project_folder, and the folder they point into may not exist yet.
fs::path calls_log_path(std::string_view project_id) { return project_folder(project_id) / "calls.jsonl"; }

fs::path budget_path(std::string_view project_id) { return project_folder(project_id) / "budget.json"; }

fs::path loop_settings_path(std::string_view project_id) { return project_folder(project_id) / "loop.json"; }

fs::path comparisons_path(std::string_view project_id) { return project_folder(project_id) / "comparisons.json"; }

json::Object IndexEntry::to_dict() const {
  return json::Object{{"project_id", project_id},
                      {"title", title},
                      {"discipline", discipline},
                      {"phase", static_cast<long long>(phase)},
                      {"updated_at", updated_at}};
}

ProjectState::ProjectState(std::string project_id_, std::string discipline_, std::string direction_, std::string title_,
                           std::string locale_, std::int64_t phase_, TextMap tasks_, TextMap artifacts_,
                           std::string created_at_, std::string updated_at_, std::string research_mode_,
                           json::Value loop_config_, json::Value iterations_)
    : project_id(std::move(project_id_)),
      discipline(std::move(discipline_)),
      direction(std::move(direction_)),
      title(std::move(title_)),
      locale(std::move(locale_)),
      phase(phase_),
      tasks(std::move(tasks_)),
      artifacts(std::move(artifacts_)),
      created_at(std::move(created_at_)),
      updated_at(std::move(updated_at_)),
      research_mode(std::move(research_mode_)),
      loop_config(std::move(loop_config_)),
      iterations(std::move(iterations_)) {
  // One stamp serves both fields, so a new project starts with created_at equal to updated_at.
  // Times passed in are kept.
  std::string now = utc_timestamp();
  if (created_at.empty()) created_at = now;
  if (updated_at.empty()) updated_at = now;
}

ProjectState::~ProjectState() {
  // Thousands of iterations free a great many small blocks, which the
  // allocator would otherwise keep for the process; give them back once freed.
  constexpr std::size_t kManyIterations = 1000;
  if (iterations.is_array() && iterations.as_array().size() >= kManyIterations) {
    // Members are destroyed only after this body ends, so the array has to be dropped here;
    // otherwise malloc_trim would run while its blocks were still in use.
    iterations = nullptr;
    ::malloc_trim(0);
  }
}

// Writes nothing: the project has no file until save is called.
ProjectState ProjectState::create(std::string discipline, std::string direction, std::string title,
                                  std::string locale) {
  std::uint64_t bits = 0;
  platform::env().random_bytes(std::as_writable_bytes(std::span(&bits, 1)));
  char id[24];
  // Keeps the low 48 of the 64 random bits as 12 padded hex digits: 0x1234000000000ABC gives
  // "proj-000000000abc". That is 17 characters and the NUL, within the 24 of the buffer.
  std::snprintf(id, sizeof id, "proj-%012llx", static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFULL));
  return ProjectState(id, std::move(discipline), std::move(direction), std::move(title), std::move(locale));
}

namespace {

// <projects>/<project_id>.json for a usable id.
fs::path project_file(std::string_view project_id) { return _projects_dir() / (std::string(project_id) + ".json"); }

// Names the first value of p that is not valid UTF-8, as a save refusing it says.
std::string first_value_not_utf8(const ProjectState& p) {
  // Called once the rendered text has failed the UTF-8 check, to find a value to name in the
  // message. The plain texts come first, then the maps, then the JSON values, and the first bad
  // one ends the search.
  const std::pair<const char*, const std::string*> texts[] = {
      {"project_id", &p.project_id}, {"discipline", &p.discipline},
      {"direction", &p.direction},   {"title", &p.title},
      {"locale", &p.locale},         {"created_at", &p.created_at},
      {"updated_at", &p.updated_at}, {"research_mode", &p.research_mode}};
  for (const auto& [name, text] : texts)
    if (!json::is_valid_utf8(*text)) return i18n::fill(i18n::tr("its {0}"), {name});
  for (const auto& [map_name, map] :
       {std::pair<const char*, const TextMap*>{"tasks", &p.tasks}, {"artifacts", &p.artifacts}})
    for (const auto& [k, v] : *map)
      if (!json::is_valid_utf8(k) || !json::is_valid_utf8(v))
        return i18n::fill(i18n::tr("an entry of its {0}"), {map_name});
  // loop_config may be JSON of any shape, so it is dumped and the dump checked instead of walking
  // through it.
  if (!json::is_valid_utf8(json::dump(p.loop_config, json::Style::SingleLine)))
    return i18n::fill(i18n::tr("its {0}"), {"loop_config"});
  if (p.iterations.is_array()) {
    // Dumped one by one so that the message can give the place, counted from 1: a fault at index 2
    // is reported as stored iteration 3.
    const json::Array& its = p.iterations.as_array();
    for (std::size_t i = 0; i < its.size(); ++i)
      if (!json::is_valid_utf8(json::dump(its[i], json::Style::SingleLine)))
        return i18n::fill(i18n::tr("its stored iteration {0}"), {std::to_string(i + 1)});
  }
  // What is left when nothing above was at fault, or when iterations is not an array.
  return i18n::fill(i18n::tr("its {0}"), {"iterations"});
}

bool file_present(const fs::path& target) {
  std::error_code check;
  const bool present = platform::env().exists(target, true, check);
  // A check that fails is not taken for absence, or a project that is there but cannot be reached
  // would be reported as not found.
  if (check) throw fs::filesystem_error(i18n::tr("cannot check for the project file"), target, check);
  return present;
}

// The project's file, which exists; ProjectNotFoundError otherwise.
fs::path existing_project_file(std::string_view project_id) {
  // An unusable id is reported as a project not found, so callers of load handle one kind of error
  // for both cases.
  if (!is_usable_project_id(project_id))
    throw ProjectNotFoundError(
        i18n::fill(i18n::tr("Project {0} not found: not a usable project id ({1})"),
                   {json::quote(project_id), project_id_fault_text(project_id_fault(project_id))}));
  fs::path target = project_file(project_id);
  if (!file_present(target))
    throw ProjectNotFoundError("Project " + std::string(project_id) + " not found at " + target.string());
  return target;
}

}  // namespace

bool ProjectState::exists(std::string_view project_id) {
  // The id is checked first, so an unusable one gives false without a path being built; a failed
  // file check still throws.
  return is_usable_project_id(project_id) && file_present(project_file(project_id));
}

namespace {

// The project the text of the file at target holds, refused as load() refuses.
ProjectState read_project(const fs::path& target, std::string_view text) {
  json::Value doc = json::parse(text);
  FieldReader in(doc, target);
  // The arguments are matched by position and many neighbours are strings, so a swapped pair would
  // still compile. C++ leaves the order in which they are evaluated open, so no read may rely on
  // another having run.
  return ProjectState(in.required_text("project_id"), in.required_text("discipline"), in.required_text("direction"),
                      in.required_text("title"), in.text("locale", "en"), in.integer("phase", 0), in.text_map("tasks"),
                      in.text_map("artifacts"), in.timestamp("created_at"), in.timestamp("updated_at"),
                      in.text("research_mode", "linear"), in.raw("loop_config", nullptr),
                      in.raw("iterations", json::Array{}));
}

}  // namespace

std::string ProjectState::stored_text(std::string_view project_id) {
  const fs::path target = existing_project_file(project_id);
  std::string text = files::read_file(target);
  // Only a project is handed out as one: whatever else a file of that name
  // holds (a link to another file, say) is refused as load() refuses it.
  (void)read_project(target, text);
  // The text as read, not rendered anew, so its layout and any unknown fields are kept.
  return text;
}

ProjectState ProjectState::load(std::string_view project_id) {
  const fs::path target = existing_project_file(project_id);
  return read_project(target, files::read_file(target));
}

std::optional<ProjectState> ProjectState::resume_last() {
  std::vector<IndexEntry> entries = list_all();
  if (entries.empty()) return std::nullopt;
  // The order of list_all decides which project is resumed. load may still throw, for example when
  // the file has gone since the listing.
  return load(entries.front().project_id);
}

fs::path ProjectState::save() {
  if (!is_usable_project_id(project_id))
    throw std::invalid_argument(
        i18n::fill(i18n::tr("Cannot save project {0}: not a usable project id ({1})"),
                   {json::quote(project_id), project_id_fault_text(project_id_fault(project_id))}));
  // Set before rendering so that the file carries it. It stays changed in memory even if the save
  // then throws.
  updated_at = utc_timestamp();
  fs::path target = project_file(project_id);
  // Rendered whole before the file is opened: a value that cannot be written
  // leaves the old file as it was.
  std::string text;
  // The file being replaced tells the size to expect, so that the text is not
  // copied as it grows.
  if (const auto previous = platform::env().file_size(target))
    text.reserve(static_cast<std::size_t>(*previous + *previous / 16 + 4096));
  // The reserve above leaves room for growth by a sixteenth and 4096 bytes: an old file of 160000
  // bytes reserves 174096.
  append_project_text(text, *this);
  // A file that is not UTF-8 could not be read back, and would take every
  // listing of projects down with it: nothing of the kind is written.
  if (!json::is_valid_utf8(text))
    throw json::Utf8Error(
        json::is_valid_utf8(project_id)
            ? i18n::fill(i18n::tr("Cannot save project {0}: {1} is not valid UTF-8; the file was left as it was"),
                         {project_id, first_value_not_utf8(*this)})
            : i18n::fill(i18n::tr("Cannot save the project: {0} is not valid UTF-8; the file was left as it was"),
                         {first_value_not_utf8(*this)}));
  // The file is replaced without a look at what it holds now, so of two states of one project
  // saved in turn the later wins.
  files::write_file_atomic(target, text);
  return target;
}

std::string ProjectState::task_status(std::string_view task_id) const {
  const std::string* status = tasks.find(task_id);
  // A task never set reads as "pending" but is not added, so it does not count in progress.
  return status ? *status : "pending";
}

void ProjectState::set_task(std::string_view task_id, std::string status) {
  tasks.set(task_id, std::move(status));
  updated_at = utc_timestamp();
}

double ProjectState::progress() const {
  // Avoids 0/0, which would give NaN for a project without tasks.
  if (tasks.empty()) return 0.0;
  std::size_t complete = 0;
  // Only "complete" counts: one such task among four gives 0.25, whatever the other three are at.
  for (const auto& [id, status] : tasks)
    if (status == "complete") ++complete;
  return static_cast<double>(complete) / static_cast<double>(tasks.size());
}

namespace {
json::Object text_map_to_dict(const TextMap& map) {
  json::Object out;
  out.reserve(map.size());
  for (const auto& [k, v] : map) out.append_unique(k, v);
  return out;
}
}  // namespace

json::Object ProjectState::to_dict() const {
  json::Object o;
  // Matches the 13 fields appended below. read_project looks them up under the same names, so a
  // renamed key has to change there too.
  o.reserve(13);
  o.append_unique("project_id", project_id);
  o.append_unique("discipline", discipline);
  o.append_unique("direction", direction);
  o.append_unique("title", title);
  o.append_unique("locale", locale);
  o.append_unique("phase", static_cast<long long>(phase));
  o.append_unique("tasks", text_map_to_dict(tasks));
  o.append_unique("artifacts", text_map_to_dict(artifacts));
  o.append_unique("created_at", created_at);
  o.append_unique("updated_at", updated_at);
  o.append_unique("research_mode", research_mode);
  o.append_unique("loop_config", loop_config);
  o.append_unique("iterations", iterations);
  return o;
}

}  // namespace kestrova::engine
