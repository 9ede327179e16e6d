// The project's two downloads: the file as stored, and a Markdown report.
#include <filesystem>

#include "common/files.h"
#include "desktop/console/console.h"
#include "desktop/console/project_view.h"
#include "engine/markdown_report.h"

namespace kestrova::desktop::console {

namespace {

// The project file of the id, or ui::NotFound.
std::filesystem::path project_file(const std::string& id) {
  if (!engine::is_usable_project_id(id)) throw ui::NotFound("没有这个项目：" + id);
  std::filesystem::path file = engine::_projects_dir() / (id + ".json");
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) throw ui::NotFound("没有这个项目：" + id);
  return file;
}

}  // namespace

ui::Download project_file_download(const ui::RouteParams& params) {
  const std::string& id = params.at("id");
  return {files::read_file(project_file(id)), "application/json; charset=utf-8", id + ".json"};
}

ui::Download project_report_download(const ui::RouteParams& params) {
  const std::string& id = params.at("id");
  (void)project_file(id);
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
