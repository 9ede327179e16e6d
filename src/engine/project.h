// A research project and the store of project files.
//
// Each project lives in ~/.kestrova-science/projects/<project_id>.json, an
// indented JSON object of thirteen keys. A ProjectState is created or loaded
// for one action, changed in memory, saved whole and dropped; only save()
// writes the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engine/text_map.h"

namespace kestrova::engine {

// load() found no file for the id, or the id cannot name a file.
class ProjectNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A project file's content is JSON but not a project: its top level is not an
// object, a required key is missing, or a key holds a value of the wrong type.
// The message names the file and the key.
class ProjectFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why a project id cannot name the project's file and directory (and so
// neither an address of the pages nor a line of a listing), or None.
enum class ProjectIdFault {
  None,
  Empty,
  Slash,    // it holds "/"
  Dots,     // it is "." or ".."
  Control,  // it holds a control character (C0, DEL or C1): a line break, a tab, NUL, ...
};
ProjectIdFault project_id_fault(std::string_view project_id);

// The fault in words, as the store's failures give it, in the interface
// language: "it is empty", "it holds a control character", ...; "" for None.
std::string project_id_fault_text(ProjectIdFault fault);

// Whether a project id can name the project's file and directory: it is not
// empty, holds no "/" and no control character, and is neither "." nor "..".
bool is_usable_project_id(std::string_view project_id);

// The projects directory, created with its missing parents on every call.
std::filesystem::path _projects_dir();

// <projects>/<project_id>: the folder of the project's own files beside its
// project file (micro-loop logs, calls log, budget). Creates nothing but the
// projects directory. Throws std::invalid_argument for an id that is not
// usable.
std::filesystem::path project_folder(std::string_view project_id);

// <projects>/<project_id>/calls.jsonl: the receipts of the project's model
// calls, one line each. Creates nothing but the projects directory; throws as
// project_folder does.
std::filesystem::path calls_log_path(std::string_view project_id);

// <projects>/<project_id>/budget.json: the project's budget for model calls.
// Creates nothing but the projects directory; throws as project_folder does.
std::filesystem::path budget_path(std::string_view project_id);

// <projects>/<project_id>/loop.json: the project's loop settings beside the
// loop configuration (evaluable convergence criteria, the research memory's
// size) and the notes of its iterations. Creates nothing but the projects
// directory; throws as project_folder does.
std::filesystem::path loop_settings_path(std::string_view project_id);

// <projects>/<project_id>/comparisons.json: the project's comparisons of
// several models' answers to one question, with the researcher's choices and
// ratings of them. Creates nothing but the projects directory; throws as
// project_folder does.
std::filesystem::path comparisons_path(std::string_view project_id);

// What names a project and its research: the members that the research
// prompt is built from.
struct ProjectSummary {
  std::string project_id;
  std::string discipline;
  std::string direction;
  std::string title;
  friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

// The five-field summary of one project file that list_all() reports.
struct IndexEntry {
  std::string project_id;
  std::string title;
  std::string discipline;
  std::int64_t phase = 0;
  std::string updated_at;

  // The entry as a JSON object with its five keys in field order.
  json::Object to_dict() const;

  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

class ProjectState {
 public:
  std::string project_id;
  std::string discipline;
  std::string direction;
  std::string title;
  std::string locale = "en";
  std::int64_t phase = 0;
  TextMap tasks;      // task id -> status
  TextMap artifacts;  // artifact name -> text (a file path in practice)
  std::string created_at;
  std::string updated_at;
  std::string research_mode = "linear";
  // The loop configuration object, or null. Held and written back as read.
  json::Value loop_config;
  // The iteration objects, oldest first. Held and written back as read, so a
  // hand-edited file may hold a non-array here; the loop engine refuses that.
  json::Value iterations = json::Array{};

  // Takes one timestamp and puts it into created_at and updated_at where
  // they are empty.
  ProjectState(std::string project_id, std::string discipline, std::string direction, std::string title,
               std::string locale = "en", std::int64_t phase = 0, TextMap tasks = {}, TextMap artifacts = {},
               std::string created_at = "", std::string updated_at = "", std::string research_mode = "linear",
               json::Value loop_config = nullptr, json::Value iterations = json::Array{});

