// Where a project stands apart from its content: archived (kept, but left
// out of the console's list unless asked for) or in the trash (moved out of
// the store, whole, until restored).
//
// Archiving writes <projects>/<id>/archived.json; unarchiving removes it. The
// project file is never touched, so every reader of the store (the Workbench
// page's select, the command line) lists an archived project as before.
//
// The trash is <data folder>/trash. Moving a project there takes its project
// file and its folder beside it (receipts, budget, loop settings, notes, the
// archive mark) under one entry name, "<id>~<moment>": trash/<entry>.json and
// trash/<entry>/. Restoring moves both back. Both moves hold the project's
// lock, so no change of the project is cut in two.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project_overview.h"

namespace kestrova::engine {

// A move to or from the trash that cannot be made now: the project is being
// changed (busy(): another change holds its lock; a move never waits for
// it), or its place is taken. The message says which.
class ShelfRefused : public std::runtime_error {
 public:
  explicit ShelfRefused(const std::string& what, bool busy = false) : std::runtime_error(what), busy_(busy) {}
  bool busy() const noexcept { return busy_; }

 private:
  bool busy_;
};

// <projects>/<project_id>/archived.json. Throws std::invalid_argument for an
// id that is not usable; creates nothing but the projects directory.
std::filesystem::path archive_mark_path(std::string_view project_id);

// Whether the project is archived: its mark exists. A failed check counts as
// not archived.
bool is_archived(std::string_view project_id);

// Archives (writes the mark, with the moment) or unarchives (removes it) the
// project. Throws ProjectNotFoundError when no project file exists for the id,
// and file-system failures as std::filesystem::filesystem_error.
void set_archived(std::string_view project_id, bool archived);

// <data folder>/trash, not created here.
std::filesystem::path trash_dir();

// Moves the project file and its folder into the trash and returns the
// entry's name. Throws ProjectNotFoundError when no project file exists,
// ShelfRefused when another change holds the project's lock, and file-system
// failures (the file is then where it was).
std::string move_to_trash(std::string_view project_id);

// A project in the trash.
struct TrashedProject {
  std::string entry;       // the entry's name: what restore_from_trash takes
  std::string project_id;  // the name its file had in the store
  std::string title;       // "" when the file cannot be read as a project
  std::string trashed_at;  // the moment of the move, as in the entry's name
};

// The projects in the trash, most recently trashed first. A file that cannot
// be read is listed without its title.
std::vector<TrashedProject> list_trash();

// Moves the entry's project file and folder back into the store and returns
// the project's id. Throws ShelfRefused when a project file or folder of that
// id exists in the store again or another change holds the lock of that id,
// std::invalid_argument when no such entry is in the trash, and file-system
// failures.
std::string restore_from_trash(std::string_view entry);

}  // namespace kestrova::engine
