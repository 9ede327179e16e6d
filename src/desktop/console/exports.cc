// The project's three downloads: the file as stored, a Markdown report with
// the notes of its model calls, and the receipts of those calls as stored.
#include <exception>
#include <string>

#include "desktop/console/console.h"
#include "desktop/console/project_view.h"
#include "engine/project.h"
#include "i18n/catalogue.h"
#include "research/call_report.h"
#include "research/receipts.h"

namespace kestrova::desktop::console {

namespace {

// ui::NotFound unless a project file stands under the id.
void require_project_file(const std::string& id) {
  if (!project_file_exists(id)) throw ui::NotFound(i18n::fill(i18n::tr("没有这个项目：{0}"), {id}));
}

// What make() gives, or, when the file under the id holds no project the
// store can read, ui::NotFound saying so, as the project's page says it.
template <typename Make>
auto from_project_file(const std::string& id, Make make) {
  try {
    return read_project_or_404(id, make);
  } catch (const ui::NotFound&) {
    throw;
  } catch (const std::exception& e) {
    throw ui::NotFound(i18n::fill(i18n::tr("项目文件 {0}.json 无法读取：{1}"), {id, e.what()}));
  }
}

}  // namespace

ui::Download project_file_download(const ui::RouteParams& params) {
  const std::string& id = params.at("id");
  return {from_project_file(id, [&] { return engine::ProjectState::stored_text(id); }),
          "application/json; charset=utf-8", id + ".json"};
}

ui::Download project_report_download(const ui::RouteParams& params) {
  const std::string& id = params.at("id");
  return {from_project_file(id, [&] { return research::markdown_report_with_calls(engine::ProjectState::load(id)); }),
          "text/markdown; charset=utf-8", id + ".md"};
}

ui::Download project_calls_download(const ui::RouteParams& params) {
  const std::string& id = params.at("id");
  require_project_file(id);
  // The lines as stored: whoever downloads them can check the chain.
  return {research::stored_calls_text(id), "application/x-ndjson; charset=utf-8", id + "-calls.jsonl"};
}

void build_exports(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading(i18n::tr("导出"), 2, "text-lg font-semibold mt-4");
  const std::string base = project_href(view->project_id);
  const std::string& id = view->project_id;
  page.link(i18n::fill(i18n::tr("下载项目文件（{0}.json）"), {id}), base + "/export.json").named("export_json");
  page.link(i18n::fill(i18n::tr("下载 Markdown 报告（{0}.md）"), {id}), base + "/export.md").named("export_md");
  page.link(i18n::fill(i18n::tr("下载模型调用收据（{0}-calls.jsonl）"), {id}), base + "/export-calls.jsonl")
      .named("export_calls");
}

}  // namespace kestrova::desktop::console
