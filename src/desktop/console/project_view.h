// One visit of a project page: the project as the page shows it, and the
// sections that show it.
//
// The page holds the project's outline (engine/project_outline.h): every
// member but the iterations, and a short row per iteration; whole iterations
// are read only where one is shown. Each section registers a refresher that
// brings its widgets up to date with the outline, with the parts of the
// project it shows; show() runs those of the parts a change touched, and a
// widget that comes out as it was is not sent again, so the cost of a change
// follows what it touched, not the size of the project. A change reads the
// project again under its lock, lets the engine change and save it, and then
// shows what was saved; a change that fails leaves the page as it was and
// says why.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/measurements.h"
#include "engine/project.h"
#include "engine/project_outline.h"
#include "i18n/catalogue.h"
#include "model/chat.h"
#include "ui/page.h"

namespace kestrova::desktop::console {

// The parts of a project that a change touches and a section shows.
enum Part : unsigned {
  kHead = 1,          // the members before the iterations (tasks, phase, loop configuration, ...)
  kIterations = 2,    // the iterations
  kCalls = 4,         // the receipts of model calls and the budget
  kMeasurements = 8,  // the measured results of the iterations (engine/measurements.h)
  kAll = 15,
};

using Refresher = std::function<void(const engine::ProjectOutline&)>;

struct ProjectView {
  ui::Page& page;
  std::string project_id;
  engine::ProjectOutline shown;  // what the page shows now
  std::vector<std::pair<unsigned, Refresher>> refreshers;
  // True while show() runs: a select changed by a refresher is no user's change.
  bool refreshing = false;
  // How long a research run of the page waits for the model at each step, in seconds.
  double research_chat_timeout = model::DEFAULT_CHAT_TIMEOUT;
  // The measurements of the iterations shown, by place (empty when there
  // are none; read again when the iterations or the measurements change, by
  // the view's first refresher), and why they could not be read ("" when
  // they could).
  engine::Measurements measurements;
  std::vector<std::vector<const engine::Measurement*>> measured;
  std::string measurements_error;
  // The measurement the chart shows ("" for none), which the address keeps
  // as "chart" beside the table's view; show_address puts the whole view
  // into the address (set by the iteration table).
  std::string charted;
  std::function<void()> show_address;

  // Registers a section's refresher for the parts it shows.
  void on_show(unsigned parts, Refresher refresher) { refreshers.emplace_back(parts, std::move(refresher)); }
  // Shows project in the sections that show any of parts.
  void show(engine::ProjectOutline project, unsigned parts = kAll);
  // Shows a changed head (its iterations as the page holds them).
  void show_head(engine::ProjectState head);
};

using ViewPtr = std::shared_ptr<ProjectView>;

// A change refused before anything was written; its message is shown as it is.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a change of the project page does to the project read again under its
// lock: it changes and saves it (or throws) and returns the text for status.
using ProjectChange = std::function<std::string(engine::ProjectState&)>;
// Told whether the change was made, once it has ended.
using ChangeEnded = std::function<void(bool changed)>;

// The changes below are made under the project's lock without the UI thread
// waiting for it (desktop/shared/project_lock_wait.h): at once when the lock
// is free, else once another program has let it go, or never when it keeps
// it too long ("❌ 项目正被另一个程序占用", the page showing again what it
// showed before). So a change, and ended, may run after the handler has
// returned: they own what they use (capture by value), but for the visit's
// widgets and view.

// Changes the project through research::change_project (under its lock, on
// the project read again): change(project) changes and saves it (or throws)
// and returns the text for status.
// On success the page shows the saved project and status that text; on any
// failure status shows "❌ " and the failure's message and the page shows again
// what it showed before (so a select the user moved goes back). Then ended
// runs, when given.
void apply_change(ProjectView& view, ui::Label& status, ProjectChange change, ChangeEnded ended = {});

// As apply_change, for a change of the members before the iterations
// (research::change_head): change(head) must not save. Only the sections
// that show the head are refreshed.
void apply_head_change(ProjectView& view, ui::Label& status, ProjectChange change, ChangeEnded ended = {});

// Runs a change that the research floor makes under the project's lock
// itself (research/loop_settings.h) and returns the text for status. On
// success the page shows the project as saved and status that text; on any
// failure as apply_change.
void apply_research(ProjectView& view, ui::Label& status, std::function<std::string()> change, ChangeEnded ended = {});

// Whether a project file stands under the id (false too when checking
// fails); creates nothing beyond the projects directory.
bool project_file_exists(const std::string& id);

// What read() gives for the project under the id: ui::NotFound, saying so,
// when no project file stands there or read() finds none.
template <typename Read>
auto read_project_or_404(const std::string& id, Read read) {
  if (!project_file_exists(id)) throw ui::NotFound(i18n::fill(i18n::tr("没有这个项目：{0}"), {id}));
  try {
    return read();
  } catch (const engine::ProjectNotFoundError&) {
    throw ui::NotFound(i18n::fill(i18n::tr("没有这个项目：{0}"), {id}));
  }
}

// The page of a project file that cannot be used: its failure and the way
// back to the list.
void show_unreadable_project(ui::Page& page, const std::string& id, const std::string& failure);

// As read_project_or_404, but a file that cannot be used is shown on the page
// with its failure, not as a server error, and gives no value.
template <typename Read>
auto read_project_for_page(ui::Page& page, const std::string& id, Read read) -> std::optional<decltype(read())> {
  try {
    return read_project_or_404(id, read);
  } catch (const ui::NotFound&) {
    throw;
  } catch (const std::exception& e) {
    show_unreadable_project(page, id, e.what());
    return std::nullopt;
  }
}

// Loads the project from its file and shows it; on failure status shows
// "❌ " and the message and the page stays as it was.
void reload(ProjectView& view, ui::Label& status);

// Registers the view's first refresher: it reads the measurements when the
// iterations or the measurements change.
void follow_measurements(const ViewPtr& view);

// The section builders of the project page, in page order.
void build_header(const ViewPtr& view);
void build_workflow_board(const ViewPtr& view);
void build_micro_loops(const ViewPtr& view);
void build_research_language(const ViewPtr& view);
void build_loop_section(const ViewPtr& view);
void build_iteration_table(const ViewPtr& view);
void build_compare(const ViewPtr& view);
void build_calls(const ViewPtr& view);
void build_convergence(const ViewPtr& view);
void build_charts(const ViewPtr& view);
void build_exports(const ViewPtr& view);

}  // namespace kestrova::desktop::console
