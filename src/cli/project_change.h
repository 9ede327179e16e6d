// A change to one stored project: read, changed and saved under the
// project's lock, so that no front end's saved change is lost.
#pragma once

#include <filesystem>
#include <string_view>

#include "engine/project.h"
#include "engine/project_lock.h"

namespace kestrova::cli {

// Throws ProjectNotFoundError, as ProjectState::load does, when the id is
// unusable or no project file exists; creates nothing then (no lock file).
inline void require_project(std::string_view project_id) {
  if (!engine::is_usable_project_id(project_id) ||
      !std::filesystem::exists(engine::_projects_dir() / (std::string(project_id) + ".json")))
    (void)engine::ProjectState::load(project_id);
}

// Takes the project's lock, loads the project and calls change(project),
// which saves it; the lock is held until change returns.
template <class Change>
auto change_project(std::string_view project_id, Change&& change) {
  require_project(project_id);
  const engine::ProjectLock lock(project_id);
  engine::ProjectState project = engine::ProjectState::load(project_id);
  return change(project);
}

}  // namespace kestrova::cli
