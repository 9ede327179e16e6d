/*
 * Keeps two kinds of state about a project outside its content: an archive mark in the project's
 * folder, and a trash that its file and folder are moved into and back from. A move takes the
 * project's lock, checks that source and target are as expected, renames the folder and then the
 * file, and undoes the first rename if the second throws. The trash has no index: the entry name
 * alone carries the id and the moment, so listing and restoring take both from it.
 */
#include "engine/project_shelf.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

#include "common/clock.h"
#include "common/files.h"
#include "common/json.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "engine/project_lock.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

constexpr char kEntrySeparator = '~';

// A check that fails throws rather than counting as absent. Otherwise a move could leave the
// project's folder behind or pick an entry name already in use.
bool there(const fs::path& path) {
  std::error_code ec;
  const bool found = platform::env().exists(path, false, ec);
  if (ec) throw fs::filesystem_error(i18n::tr("cannot look at"), path, ec);
  return found;
}

// "2026-12-15T00:15:00.125Z" as a name's part: "20261215T001500.125Z".
std::string compact(const std::string& moment) {
  std::string out;
  for (char c : moment)
    if (c != '-' && c != ':') out += c;
  return out;
}

// The entry name's moment as written: "2026-12-15T00:15:00.125Z"; "" for a
// name of another form.
std::string moment_of(std::string_view entry) {
  const std::size_t at = entry.rfind(kEntrySeparator);
  if (at == std::string_view::npos) return {};
  const std::string_view m = entry.substr(at + 1);
  if (m.size() != 20 || m[8] != 'T') return {};
  // For "20261215T001500.125Z" the pieces are 2026, 12, 15, then past the T at index 8, 00, 15 and
  // the rest, "00.125Z".
  return std::string(m.substr(0, 4)) + '-' + std::string(m.substr(4, 2)) + '-' + std::string(m.substr(6, 2)) + 'T' +
         std::string(m.substr(9, 2)) + ':' + std::string(m.substr(11, 2)) + ':' + std::string(m.substr(13));
}

std::string id_of_entry(std::string_view entry) {
  // Splits at the last separator, since the moment holds none: "a~b~20261215T001500.125Z" gives
  // "a~b". A name without a separator is the id as a whole.
  const std::size_t at = entry.rfind(kEntrySeparator);
  return std::string(at == std::string_view::npos ? entry : entry.substr(0, at));
}

void require_file(std::string_view project_id) {
  if (!ProjectState::exists(project_id))
    throw ProjectNotFoundError(i18n::fill(i18n::tr("Project not found: {0}"), {json::quote(project_id)}));
}

}  // namespace

// The mark lies inside the folder that the trash moves, so a project archived when trashed is
// archived again once restored.
fs::path archive_mark_path(std::string_view project_id) { return project_folder(project_id) / "archived.json"; }

bool is_archived(std::string_view project_id) {
  std::error_code ec;
  return platform::env().exists(archive_mark_path(project_id), false, ec) && !ec;
}

void set_archived(std::string_view project_id, bool archived) {
  require_file(project_id);
  const fs::path mark = archive_mark_path(project_id);
  if (!archived) {
    platform::env().remove_file(mark);
    return;
  }
  // A project can exist as a file alone, so its folder may still have to be made.
  platform::env().create_directories(mark.parent_path());
  platform::env().write_file_atomic(
      mark, json::dump(json::Object{{"archived_at", utc_timestamp()}}, json::Style::Indented) + "\n", std::nullopt);
}

fs::path trash_dir() { return files::data_dir() / "trash"; }

