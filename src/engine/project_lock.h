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
// one process, unless a ProjectLockScope lends one to its thread (below).
//
// Nobody waits for a lock without limit: another program may hold it for
// long (a command stopped in a terminal, a long micro-loop), and a change
// that waits for it gives up after the process's bound (lock_wait(), 30 s
// unless the program sets another) with ProjectBusy, nothing changed. A lock
// taken on one thread may be handed to another and released there.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kestrova::engine {

// The longest a change waits for a project's lock unless the program sets
// another bound.
inline constexpr std::chrono::milliseconds kDefaultLockWait{30'000};

// Someone else held the project's lock for the whole of the wait; nothing was
// changed. The message names the project and the wait.
class ProjectBusy : public std::runtime_error {
 public:
  ProjectBusy(std::string_view project_id, std::chrono::milliseconds waited);
  const std::string& project_id() const noexcept { return project_id_; }
  std::chrono::milliseconds waited() const noexcept { return waited_; }

 private:
  std::string project_id_;
  std::chrono::milliseconds waited_;
};

// How a ProjectLock waits for a lock someone else holds, the same for every
// thread of the process.
struct LockWait {
  std::chrono::milliseconds bound = kDefaultLockWait;
  // Told once per wait, on the waiting thread, when the lock is found held
  // and the wait begins (the command line says so on standard error). May be
  // empty; must not take a project's lock.
  std::function<void(std::string_view project_id, std::chrono::milliseconds bound)> waiting;
};

// The process's lock wait.
LockWait lock_wait();
// Replaces the process's lock wait and returns the one it replaces (a
// negative bound counts as none). Safe from any thread; a wait under way
// keeps the bound it started with.
LockWait set_lock_wait(LockWait wait);

// Seconds as the messages about waiting give them: "30", "0.25".
std::string wait_seconds_text(std::chrono::milliseconds wait);

class ProjectLock {
 public:
  // Takes the lock, waiting while someone else holds it, for at most
  // lock_wait().bound (telling lock_wait().waiting when it has to wait).
  // Throws ProjectBusy when the wait ends without the lock,
  // std::invalid_argument for an id the store refuses (nothing created), and
  // std::filesystem::filesystem_error when the lock file cannot be created or
  // locked (naming the lock file).
  explicit ProjectLock(std::string_view project_id);

  // Takes the lock when nobody holds it; no value when someone else does.
  // Throws as the constructor does, but for ProjectBusy.
  static std::optional<ProjectLock> try_lock(std::string_view project_id);

  // Takes the lock, waiting while someone else holds it, for at most bound
  // or until stop is requested; no value then. Tells nobody that it waits.
  // Throws as try_lock.
  static std::optional<ProjectLock> wait_for(std::string_view project_id, std::chrono::milliseconds bound,
                                             const std::stop_token& stop = {});

  // Releases the lock (unless it is shared from a ProjectLockScope).
  ~ProjectLock() = default;

  ProjectLock(ProjectLock&& other) noexcept = default;
  ProjectLock& operator=(ProjectLock&&) = delete;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  const std::string& project_id() const { return project_id_; }

  // <projects>/<project_id>.json.lock. Creates nothing but the projects directory.
  static std::filesystem::path path_for(std::string_view project_id);

 private:
  ProjectLock(std::string project_id, std::unique_ptr<platform::FileLock> held)
      : project_id_(std::move(project_id)), held_(std::move(held)) {}
  std::string project_id_;
  std::unique_ptr<platform::FileLock> held_;  // null when shared from a scope of this thread
};

// Lends a held lock to the thread that makes the scope: while the scope
// lives, every ProjectLock of that project taken on this thread (through the
// constructor, try_lock or wait_for) shares it, taking, waiting for and
// releasing nothing. So a change of several locked steps runs whole under a
// lock taken beforehand, on this thread or on another that handed it over.
// The scope releases the lock when it ends. Scopes nest; other threads are
// excluded as before. Use on the thread that makes it.
class ProjectLockScope {
 public:
  explicit ProjectLockScope(ProjectLock lock);
  ~ProjectLockScope();
  ProjectLockScope(const ProjectLockScope&) = delete;
  ProjectLockScope& operator=(const ProjectLockScope&) = delete;

  // Whether a scope of this thread holds the project's lock.
  static bool held_here(std::string_view project_id);

 private:
  ProjectLock lock_;
};

}  // namespace kestrova::engine
