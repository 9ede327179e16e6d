// The workflow board: the three phases with their progress and checklists,
// every task's status, and advancing the phase.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "desktop/console/labels.h"
#include "desktop/console/names.h"
#include "desktop/console/project_view.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"

namespace kestrova::desktop::console {

namespace {

constexpr std::string_view kStatuses[] = {"pending", "in_progress", "complete"};

// The three statuses, and a stored status of any other text shown by its name
// or as it is.
ui::Options status_options(const std::string& stored) {
  ui::Options out = code_options(Coded::TaskStatus, kStatuses);
  if (std::find(std::begin(kStatuses), std::end(kStatuses), stored) == std::end(kStatuses))
    out.emplace_back(stored, code_name(Coded::TaskStatus, stored));
  return out;
}

// Why advance_phase left the project where it was.
std::string why_not_advanced(const engine::ProjectState& p) {
  if (p.phase >= 2) return i18n::fill(i18n::tr("{0} 已是最后一个阶段"), {phase_text(p.phase)});
  const std::vector<const engine::TaskDef*> unfinished = engine::WorkflowEngine{}.unfinished_tasks(p);
  std::string open;
  const std::string line = i18n::tr("\n· {0}：{1}");
  for (const engine::TaskDef* t : unfinished)
    open += i18n::fill(line, {task_label(t->label), code_name(Coded::TaskStatus, p.task_status(t->id))});
  const auto n = static_cast<long>(unfinished.size());
  return i18n::fill(i18n::trn("{0} 还有 {1} 个任务未完成：{2}", "{0} 还有 {1} 个任务未完成：{2}", n),
                    {phase_text(p.phase), i18n::count_text(n), open});
}

// Shows a stored status in a task's select. Only what differs is touched, so
// a reply never sends back a status the visitor may have changed meanwhile in
// another select.
void show_status(ui::Select& select, const std::string& stored) {
  ui::Options options = status_options(stored);
  if (select.options() != options) select.set_options(std::move(options));
  if (select.value() != stored) select.set_value(stored);
}

// A task's status select: a change is saved through set_task.
ui::Select& task_select(const ViewPtr& view, ui::Label& status, const std::string& task, const std::string& label) {
  auto& select = view->page.select(label, {}, std::nullopt, "w-96").named("task_" + task);
  select.on_change([view, task, &select, &status] {
    if (view->refreshing || !select.value()) return;
    const std::string chosen = *select.value();
    apply_head_change(*view, status, [task, chosen](engine::ProjectState& p) {
      p.set_task(task, chosen);
      return "✅ " + task_in_message(task) + " → " + code_name(Coded::TaskStatus, chosen);
    });
  });
  return select;
}

}  // namespace

void build_workflow_board(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading(i18n::tr("工作流"), 2, "text-lg font-semibold mt-4");
  auto& current = page.label("").named("current_phase");
  auto& status = page.status().named("workflow_status");
  const engine::WorkflowEngine workflow;
  for (std::int64_t phase = 0; phase <= 2; ++phase) {
    const std::string n = std::to_string(phase);
    auto& name = page.heading(phase_text(phase), 3, "font-semibold mt-4");
    auto& bar =
        page.progress(i18n::fill(i18n::tr("{0} 完成的任务"), {phase_text(phase)}), 0, 1).named("phase_progress_" + n);
    page.label(i18n::fill(i18n::tr("方法清单：{0}"), {workflow.checklist_for_phase(phase)})).named("checklist_" + n);
    std::vector<ui::Select*> selects;
    for (const engine::TaskDef& t : engine::tasks_for_phase(phase))
      selects.push_back(&task_select(view, status, std::string(t.id), task_label(t.label)));
    view->on_show(kHead, [phase, selects, &name, &bar, workflow](const engine::ProjectOutline& o) {
      const engine::ProjectState& p = o.head;
      const auto tasks = engine::tasks_for_phase(phase);
      const double share = workflow.phase_progress(p, phase);
      bar.set(share * static_cast<double>(tasks.size()), static_cast<double>(tasks.size()));
      name.set_text(p.phase == phase ? i18n::fill(i18n::tr("{0}（当前阶段）"), {phase_text(phase)})
                                     : phase_text(phase));
      for (std::size_t i = 0; i < tasks.size(); ++i) show_status(*selects[i], p.task_status(tasks[i].id));
    });
  }
  // Tasks the file holds beyond the catalogue, as they were when the page was built.
  std::vector<std::pair<std::string, ui::Select*>> others;
  for (const auto& [task, stored] : view->shown.head.tasks) {
    bool known = false;
    for (const engine::TaskDef& t : engine::ALL_TASKS) known = known || t.id == task;
    if (known) continue;
    if (others.empty()) page.heading(i18n::tr("其他任务"), 3, "font-semibold mt-4");
    others.emplace_back(task, &task_select(view, status, task, task));
  }
  if (!others.empty()) {
    view->on_show(kHead, [others](const engine::ProjectOutline& o) {
      for (const auto& [task, select] : others) show_status(*select, o.head.task_status(task));
    });
  }
  auto& advance = page.button(i18n::tr("推进阶段"));
  advance.on_click([view, &status] {
    apply_head_change(*view, status, [](engine::ProjectState& p) -> std::string {
      const std::int64_t before = p.phase;
      if (engine::WorkflowEngine{}.advance_phase(p) == before)
        throw Refused(i18n::fill(i18n::tr("未推进：{0}"), {why_not_advanced(p)}));
      return i18n::fill(i18n::tr("✅ 已进入 {0}"), {phase_text(p.phase)});
    });
  });
  view->on_show(kHead, [&current](const engine::ProjectOutline& o) {
    const engine::ProjectState& p = o.head;
    current.set_text(
        i18n::fill(i18n::tr("当前阶段：{0}，总进度 {1}"), {phase_text(p.phase), percent_text(p.progress())}));
  });
}

}  // namespace kestrova::desktop::console
