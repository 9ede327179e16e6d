// A change to one stored project, made the one way every front end makes it:
// the Workbench page, the research console and the command line alike.
//
// The change runs on the project read again from its file while the
// project's lock is held (engine/project_lock.h), from the read to the save,
// so no front end, visit or process loses what another one saved, and every
// save is whole and atomic.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/project.h"
#include "engine/project_append.h"
#include "engine/project_lock.h"

namespace kestrova::research {

// Throws engine::ProjectNotFoundError, as ProjectState::load does, when the id
// is unusable or no project file exists. Creates nothing (no lock file).
void require_project(std::string_view project_id);

// What change_project returns: the project as the change left it (and so as
// saved), and what the change returned.
template <class Result>
struct Changed {
  engine::ProjectState project;
  Result result;
};

template <>
struct Changed<void> {
  engine::ProjectState project;
};

// Requires the project (above), takes its lock, loads it and calls
// change(project). The change makes its change with the engine's operations,
// which save as they change, or ends with project.save(); change_project
// itself writes nothing. Whatever loading or the change throws propagates,
// with the lock released and, when the change threw before saving, the file
// as it was. A lock that someone else keeps for longer than the process's
// wait throws engine::ProjectBusy, nothing read or written. A thread that
// was lent the lock (engine::ProjectLockScope: a page's UI thread, once the
// lock was awaited elsewhere) takes it at once.
template <class Change>
auto change_project(std::string_view project_id, Change&& change) {
  using Result = std::invoke_result_t<Change&, engine::ProjectState&>;
  require_project(project_id);
  const engine::ProjectLock lock(project_id);
  engine::ProjectState project = engine::ProjectState::load(project_id);
  if constexpr (std::is_void_v<Result>) {
    change(project);
    return Changed<void>{std::move(project)};
  } else {
    Result result = change(project);
    return Changed<Result>{std::move(project), std::move(result)};
  }
}

// A change to the members before the iterations (tasks, phase, title, ...),
// made as change_project makes it, but without reading or rendering the
// iterations when the file is in the store's own form
// (engine::StoredHead): change(head) changes head, which holds every member
// but the iterations, and must not save it; change_head saves it with the
// iterations as they stood. A file in another form is loaded whole, changed
// and saved. Either way the project comes back without its iterations (an
// empty array), with what the change returned. Throws as change_project.
template <class Change>
auto change_head(std::string_view project_id, Change&& change) {
  using Result = std::invoke_result_t<Change&, engine::ProjectState&>;
  static_assert(!std::is_void_v<Result>, "the change returns what the page says of it");
  require_project(project_id);
  const engine::ProjectLock lock(project_id);
  if (std::optional<engine::StoredHead> stored = engine::StoredHead::open(project_id)) {
    Result result = change(stored->head());
    stored->save();
    return Changed<Result>{std::move(stored->head()), std::move(result)};
  }
  engine::ProjectState project = engine::ProjectState::load(project_id);
  Result result = change(project);
  project.save();
  project.iterations = json::Array{};
  return Changed<Result>{std::move(project), std::move(result)};
}

}  // namespace kestrova::research