std::string move_to_trash(std::string_view project_id) {
  require_file(project_id);
  const std::optional<ProjectLock> lock = ProjectLock::try_lock(project_id);
  if (!lock)
    throw ShelfRefused(
        i18n::fill(i18n::tr("Project {0} is being changed; try again when it is done"), {json::quote(project_id)}),
        true);
  require_file(project_id);  // not taken away while the lock was awaited
  const fs::path trash = trash_dir();
  platform::env().create_directories(trash);
  const std::string moment = compact(utc_timestamp_ms(std::chrono::system_clock::now()));
  // Both names are tested because the file and the folder share the entry name, and either one may
  // already be taken.
  std::string entry = std::string(project_id) + kEntrySeparator + moment;
  while (there(trash / (entry + ".json")) || there(trash / entry)) entry += "0";  // same millisecond
  const fs::path file = _projects_dir() / (std::string(project_id) + ".json");
  const fs::path folder = project_folder(project_id);
  // The folder first: should the file's move fail, the folder comes back, and
  // the store holds the project as before.
  const bool has_folder = there(folder);
  if (has_folder) platform::env().rename(folder, trash / entry);
  try {
    platform::env().rename(file, trash / (entry + ".json"));
  } catch (...) {
    if (has_folder) platform::env().rename(trash / entry, folder);
    throw;
  }
  return entry;
}

std::vector<TrashedProject> list_trash() {
  const fs::path trash = trash_dir();
  std::vector<TrashedProject> out;
  for (const platform::FileStamp& f : platform::env().stat_files(trash, ".json")) {
    TrashedProject t;
    // Drops the five characters of ".json", which leaves the name that restore_from_trash takes.
    t.entry = f.name.substr(0, f.name.size() - 5);
    t.project_id = id_of_entry(t.entry);
    t.trashed_at = moment_of(t.entry);
    try {
      const json::Value v = json::parse(platform::env().read_file(trash / f.name));
      if (const json::Value* title = v.as_object().find("title"); title && title->is_string())
        t.title = title->as_string();
    } catch (const std::exception&) {
      // Listed by its entry's name alone.
    }
    out.push_back(std::move(t));
  }
  // The moments have a fixed width with the year first, so comparing them as text orders them by
  // time. An empty moment sorts last.
  std::stable_sort(out.begin(), out.end(),
                   [](const TrashedProject& a, const TrashedProject& b) { return a.trashed_at > b.trashed_at; });
  return out;
}

std::string restore_from_trash(std::string_view entry) {
  const fs::path trash = trash_dir();
  // The name becomes part of a path, so a slash or a dot name is refused before the disk is looked
  // at.
  if (entry.empty() || entry.find('/') != std::string_view::npos || entry == "." || entry == ".." ||
      !there(trash / (std::string(entry) + ".json")))
    throw std::invalid_argument(i18n::fill(i18n::tr("No project {0} in the trash"), {json::quote(entry)}));
  // Back under the name it had in the store.
  std::string project_id = id_of_entry(entry);
  if (!is_usable_project_id(project_id))
    throw std::invalid_argument(i18n::fill(i18n::tr("Project id {0} cannot name a file"), {json::quote(project_id)}));
  const std::optional<ProjectLock> lock = ProjectLock::try_lock(project_id);
  if (!lock)
    throw ShelfRefused(
        i18n::fill(i18n::tr("Project {0} is being changed; try again when it is done"), {json::quote(project_id)}),
        true);
  const fs::path file = _projects_dir() / (project_id + ".json");
  const fs::path folder = project_folder(project_id);
  // Looked at under the lock, so another holder of it cannot fill the place between this check and
  // the moves. busy() stays false, as trying again later does not by itself free the place.
  if (there(file) || there(folder))
    throw ShelfRefused(
        i18n::fill(i18n::tr("A project {0} is in the store again; it stays in the trash"), {json::quote(project_id)}));
  const bool has_folder = there(trash / entry);
  // The file goes last because it is what makes the entry listed and restorable; until it moves,
  // the entry can still be found.
  if (has_folder) platform::env().rename(trash / entry, folder);
  try {
    platform::env().rename(trash / (std::string(entry) + ".json"), file);
  } catch (...) {
    if (has_folder) platform::env().rename(folder, trash / entry);
    throw;
  }
  return project_id;
}

}  // namespace kestrova::engine
