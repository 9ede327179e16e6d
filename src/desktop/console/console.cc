/*
 * Binds the console's addresses to the functions that draw its pages or build its downloads, and
 * builds the address of one project.
 */
#include "desktop/console/console.h"

#include "desktop/console/charts.h"
#include "i18n/catalogue.h"
#include "ui/address.h"

namespace kestrova::desktop::console {

void register_pages(ui::App& app, const WorkbenchOptions& options) {
  // The project page goes in through a lambda with its own copy of options, so the route does not
  // depend on the caller's object.
  app.route("/projects", projects_page)
      .route("/projects/{id}", [options](ui::Page& page) { project_page(page, options); })
      .route("/projects/{id}/iterations/{n}", iteration_page)
      .download("/projects/{id}/export.json", project_file_download)
      .download("/projects/{id}/export.md", project_report_download)
      .download("/projects/{id}/export-calls.jsonl", project_calls_download)
      .download("/projects/{id}/charts/confidence.svg", confidence_svg_download)
      .download("/projects/{id}/charts/confidence.csv", confidence_csv_download)
      .download("/projects/{id}/measurements/{name}/chart.svg", measurement_svg_download)
      .download("/projects/{id}/measurements/{name}/data.csv", measurement_csv_download)
      .nav(i18n::markc("navigation", "项目"), "/projects");
}

// Encoding keeps a slash in an id from starting a new segment: "a/b" gives "/projects/a%2Fb".
std::string project_href(std::string_view project_id) { return "/projects/" + ui::percent_encoded(project_id); }

}  // namespace kestrova::desktop::console
