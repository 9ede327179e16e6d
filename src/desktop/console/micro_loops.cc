// Task micro-loops: running one for a task, and the entries of its log,
// newest first, fifty a page, read from the log's end: a visit holds the page
// it shows, whatever the log's size.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "desktop/console/labels.h"
#include "desktop/console/names.h"
#include "desktop/console/project_view.h"
#include "desktop/shared/project_lock_wait.h"
#include "engine/micro_loop.h"
#include "engine/project_lock.h"
#include "engine/project_outline.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "research/micro_loop_run.h"
#include "ui/waiting.h"

namespace kestrova::desktop::console {

namespace {

constexpr std::int64_t kMostIterations = engine::kMostMicroIterations;
constexpr std::size_t kLogPageRows = 50;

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

// A line of the log as a row; a line that is no entry is shown as it stands.
ui::Row log_row(const engine::MicroLoopLine& line) {
  if (line.cut)
    return {"?", "",
            i18n::fill(i18n::trn("{0}…（此行共 {1} 字节，只显示开头）", "{0}…（此行共 {1} 字节，只显示开头）",
                                 static_cast<long>(line.size)),
                       {line.text, i18n::count_text(static_cast<long long>(line.size))}),
            ""};
  if (!line.entry) return {"?", "", line.text, ""};
  auto text_of = [&](const char* key) {
    const json::Value* v = line.entry->find(key);
    if (!v) return std::string();
    return v->is_string() ? v->as_string() : v->is_int() ? std::to_string(v->as_int()) : std::string("?");
  };
  return {text_of("index"), time_cell(text_of("timestamp")), text_of("prompt"), text_of("outcome")};
}

// What a run that failed says: a lock kept too long by another program in
// the words every change of the page uses, anything else as its message.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const engine::ProjectBusy&) {
    return i18n::tr(kLockRefusedText);
  } catch (const std::exception& e) {
    return std::string("❌ ") + e.what();
  } catch (...) {
    return "❌ unexpected failure";
  }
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
  auto& log = page.table(i18n::tr("微循环日志（最新在前，每页 50 条）"),
                         {i18n::tr("序号"), i18n::tr("时间"), i18n::tr("提示"), i18n::tr("结果")})
                  .named("micro_log");
  auto& log_page = page.status().named("micro_log_page");
  auto& newer = page.button(i18n::tr("较新的日志")).named("micro_log_newer");
  auto& older = page.button(i18n::tr("较早的日志")).named("micro_log_older");
  // The page of the log shown, from 0 for the newest entries.
  auto shown_page = std::make_shared<std::size_t>(0);

  // Kept by the view among its refreshers, so it holds no share of the view:
  // that would keep the view, and the visit's page with it, alive for ever.
  auto show_log = [v = view.get(), &task, &log, &log_page, &newer, &older, &status, shown_page] {
    engine::MicroLoopPage read;
    if (const std::optional<std::string> id = task.value()) {
      try {
        read = engine::read_micro_loop_page(v->project_id, *id, *shown_page * kLogPageRows, kLogPageRows);
        // Fewer entries than the page shown needs (a log cut by hand): back to the newest.
        if (read.lines.empty() && *shown_page > 0) {
          *shown_page = 0;
          read = engine::read_micro_loop_page(v->project_id, *id, 0, kLogPageRows);
        }
      } catch (const std::exception& e) {
        read = {};
        status.set_text(i18n::fill(i18n::tr("❌ 日志无法读取：{0}"), {e.what()}));
      }
    }
    std::vector<ui::Row> rows;
    rows.reserve(read.lines.size());
    for (const engine::MicroLoopLine& line : read.lines) rows.push_back(log_row(line));
    log.set_rows(std::move(rows));
    const bool paged = *shown_page > 0 || read.older;
    log_page.set_text(
        paged ? i18n::fill(i18n::tr("第 {0} 页"), {i18n::count_text(static_cast<long long>(*shown_page) + 1)}) : "");
    newer.set_hidden(*shown_page == 0);
    older.set_hidden(!read.older);
  };
  task.on_change([shown_page, show_log] {
    *shown_page = 0;
    show_log();
  });
  newer.on_click([shown_page, show_log] {
    if (*shown_page > 0) --*shown_page;
    show_log();
  });
  older.on_click([shown_page, show_log] {
    ++*shown_page;
    show_log();
  });
  // The run of this visit, while it lasts.
  auto running = std::make_shared<ui::Wait>();
  run.on_click([view, &task, &count, &prompt, &status, &run, show_log, shown_page, running] {
    if (running->pending()) return;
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
    // The run starts once the project's lock is free (the page says so while
    // another program holds it, as for every change), and then goes on off the
    // UI thread: it takes the lock for one entry at a time, each wait for it
    // bounded (engine::lock_wait()), and no page waits with it. A visit left
    // meanwhile lets the run finish; only what it shows is dropped.
    const std::string project_id = view->project_id;
    auto start = [view, &status, &run, show_log, shown_page, running, project_id, task_id, n, guide] {
      *running = ui::wait(
          view->page,
          [project_id, task_id, n, guide] {
            const research::MicroLoopRun done = research::run_micro_loop(project_id, task_id, n, guide);
            const auto ran = static_cast<long>(done.entries);
            return std::make_pair(i18n::fill(i18n::trn("✅ {0}：已运行 {1} 次微迭代，状态 {2}",
                                                       "✅ {0}：已运行 {1} 次微迭代，状态 {2}", ran),
                                             {task_in_message(task_id), i18n::count_text(ran),
                                              code_name(Coded::TaskStatus, done.head.task_status(task_id))}),
                                  engine::load_outline(project_id));
          },
          [view, &status, &run, show_log, shown_page](std::pair<std::string, engine::ProjectOutline> done) {
            run.set_busy(false);
            view->show(std::move(done.second));
            status.set_text(done.first);
            *shown_page = 0;
            show_log();
          },
          [view, &status, &run, show_log, shown_page](const std::exception_ptr& failure) {
            run.set_busy(false);
            view->show(view->shown);
            status.set_text(failure_text(failure));
            *shown_page = 0;
            show_log();
          });
      status.set_text(i18n::tr("⏳ 正在运行微循环…"));
      run.set_busy(true);
    };
    with_project_lock(view->page, status, project_id, std::move(start), [view] { view->show(view->shown); });
  });
  // The log changes only when a micro-loop runs: read once, and after each run.
  show_log();
}

}  // namespace kestrova::desktop::console
