#include "desktop/console/project_view.h"

#include <exception>

#include "research/project_change.h"

namespace kestrova::desktop::console {

void ProjectView::show(engine::ProjectOutline project, unsigned parts) {
  shown = std::move(project);
  refreshing = true;
  try {
    for (const auto& [shows, refresh] : refreshers)
      if ((shows & parts) != 0) refresh(shown);
  } catch (...) {
    refreshing = false;
    throw;
  }
  refreshing = false;
}

void ProjectView::show_head(engine::ProjectState head) {
  engine::ProjectOutline next = std::move(shown);
  if (!next.iterations_array) head.iterations = std::move(next.head.iterations);
  next.head = std::move(head);
  show(std::move(next), kHead);
}

void follow_measurements(const ViewPtr& view) {
  // Kept by the view among its refreshers, so it holds no share of it.
  view->on_show(kIterations | kMeasurements, [pv = view.get()](const engine::ProjectOutline& o) {
    pv->measurements_error.clear();
    try {
      pv->measurements = engine::load_measurements(o.head.project_id);
    } catch (const std::exception& e) {
      pv->measurements = {};
      pv->measurements_error = e.what();
    }
    // A project without measurements (most of them) holds no list per iteration.
    pv->measured.clear();
    if (!pv->measurements.entries.empty()) pv->measured = pv->measurements.by_iteration(o.iterations);
  });
}

bool apply_change(ProjectView& view, ui::Label& status,
                  const std::function<std::string(engine::ProjectState&)>& change) {
  std::optional<research::Changed<std::string>> changed;
  try {
    changed.emplace(research::change_project(view.project_id, change));
  } catch (const std::exception& e) {
    view.show(view.shown);
    status.set_text(std::string("❌ ") + e.what());
    return false;
  }
  view.show(engine::outline_of(changed->project));
  status.set_text(changed->result);
  return true;
}

bool apply_head_change(ProjectView& view, ui::Label& status,
                       const std::function<std::string(engine::ProjectState&)>& change) {
  std::optional<research::Changed<std::string>> changed;
  try {
    changed.emplace(research::change_head(view.project_id, change));
  } catch (const std::exception& e) {
    view.show(view.shown, kHead);
    status.set_text(std::string("❌ ") + e.what());
    return false;
  }
  view.show_head(std::move(changed->project));
  status.set_text(changed->result);
  return true;
}

bool apply_research(ProjectView& view, ui::Label& status, const std::function<std::string()>& change) {
  std::string done;
  std::optional<engine::ProjectOutline> saved;
  try {
    done = change();
    saved.emplace(engine::load_outline(view.project_id));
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
    view.show(engine::load_outline(view.project_id));
  } catch (const std::exception& e) {
    status.set_text(std::string("❌ ") + e.what());
  }
}

}  // namespace kestrova::desktop::console