  ProjectState(const ProjectState&) = default;
  ProjectState(ProjectState&&) noexcept = default;
  ProjectState& operator=(const ProjectState&) = default;
  ProjectState& operator=(ProjectState&&) noexcept = default;
  // Dropping a project of many iterations hands the memory its values held
  // back to the system, so that the process shrinks again after a large one.
  ~ProjectState();

  // A new project with a fresh "proj-" id of 12 random lowercase hex digits
  // and every other field at its default. Writes nothing.
  static ProjectState create(std::string discipline, std::string direction, std::string title,
                             std::string locale = "en");

  // Reads <projects>/<project_id>.json. Throws ProjectNotFoundError when no
  // file exists (a symbolic link that leads nowhere included) or the id is
  // not usable (nothing is read then); Utf8Error / ParseError for text that is
  // not UTF-8 / JSON; ProjectFileError for a non-object, a missing required
  // key or a wrongly typed value; file-system failures as
  // std::filesystem::filesystem_error, among them anything there that is not
  // a regular file (a directory, FIFO, socket or device), which is refused
  // without being waited on.
  static ProjectState load(std::string_view project_id);

  // Whether load() would find a file for the id: the id is usable and
  // <projects>/<project_id>.json exists (a link is followed). Reads nothing
  // and creates nothing beyond the projects directory; a failed check throws
  // std::filesystem::filesystem_error naming the file.
  static bool exists(std::string_view project_id);

  // The project file's bytes as stored, once load() would accept them: throws
  // what load() throws for the file (ProjectNotFoundError, ProjectFileError,
  // json::ParseError, ...), so that no other file is handed out as a project.
  static std::string stored_text(std::string_view project_id);

  // Summaries of every "*.json" regular file in the projects directory
  // (symbolic links to one included), newest modification time first. Passes
  // over, without opening or waiting on it, an entry that is no regular file:
  // a directory, FIFO, socket or device, or a link that leads nowhere. Skips a
  // file that is not JSON, lacks "project_id", "title" or "discipline", or
  // holds a summary value of another type than the store writes; any other
  // failure ends the listing and propagates (an unreadable file, one that
  // vanished while listing, invalid UTF-8, a non-object top level). An
  // unlistable directory gives no entries.
  static std::vector<IndexEntry> list_all();

  // The summary members of the project's file, read through it once in
  // pieces of a fixed size without building its values, so that reading a
  // project of many iterations costs little more than reading its bytes.
  // A member given twice counts with its last value, as for load(). Throws
  // ProjectNotFoundError as load() does; when the file's top level is not an
  // object holding the four members as texts, throws what load() throws for
  // the file (ProjectFileError, json::ParseError, ...).
  static ProjectSummary read_summary(std::string_view project_id);

  // load() of the first project that list_all() reports, or no value.
  static std::optional<ProjectState> resume_last();

  // Moves updated_at and replaces the project file atomically; returns its
  // path. A project file that is a symbolic link is written through and stays
  // a link (files::write_file_atomic). An unusable project_id throws
  // std::invalid_argument before anything changes. With updated_at already
  // moved, json::DepthError when loop_config or iterations nest deeper than
  // load could read back, json::Utf8Error naming the first value that is not
  // valid UTF-8 (in both cases the file is left as it was), and file-system
  // failures propagate, naming the project file.
  std::filesystem::path save();

  // The task's status, "pending" when the task has none. Changes nothing.
  std::string task_status(std::string_view task_id) const;

  // Stores the status (a new task goes last) and moves updated_at. Saves nothing.
  void set_task(std::string_view task_id, std::string status);

  // Share of tasks whose status is exactly "complete"; 0.0 without tasks.
  double progress() const;

  // The thirteen keys of the project file, in file order.
  json::Object to_dict() const;

  friend bool operator==(const ProjectState&, const ProjectState&) = default;
};

}  // namespace kestrova::engine
