/*
 * Takes the Env's file lock for a project id, waiting for it or giving up at once, with both ways
 * going through one helper.
 */
#include "engine/project_lock.h"

#include <stdexcept>
#include <string>

#include "common/json_write.h"
#include "engine/project.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

// The id is checked first because path_for puts it into a file name unchecked. With wait false, a
// null result means the lock is held elsewhere.
std::unique_ptr<platform::FileLock> lock(std::string_view project_id, bool wait) {
  if (!is_usable_project_id(project_id))
    throw std::invalid_argument("Cannot lock project " + json::quote(project_id) + ": not a usable project id");
  return platform::env().lock_file(ProjectLock::path_for(project_id), wait);
}

}  // namespace

fs::path ProjectLock::path_for(std::string_view project_id) {
  return _projects_dir() / (std::string(project_id) + ".json.lock");
}

ProjectLock::ProjectLock(std::string_view project_id) : held_(lock(project_id, true)) {}

std::optional<ProjectLock> ProjectLock::try_lock(std::string_view project_id) {
  std::unique_ptr<platform::FileLock> held = lock(project_id, false);
  if (!held) return std::nullopt;
  return ProjectLock(std::move(held));
}

}  // namespace kestrova::engine
