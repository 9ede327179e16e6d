/*
 * Carries a project's data to the page's sections, and the page's changes to the store. show()
 * puts an outline into shown and runs, in the order registered, the refreshers whose parts overlap
 * those given. The three apply_ functions go through under_lock, which works in two steps: make()
 * does the change and may throw, and the closure it returns then updates the page. Refreshers that
 * read measurements must be registered after follow_measurements, or they would see the earlier
 * ones.
 */
#include "desktop/console/project_view.h"

#include <exception>
#include <memory>
#include <utility>

#include "desktop/shared/project_lock_wait.h"
#include "research/project_change.h"

namespace kestrova::desktop::console {

void ProjectView::show(engine::ProjectOutline project, unsigned parts) {
  shown = std::move(project);
  refreshing = true;
  try {
    for (const auto& [shows, refresh] : refreshers)
      if ((shows & parts) != 0) refresh(shown);
  } catch (...) {
    // Cleared on this path too: left true, it would make later changes by the user look like a
    // refresher's.
    refreshing = false;
    throw;
  }
  refreshing = false;
}

void ProjectView::show_head(engine::ProjectState head) {
  engine::ProjectOutline next = std::move(shown);
  // Without an iterations array, what the page holds of the iterations sits in the head, so it is
  // carried over before the new head replaces the old one.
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
    // measured holds bare pointers, so it is cleared above whenever measurements is replaced,
    // after a failed read too.
    if (!pv->measurements.entries.empty()) pv->measured = pv->measurements.by_iteration(o.iterations);
  });
}

namespace {

// What a change shows once it is made.
using Shown = std::function<void()>;

// Runs make() under the project's lock, then what it gives back; on its
// failure the page shows again what it showed before (the parts given) and
// status says why.
void under_lock(ProjectView& view, ui::Label& status, unsigned parts, std::function<Shown()> make, ChangeEnded ended) {
  ProjectView* v = &view;
  // Both callbacks need ended and the first takes it by move, so the second gets its own copy.
  ChangeEnded refused_ended = ended;
  with_project_lock(
      view.page, status, view.project_id,
      [v, &status, parts, make = std::move(make), ended = std::move(ended)] {
        Shown show;
        try {
          show = make();
        } catch (const std::exception& e) {
          // show() takes its outline by value, so passing shown copies it before shown is
          // assigned.
          v->show(v->shown, parts);
          status.set_text(std::string("❌ ") + e.what());
          if (ended) ended(false);
          return;
        }
        // Outside the try: the change is made by now, so a throwing refresher is not reported as a
        // failed change.
        show();
        if (ended) ended(true);
      },
      [v, parts, ended = std::move(refused_ended)] {
        v->show(v->shown, parts);
        if (ended) ended(false);
      });
}

}  // namespace

void apply_change(ProjectView& view, ui::Label& status, ProjectChange change, ChangeEnded ended) {
  ProjectView* v = &view;
  under_lock(
      view, status, kAll,
      [v, &status, change = std::move(change)]() -> Shown {
        // Held by shared pointer, so that copying the returned std::function does not copy the
        // project.
        auto changed =
            std::make_shared<research::Changed<std::string>>(research::change_project(v->project_id, change));
        return [v, &status, changed] {
          v->show(engine::outline_of(changed->project));
          status.set_text(changed->result);
        };
      },
      std::move(ended));
}

void apply_head_change(ProjectView& view, ui::Label& status, ProjectChange change, ChangeEnded ended) {
  ProjectView* v = &view;
  under_lock(
      view, status, kHead,
      [v, &status, change = std::move(change)]() -> Shown {
        auto changed = std::make_shared<research::Changed<std::string>>(research::change_head(v->project_id, change));
        return [v, &status, changed] {
          v->show_head(std::move(changed->project));
          status.set_text(changed->result);
        };
      },
      std::move(ended));
}

void apply_research(ProjectView& view, ui::Label& status, std::function<std::string()> change, ChangeEnded ended) {
  ProjectView* v = &view;
  under_lock(
      view, status, kAll,
      [v, &status, change = std::move(change)]() -> Shown {
        std::string done = change();
        // Read after change() has returned, so the page shows what was saved.
        auto saved = std::make_shared<engine::ProjectOutline>(engine::load_outline(v->project_id));
        return [v, &status, saved, done = std::move(done)] {
          v->show(std::move(*saved));
          status.set_text(done);
        };
      },
      std::move(ended));
}

void reload(ProjectView& view, ui::Label& status) {
  try {
    view.show(engine::load_outline(view.project_id));
  } catch (const std::exception& e) {
    status.set_text(std::string("❌ ") + e.what());
  }
}

}  // namespace kestrova::desktop::console
