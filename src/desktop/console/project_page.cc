// /projects/{id}: one project with its workflow and its Research Loop.
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "desktop/console/console.h"
#include "desktop/console/notes.h"
#include "desktop/console/project_view.h"
#include "engine/project.h"
#include "engine/project_outline.h"
#include "i18n/catalogue.h"

namespace kestrova::desktop::console {

bool project_file_exists(const std::string& id) {
  try {
    return engine::ProjectState::exists(id);
  } catch (const std::filesystem::filesystem_error&) {
    return false;  // nothing to show there, as for a missing file
  }
}

void show_unreadable_project(ui::Page& page, const std::string& id, const std::string& failure) {
  page.set_title(i18n::tr("项目无法读取 — Kestrova"));
  page.heading(i18n::tr("项目无法读取"), 1, "text-2xl font-bold");
  page.label(i18n::fill(i18n::tr("项目文件 {0}.json 无法读取：\n{1}"), {id, failure})).named("load_error");
  page.link(i18n::tr("返回项目列表"), "/projects");
}

void project_page(ui::Page& page, const WorkbenchOptions& options) {
  const std::string& id = page.param("id");
  std::optional<engine::ProjectOutline> project =
      read_project_for_page(page, id, [&] { return engine::load_outline(id); });
  if (!project) return;
  page.set_title(project->head.title + " — Kestrova");
  // The outline goes to the view when it is shown: a project of many
  // iterations is not copied.
  auto view = std::make_shared<ProjectView>(ProjectView{page,
                                                        id,
                                                        engine::ProjectOutline{project->head, true, {}, nullptr},
                                                        {},
                                                        false,
                                                        options.research_chat_timeout,
                                                        {},
                                                        {},
                                                        {},
                                                        {},
                                                        {}});
  follow_measurements(view);
  build_header(view);
  // The board holds a select per task: a keyboard gets past it in one step.
  auto& skip = page.link(i18n::tr("跳过工作流"), project_href(id), "skip-link").named("skip_workflow");
  build_workflow_board(view);
  const std::size_t after_board = page.widgets().size();
  build_notes(view);
  build_micro_loops(view);
  skip.leads_to(*page.widgets()[after_board]);
  build_research_language(view);
  build_loop_section(view);
  build_convergence(view);
  build_iteration_table(view);
  build_charts(view);
  build_compare(view);
  build_calls(view);
  build_exports(view);
  view->show(std::move(*project));
}

}  // namespace kestrova::desktop::console
