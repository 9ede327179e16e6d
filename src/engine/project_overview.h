// An overview of every project for a front end's project list: the index
// entry's fields and a few more, read in one pass over the project files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/project.h"

namespace kestrova::engine {

struct ProjectOverview {
  std::string project_id;
  std::string title;
  std::string discipline;
  std::string direction;  // "" when the file holds no text there
  std::int64_t phase = 0;
  std::size_t task_count = 0;      // entries of "tasks"
  std::size_t complete_count = 0;  // of them, exactly "complete"
  std::size_t iteration_count = 0;
  std::string research_mode;  // "" when the file holds no text there
  std::string updated_at;
  std::string created_at;  // "" when the file holds no text there

  // Share of complete tasks, as ProjectState::progress gives it.
  double progress() const {
    return task_count == 0 ? 0.0 : static_cast<double>(complete_count) / static_cast<double>(task_count);
  }
};

// A project file that could not be read into the overview, and why; or one
// that reads, but holds an id that cannot name a project (no page, address
// or command could open it), which id_fault says.
struct UnreadableProject {
  UnreadableProject(std::string file_, std::string message_) : file(std::move(file_)), message(std::move(message_)) {}

  std::string file;  // the file's name within the projects directory
  std::string message;
  ProjectIdFault id_fault = ProjectIdFault::None;
  std::string project_id;  // the id the file holds, when id_fault is not None
};

// The UnreadableProject of a file holding an id that cannot name a project.
UnreadableProject unusable_project(std::string_view file, std::string_view project_id);

// One project file's overview as the listing reads it: the texts point into
// the parsed file and are valid only during the call that receives them.
struct OverviewView {
  std::string_view file;  // the file's name within the projects directory
  std::string_view project_id;
  std::string_view title;
  std::string_view discipline;
  std::string_view direction;
  std::int64_t phase = 0;
  std::size_t task_count = 0;
  std::size_t complete_count = 0;
  std::size_t iteration_count = 0;
  std::string_view research_mode;
  std::string_view updated_at;
  std::string_view created_at;

  double progress() const {
    return task_count == 0 ? 0.0 : static_cast<double>(complete_count) / static_cast<double>(task_count);
  }
};

struct ProjectOverviews {
  std::vector<ProjectOverview> projects;  // newest modification time first
  std::vector<UnreadableProject> unreadable;
};

// Reads every project file once, in list_all's order, and passes over the
// JSON objects that list_all skips (a missing or wrongly typed "project_id",
// "title", "discipline", "phase" or "updated_at"). A file that would make
// list_all fail (unreadable, not UTF-8, not an object), one whose text is
// not JSON (cut short, say), and one holding an id that cannot name a project
// (is_usable_project_id) goes into `unreadable` with its failure instead,
// and the listing goes on. An unlistable directory gives
// nothing; a directory that cannot be created or listed otherwise throws
// std::filesystem::filesystem_error.
ProjectOverviews list_overviews();

// The same listing for a caller that keeps only what it makes of each
// project: calls each(view) once per listed project file, in the directory's
// order, and returns the numbers of those calls (counting from 0) newest
// first. Files that cannot be read go into unreadable.
std::vector<std::size_t> scan_overviews(const std::function<void(const OverviewView&)>& each,
                                        std::vector<UnreadableProject>& unreadable);

// One file of the projects directory (file_name as the directory lists it),
// read as scan_overviews reads each: calls each(view) and returns true when
// it lists, puts it into unreadable when it cannot be read (a file that is no
// longer there included), and returns false otherwise.
bool read_overview(std::string_view file_name, const std::function<void(const OverviewView&)>& each,
                   std::vector<UnreadableProject>& unreadable);

// ProjectState::list_all's entries, read as fast, but a file that would end
// that listing, one whose text is not JSON, and one holding an id that cannot
// name a project, goes into unreadable with its failure, and the listing goes
// on.
std::vector<IndexEntry> list_index(std::vector<UnreadableProject>& unreadable);

}  // namespace kestrova::engine
