/*
 * Connects the console's page and download handlers to their routes and builds the links that lead
 * to a project. The id placed in a link is escaped here so that it fills exactly the {id} segment
 * of those routes.
 */
#include "desktop/console/console.h"

namespace kestrova::desktop::console {

void register_pages(ui::App& app, const WorkbenchOptions& options) {
  // The lambda copies options, since the route is used after this call has returned.
  app.route("/projects", projects_page)
      .route("/projects/{id}", [options](ui::Page& page) { project_page(page, options); })
      .download("/projects/{id}/export.json", project_file_download)
      .download("/projects/{id}/export.md", project_report_download)
      .download("/projects/{id}/export-calls.jsonl", project_calls_download)
      .nav("项目", "/projects");
}

std::string project_href(std::string_view project_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(10 + project_id.size());
  out += "/projects/";
  // Unsigned, so that bytes from 0x80 up index kHex correctly: a space becomes "%20", a slash
  // "%2F", and each byte of a UTF-8 character its own triplet.
  for (unsigned char c : project_id) {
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
  return out;
}

}  // namespace kestrova::desktop::console
