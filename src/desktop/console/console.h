// The research console: every project, its workflow and its Research Loop,
// on pages of their own beside the Workbench page.
//
//   /projects                      the projects, sorted, filtered, searched and
//                                  paged (the view kept in the address); rename,
//                                  archive, move to the trash
//   /projects?view=trash           the trash, and restoring from it
//   /projects/{id}                 one project: workflow, micro-loops, loop,
//                                  convergence, the table of iterations,
//                                  charts (the view kept in the address)
//   /projects/{id}/iterations/{n}  one iteration: its fields, its receipt,
//                                  its results recorded, its decision
//   /projects/{id}/export.json     the project file as stored ({id}.json)
//   /projects/{id}/export.md       a Markdown report of it ({id}.md)
//   /projects/{id}/export-calls.jsonl
//                                  the receipts of its model calls as stored
//                                  ({id}-calls.jsonl)
//   /projects/{id}/charts/..., /projects/{id}/measurements/{name}/...
//                                  its charts as SVG and their data as CSV
//                                  (charts.h)
//
// Every change goes through the engine's own operations on the project read
// again under its lock (engine/project_lock.h), so no visit loses what
// another saved, and every save is whole and atomic.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shared/workbench_options.h"
#include "ui/app.h"
#include "ui/page.h"

namespace kestrova::desktop::console {

// Registers the pages, the downloads and the navigation entry "项目" on app;
// register_workbench (desktop/pages.h) does so for the programs.
void register_pages(ui::App& app, const WorkbenchOptions& options = {});

void projects_page(ui::Page& page);
// Throws ui::NotFound for an id that names no project file.
void project_page(ui::Page& page, const WorkbenchOptions& options = {});
ui::Download project_file_download(const ui::RouteParams& params);
ui::Download project_report_download(const ui::RouteParams& params);
ui::Download project_calls_download(const ui::RouteParams& params);

// "/projects/<id>" with the id percent-encoded as one path segment.
std::string project_href(std::string_view project_id);
// /projects/{id}/iterations/{n}: one iteration, its results and its decision.
// Throws ui::NotFound for a project or an iteration that is not there.
void iteration_page(ui::Page& page);

}  // namespace kestrova::desktop::console
