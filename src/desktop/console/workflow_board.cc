// The workflow board: the three phases with their progress and checklists,
// every task's status, and advancing the phase.
#include <cmath>
#include <string>
#include <vector>

#include "desktop/console/project_view.h"
#include "engine/workflow.h"

namespace kestrova::desktop::console {

namespace {

constexpr std::pair<const char*, const char*> kStatuses[] = {
    {"pending", "pending（待开始）"}, {"in_progress", "in_progress（进行中）"}, {"complete", "complete（已完成）"}};

// The three statuses, and a stored status of any other text shown as it is.
ui::Options status_options(const std::string& stored) {
  ui::Options out;
  bool known = false;
  for (const auto& [value, shown] : kStatuses) {
    out.emplace_back(value, shown);
    known = known || stored == value;
  }
  if (!known) out.emplace_back(stored, stored);
  return out;
}

// Why advance_phase left the project where it was.
std::string why_not_advanced(const engine::ProjectState& p) {
  if (p.phase >= 2) return engine::phase_name(p.phase) + " 已是最后一个阶段";
  const std::vector<const engine::TaskDef*> unfinished = engine::WorkflowEngine{}.unfinished_tasks(p);
  std::string open;
  for (const engine::TaskDef* t : unfinished) open += "\n· " + std::string(t->label) + "：" + p.task_status(t->id);
  return engine::phase_name(p.phase) + " 还有 " + std::to_string(unfinished.size()) + " 个任务未完成：" + open;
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
      return "✅ " + task + " → " + chosen;
    });
  });
  return select;
}

}  // namespace

void build_workflow_board(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading("工作流", 2, "text-lg font-semibold mt-4");
  auto& current = page.label("").named("current_phase");
  auto& status = page.status().named("workflow_status");
  const engine::WorkflowEngine workflow;
  for (std::int64_t phase = 0; phase <= 2; ++phase) {
    const std::string n = std::to_string(phase);
    auto& name = page.heading(engine::phase_name(phase), 3, "font-semibold mt-4");
    auto& bar = page.progress(engine::phase_name(phase) + " 完成的任务", 0, 1).named("phase_progress_" + n);
    page.label("方法清单：" + workflow.checklist_for_phase(phase)).named("checklist_" + n);
    std::vector<ui::Select*> selects;
    for (const engine::TaskDef& t : engine::tasks_for_phase(phase))
      selects.push_back(&task_select(view, status, std::string(t.id), std::string(t.label)));
    view->on_show(kHead, [phase, selects, &name, &bar, workflow](const engine::ProjectOutline& o) {
      const engine::ProjectState& p = o.head;
      const auto tasks = engine::tasks_for_phase(phase);
      const double share = workflow.phase_progress(p, phase);
      bar.set(share * static_cast<double>(tasks.size()), static_cast<double>(tasks.size()));
      name.set_text(engine::phase_name(phase) + (p.phase == phase ? "（当前阶段）" : ""));
      for (std::size_t i = 0; i < tasks.size(); ++i) show_status(*selects[i], p.task_status(tasks[i].id));
    });
  }
  // Tasks the file holds beyond the catalogue, as they were when the page was built.
  std::vector<std::pair<std::string, ui::Select*>> others;
  for (const auto& [task, stored] : view->shown.head.tasks) {
    bool known = false;
    for (const engine::TaskDef& t : engine::ALL_TASKS) known = known || t.id == task;
    if (known) continue;
    if (others.empty()) page.heading("其他任务", 3, "font-semibold mt-4");
    others.emplace_back(task, &task_select(view, status, task, task));
  }
  if (!others.empty()) {
    view->on_show(kHead, [others](const engine::ProjectOutline& o) {
      for (const auto& [task, select] : others) show_status(*select, o.head.task_status(task));
    });
  }
  auto& advance = page.button("推进阶段");
  advance.on_click([view, &status] {
    apply_head_change(*view, status, [](engine::ProjectState& p) -> std::string {
      const std::int64_t before = p.phase;
      if (engine::WorkflowEngine{}.advance_phase(p) == before) throw Refused("未推进：" + why_not_advanced(p));
      return "✅ 已进入 " + engine::phase_name(p.phase);
    });
  });
  view->on_show(kHead, [&current](const engine::ProjectOutline& o) {
    const engine::ProjectState& p = o.head;
    current.set_text("当前阶段：" + engine::phase_name(p.phase) + "，总进度 " +
                     std::to_string(std::lround(p.progress() * 100)) + "%");
  });
}

}  // namespace kestrova::desktop::console
