/*
 * Shows a project in all sections of a visit and gives changes one course: make the change, show
 * the result, then write the status. apply_change gets the project back from change_project, while
 * apply_research loads it once its change has run. The status is written last because a refresher
 * may write to the same label.
 */
#include "desktop/console/project_view.h"

#include <exception>

#include "research/project_change.h"

namespace kestrova::desktop::console {

void ProjectView::show(engine::ProjectState project) {
  shown = std::move(project);
  refreshing = true;
  try {
    for (const auto& refresh : refreshers) refresh(shown);
  } catch (...) {
    // Reset here too, or later choices by the user would pass for a refresher's.
    refreshing = false;
    throw;
  }
  refreshing = false;
}

bool apply_change(ProjectView& view, ui::Label& status,
                  const std::function<std::string(engine::ProjectState&)>& change) {
  std::optional<research::Changed<std::string>> changed;
  try {
    changed.emplace(research::change_project(view.project_id, change));
  } catch (const std::exception& e) {
    // show() takes its argument by value, so shown is copied before it is assigned.
    view.show(view.shown);
    status.set_text(std::string("❌ ") + e.what());
    return false;
  }
  view.show(std::move(changed->project));
  status.set_text(changed->result);
  return true;
}

bool apply_research(ProjectView& view, ui::Label& status, const std::function<std::string()>& change) {
  std::string done;
  std::optional<engine::ProjectState> saved;
  try {
    done = change();
    saved.emplace(engine::ProjectState::load(view.project_id));
  } catch (const std::exception& e) {
    view.show(view.shown);
    status.set_text(std::string("❌ ") + e.what());
    return false;
  }
  view.show(std::move(*saved));
  status.set_text(done);
  return true;
}

void reload(ProjectView& view, ui::Label& status) {
  try {
    view.show(engine::ProjectState::load(view.project_id));
  } catch (const std::exception& e) {
    status.set_text(std::string("❌ ") + e.what());
  }
}

}  // namespace kestrova::desktop::console
