// An advisory lock on one project, held by every change that reads a project,
// changes it and saves it, so that front ends working on one project at the
// same time (the window, the browser page, the command line) never lose a
// saved change.
//
// The lock is the Env's file lock on <projects>/<project_id>.json.lock, a file
// created on demand and never deleted. Its name does not end in ".json", so the store
// never takes it for a project file. The kernel drops the lock with the last
// descriptor of its holder, so a process that dies leaves no lock behind.
// Locks taken through two ProjectLock objects exclude each other, also within
// one process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/env.h"

namespace kestrova::engine {

class ProjectLock {
 public:
  // Blocks until the lock on the project is held. Throws std::invalid_argument
  // for an id the store refuses (nothing created), and
  // std::filesystem::filesystem_error when the lock file cannot be created or
  // locked (naming the lock file).
  explicit ProjectLock(std::string_view project_id);

  // Takes the lock when nobody holds it; no value when someone else does.
  // Throws as the constructor does.
  static std::optional<ProjectLock> try_lock(std::string_view project_id);

  // Releases the lock.
  ~ProjectLock() = default;

  ProjectLock(ProjectLock&& other) noexcept = default;
  ProjectLock& operator=(ProjectLock&&) = delete;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  // <projects>/<project_id>.json.lock. Creates nothing but the projects directory.
  static std::filesystem::path path_for(std::string_view project_id);

 private:
  explicit ProjectLock(std::unique_ptr<platform::FileLock> held) : held_(std::move(held)) {}
  std::unique_ptr<platform::FileLock> held_;
};

}  // namespace kestrova::engine
