// The researcher's own notes on a project: one on the project, one per
// iteration, one per workflow task, kept in <projects>/<id>/notes.json beside
// the project file, never in it:
//
//   {"project": "...", "iterations": {"3": "..."}, "tasks": {"<task id>": "..."}}
//
// An iteration's note is keyed by its number (its position, counting from 1),
// as its page's address names it. An empty note is no note.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kestrova::engine {

struct ProjectNotes {
  std::string project;
  std::map<std::string, std::string> iterations;  // iteration number -> note
  std::map<std::string, std::string> tasks;       // task id -> note
};

enum class NoteOf { Project, Iteration, Task };

// <projects>/<project_id>/notes.json. Throws std::invalid_argument for an id
// that is not usable; creates nothing but the projects directory.
std::filesystem::path notes_path(std::string_view project_id);

// The project's notes; none when the file is absent. Throws
// std::runtime_error naming the file when it is not such an object (a member
// of another type included), and file-system failures.
ProjectNotes read_notes(std::string_view project_id);

// Sets one note (key: the iteration's number or the task's id; ignored for
// the project's note) and saves the file atomically under the project's lock;
// text that is empty after trimming removes the note. Throws
// ProjectNotFoundError when no project file exists, and what read_notes
// throws (the file is then left as it was).
void write_note(std::string_view project_id, NoteOf of, std::string_view key, std::string_view text);

// Removes every iteration's note, keeping the project's and the tasks': for a
// loop started afresh, whose new iterations take the numbers of the dropped
// ones. The caller holds the project's lock. Writes nothing when there is no
// iteration note; throws what read_notes throws (the file left as it was).
void forget_iteration_notes(std::string_view project_id);

}  // namespace kestrova::engine
