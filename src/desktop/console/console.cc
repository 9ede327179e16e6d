#include "desktop/console/console.h"

#include "desktop/console/charts.h"
#include "i18n/catalogue.h"

namespace kestrova::desktop::console {

void register_pages(ui::App& app, const WorkbenchOptions& options) {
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

namespace {

void percent_encode(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

std::string project_href(std::string_view project_id) { return "/projects/" + path_segment(project_id); }

std::string path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  percent_encode(out, text);
  return out;
}

std::string with_query(std::string path, const std::vector<std::pair<std::string, std::string>>& query) {
  char sep = '?';
  for (const auto& [name, value] : query) {
    path += sep;
    percent_encode(path, name);
    path += '=';
    percent_encode(path, value);
    sep = '&';
  }
  return path;
}

}  // namespace kestrova::desktop::console
