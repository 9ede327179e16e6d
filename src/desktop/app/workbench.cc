/*
 * Builds the workbench page and handles its clicks and changes. The page's fields are gathered in
 * one shared Workbench, from which the handlers read the current values. Control runs down the
 * page: the chosen discipline fills the directions, a created project becomes the selected one,
 * and a run takes that selection with the question. Saving the settings stands apart from this
 * path.
 */
#include "desktop/app/workbench.h"

#include <memory>

#include "common/text.h"
#include "desktop/shared/research_run.h"
#include "i18n/catalogue.h"
#include "model/settings.h"

namespace kestrova::desktop {

const engine::WorkflowEngine _WORKFLOW{};
const engine::LoopEngine _LOOP{};

void index(ui::Page& page, const WorkbenchOptions& options) {
  page.heading(i18n::tr(kWorkbenchTitle), 1, "text-2xl font-bold");
  page.heading(i18n::tr("① 设置（连大模型）"), 2, "text-lg font-semibold mt-4");
  const json::Object settings = model::load_settings();
  auto& base_url =
      page.input(i18n::tr("Base URL"), model::setting_text(settings, "base_url"), "w-96").named("base_url");
  auto& api_key = page.password(i18n::tr("API Key"), model::setting_text(settings, "api_key"), "w-96").named("api_key");
  // This local does not get in the way of model::setting_text: a name before :: is looked up among
  // namespaces and types only.
  auto& model = page.input(i18n::tr("模型"), model::setting_text(settings, "model"), "w-64").named("model");
  auto& settings_status = page.status().named("settings_status");
  auto& save_button = page.button(i18n::tr("保存设置"));
  base_url.submits(save_button);
  api_key.submits(save_button);
  model.submits(save_button);
  page.separator();
  page.heading(i18n::tr("② 选方向 & 建项目"), 2, "text-lg font-semibold mt-4");
  auto& discipline = page.select(i18n::tr("学科"), discipline_options(), std::nullopt, "w-96").named("discipline");
  // Starts without options; on_discipline_change fills it once a discipline is chosen.
  auto& direction = page.select(i18n::tr("研究方向"), {}, std::nullopt, "w-96").named("direction");
  auto& title = page.input(i18n::tr("课题标题"), "", "w-96").named("title");
  auto& project_status = page.status().named("project_status");
  page.heading(i18n::tr("③ Research Loop"), 2, "text-lg font-semibold mt-4");
  auto& project_select =
      page.select(i18n::tr("选择项目"), project_options(), std::nullopt, "w-96").named("project_select");
  auto& question = page.input(i18n::tr("研究问题 / 假设提示（留空则自动）"), "", "w-96").named("question");
  auto& loop_status = page.status().named("loop_status");
  auto& create_button = page.button(i18n::tr("创建项目"));
  auto& run_button = page.button(i18n::tr("跑研究（LLM）"));
  auto& cancel_button = page.button(i18n::tr("取消")).named("cancel_research").pressed_by_escape();
  cancel_button.set_hidden(true);

  // Each handler below holds a copy of this pointer, so the Workbench outlives index for as long
  // as a handler is kept. The values match its members by position, so a new member needs its
  // value at the same place here.
  auto w = std::make_shared<Workbench>(Workbench{base_url,
                                                 api_key,
                                                 model,
                                                 settings_status,
                                                 discipline,
                                                 direction,
                                                 title,
                                                 project_status,
                                                 project_select,
                                                 question,
                                                 loop_status,
                                                 page,
                                                 run_button,
                                                 cancel_button,
                                                 {},
                                                 {},
                                                 options});
  save_button.on_click([w] { save(*w); });
  discipline.on_change([w] { on_discipline_change(*w); });
  create_button.on_click([w] { create_project(*w); });
  run_button.on_click([w] { run_research(*w); });
  cancel_button.on_click([w] { cancel_research(*w); });
  title.submits(create_button);
  question.submits(run_button);
}

void save(Workbench& w) {
  json::Object settings;
  settings.set("base_url", w.base_url.value());
  settings.set("api_key", w.api_key.value());
  settings.set("model", w.model.value());
  // Comes before the status text, so an exception here leaves no message of success.
  model::save_settings(settings);
  w.settings_status.set_text(i18n::tr("✅ 已保存"));
}

void on_discipline_change(Workbench& w) {
  const auto& chosen = w.discipline.value();
  w.direction.set_options(chosen ? direction_options(*chosen) : ui::Options{});
  // The old choice belongs to the previous discipline's list; clearing it makes create_project
  // refuse until a direction is picked again.
  w.direction.set_value(std::nullopt);
}

void create_project(Workbench& w) {
  // The dereferences below rely on this test, since both selections are optional.
  if (!w.discipline.value() || !w.direction.value() || w.title.value().empty()) {
    w.project_status.set_text(i18n::tr("请填全学科 / 方向 / 标题"));
    return;
  }
  engine::ProjectState project =
      _WORKFLOW.create(*w.discipline.value(), *w.direction.value(), text::trim(w.title.value()));
  project.save();
  // The options are read anew from the project list, so the project has to be saved first, and its
  // id has to be among them before it is selected.
  w.project_select.set_options(project_options());
  w.project_select.set_value(project.project_id);
  w.project_status.set_text(i18n::fill(i18n::tr("✅ 已创建 {0}（19 任务就绪）"), {project.project_id}));
}

namespace {

// Starting and cancelling both go through this view, so they are given the same w.research and
// w.run.
ResearchRunView run_view(Workbench& w) {
  return ResearchRunView{
      w.page, w.loop_status, w.run_button, w.cancel_button, w.research, w.run, w.options.research_chat_timeout};
}

}  // namespace

void run_research(Workbench& w) { start_research(run_view(w), w.project_select.value(), w.question.value()); }

// Not a recursion: the argument's type picks the overload that takes a ResearchRunView.
void cancel_research(Workbench& w) { cancel_research(run_view(w)); }

}  // namespace kestrova::desktop
