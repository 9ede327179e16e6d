#include "engine/project_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/json_write.h"
#include "engine/project.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

int open_lock_file(std::string_view project_id) {
  if (!is_usable_project_id(project_id))
    throw std::invalid_argument("Cannot lock project " + json::quote(project_id) + ": not a usable project id");
  const fs::path path = ProjectLock::path_for(project_id);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    throw fs::filesystem_error("Cannot open project lock", path, std::error_code(errno, std::generic_category()));
  return fd;
}

// flock with the given operation; false when LOCK_NB found the lock taken.
bool lock(int fd, int operation, std::string_view project_id) {
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    if (err == EWOULDBLOCK && (operation & LOCK_NB)) return false;
    ::close(fd);
    throw fs::filesystem_error("Cannot lock project", ProjectLock::path_for(project_id),
                               std::error_code(err, std::generic_category()));
  }
  return true;
}

}  // namespace

fs::path ProjectLock::path_for(std::string_view project_id) {
  return _projects_dir() / (std::string(project_id) + ".json.lock");
}

ProjectLock::ProjectLock(std::string_view project_id) : fd_(open_lock_file(project_id)) {
  lock(fd_, LOCK_EX, project_id);
}

std::optional<ProjectLock> ProjectLock::try_lock(std::string_view project_id) {
  const int fd = open_lock_file(project_id);
  if (!lock(fd, LOCK_EX | LOCK_NB, project_id)) {
    ::close(fd);
    return std::nullopt;
  }
  return ProjectLock(fd);
}

ProjectLock::ProjectLock(ProjectLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ProjectLock::~ProjectLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrova::engine
