// Task micro-loops: running one for a task, and the entries of its log.
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "desktop/console/labels.h"
#include "desktop/console/names.h"
#include "desktop/console/project_view.h"
#include "engine/micro_loop.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"

namespace kestrova::desktop::console {

namespace {

constexpr std::int64_t kMostIterations = 1000;

// "5" -> 5; refuses anything but a whole number from 1 to kMostIterations.
std::int64_t iteration_count(const std::string& typed) {
  const std::string t = text::trim(typed);
  std::int64_t n = 0;
  bool digits = !t.empty() && t.size() <= 6;
  for (char c : t) {
    if (c < '0' || c > '9')
      digits = false;
    else if (digits)
      n = n * 10 + (c - '0');
  }
  if (!digits || n < 1 || n > kMostIterations)
    throw Refused(
        i18n::fill(i18n::tr("迭代次数须是 1 到 {0} 之间的整数，而不是“{1}”"), {std::to_string(kMostIterations), t}));
  return n;
}

// The entries of the task's log, newest first; a line that is no entry is
// shown as it stands.
std::vector<ui::Row> log_rows(const std::string& project_id, const std::string& task_id) {
  std::vector<ui::Row> rows;
  for (const engine::MicroLoopLine& line : engine::read_micro_loop_log(project_id, task_id)) {
    if (!line.entry) {
      rows.push_back({"?", "", line.text, ""});
      continue;
    }
    auto text_of = [&](const char* key) {
      const json::Value* v = line.entry->find(key);
      if (!v) return std::string();
      return v->is_string() ? v->as_string() : v->is_int() ? std::to_string(v->as_int()) : std::string("?");
    };
    rows.push_back({text_of("index"), time_cell(text_of("timestamp")), text_of("prompt"), text_of("outcome")});
  }
  return {rows.rbegin(), rows.rend()};
}

}  // namespace

void build_micro_loops(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading(i18n::tr("任务微循环"), 2, "text-lg font-semibold mt-4");
  ui::Options tasks;
  for (const engine::TaskDef& t : engine::ALL_TASKS) tasks.emplace_back(std::string(t.id), task_label(t.label));
  auto& task = page.select(i18n::tr("微循环任务"), tasks, tasks.front().first, "w-96").named("micro_task");
  auto& count = page.input(i18n::tr("迭代次数"), "5", "w-64").named("micro_iterations");
  auto& prompt = page.input(i18n::tr("引导提示（可留空）"), "", "w-96").named("micro_prompt");
  auto& run = page.button(i18n::tr("运行微循环"));
  count.submits(run);
  prompt.submits(run);
  auto& status = page.status().named("micro_status");
  auto& log = page.table(i18n::tr("微循环日志（最新在前）"),
                         {i18n::tr("序号"), i18n::tr("时间"), i18n::tr("提示"), i18n::tr("结果")})
                  .named("micro_log");

  // Kept by the view among its refreshers, so it holds no share of the view:
  // that would keep the view, and the visit's page with it, alive for ever.
  auto show_log = [v = view.get(), &task, &log, &status] {
    try {
      log.set_rows(task.value() ? log_rows(v->project_id, *task.value()) : std::vector<ui::Row>{});
    } catch (const std::exception& e) {
      log.set_rows({});
      status.set_text(i18n::fill(i18n::tr("❌ 日志无法读取：{0}"), {e.what()}));
    }
  };
  task.on_change(show_log);
  run.on_click([view, &task, &count, &prompt, &status, show_log] {
    if (!task.value()) {
      status.set_text(i18n::tr("请先选择任务"));
      return;
    }
    const std::string task_id = *task.value();
    const std::string typed = count.value();
    const std::string guide = prompt.value();
    std::int64_t n = 0;
    try {
      n = iteration_count(typed);
    } catch (const Refused& e) {
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    apply_change(
        *view, status,
        [task_id, n, guide](engine::ProjectState& p) {
          const auto entries = engine::WorkflowEngine{}.micro_loop(p, task_id, n, guide);
          const auto ran = static_cast<long>(entries.size());
          return i18n::fill(
              i18n::trn("✅ {0}：已运行 {1} 次微迭代，状态 {2}", "✅ {0}：已运行 {1} 次微迭代，状态 {2}", ran),
              {task_in_message(task_id), i18n::count_text(ran), code_name(Coded::TaskStatus, p.task_status(task_id))});
        },
        [show_log](bool) { show_log(); });
  });
  // The log changes only when a micro-loop runs: read once, and after each run.
  show_log();
}

}  // namespace kestrova::desktop::console
