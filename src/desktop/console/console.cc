#include "desktop/console/console.h"

namespace kestrova::desktop::console {

void register_pages(ui::App& app, const WorkbenchOptions& options) {
  app.route("/projects", projects_page)
      .route("/projects/{id}", [options](ui::Page& page) { project_page(page, options); })
      .route("/projects/{id}/iterations/{n}", iteration_page)
      .download("/projects/{id}/export.json", project_file_download)
      .download("/projects/{id}/export.md", project_report_download)
      .download("/projects/{id}/export-calls.jsonl", project_calls_download)
      .nav("项目", "/projects");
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

std::string project_href(std::string_view project_id) {
  std::string out;
  out.reserve(10 + project_id.size());
  out += "/projects/";
  percent_encode(out, project_id);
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
