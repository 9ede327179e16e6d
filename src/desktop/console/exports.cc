// The project's two downloads: the file as stored, and a Markdown report.
#include "desktop/console/console.h"
#include "desktop/console/project_view.h"
#include "engine/markdown_report.h"

namespace kestrova::desktop::console {

namespace {

// ui::NotFound unless a project file stands under the id.
void require_project_file(const std::string& id) {
  if (!project_file_exists(id)) throw ui::NotFound("没有这个项目：" + id);
}

}  // namespace

ui::Download project_file_download(const ui::RouteParams& params) {
  const std::string& id = params.at("id");
  require_project_file(id);
  return {engine::ProjectState::stored_text(id), "application/json; charset=utf-8", id + ".json"};
}

ui::Download project_report_download(const ui::RouteParams& params) {
  const std::string& id = params.at("id");
  require_project_file(id);
  return {engine::markdown_report(engine::ProjectState::load(id)), "text/markdown; charset=utf-8", id + ".md"};
}

void build_exports(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading("导出", 2, "text-lg font-semibold mt-4");
  const std::string base = project_href(view->project_id);
  page.link("下载项目文件（" + view->project_id + ".json）", base + "/export.json").named("export_json");
  page.link("下载 Markdown 报告（" + view->project_id + ".md）", base + "/export.md").named("export_md");
}

}  // namespace kestrova::desktop::console
