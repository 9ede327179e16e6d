// The Workbench page: the whole user interface of the desktop workbench.
//
// One page at route "/" (registered with the other pages by
// register_workbench, desktop/pages.h), a single column in three numbered sections:
// ① model-service settings, ② discipline, direction and project creation,
// ③ the Research Loop (project, question, run). Every handler works on the
// widgets of its own visit; the settings file, the discipline registry and
// the project files are the only state that visits share.
#pragma once

#include <optional>
#include <string>

#include "desktop/shared/workbench_options.h"
#include "engine/loop_engine.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"
#include "research/run_table.h"
#include "ui/app.h"
#include "ui/page.h"
#include "ui/waiting.h"

namespace kestrova::desktop {

// The page unit's engines, created when the unit is loaded and shared by all visits.
extern const engine::WorkflowEngine _WORKFLOW;
extern const engine::LoopEngine _LOOP;

// The heading of the page and the title of the window.
inline constexpr const char* kWorkbenchTitle = i18n::mark("Kestrova — 科研工作台");

// Disciplines of the registry: id -> label, by category then id.
ui::Options discipline_options();
// Directions of one discipline: id -> English name, in the discipline's order.
// Throws UnknownDisciplineError for an id the registry does not hold.
ui::Options direction_options(const std::string& discipline_id);
// Saved projects: id -> id, newest first. Reads the projects directory.
ui::Options project_options();

// The widgets of one visit, which the handlers work on.
struct Workbench {
  ui::TextInput& base_url;
  ui::TextInput& api_key;
  ui::TextInput& model;
  ui::Label& settings_status;
  ui::Select& discipline;
  ui::Select& direction;
  ui::TextInput& title;
  ui::Label& project_status;
  ui::Select& project_select;
  ui::TextInput& question;
  ui::Label& loop_status;
  ui::Page& page;
  ui::Button& run_button;
  ui::Button& cancel_button;                     // "取消", shown while a run waits for the model
  ui::Wait research;                             // the visit's following of its run, if any
  std::optional<research::RunTable::RunId> run;  // the run it follows, or followed last
  WorkbenchOptions options;                      // as the page was registered with
};

// Builds the page of one visit: reads the settings, the discipline list and
// the project list once each.
void index(ui::Page& page, const WorkbenchOptions& options = {});

// "保存设置": writes the three inputs to the settings file as typed.
void save(Workbench& w);
// Discipline changed: refills the directions and clears the chosen one.
void on_discipline_change(Workbench& w);
// "创建项目": creates, saves and selects a project with all 19 tasks pending.
void create_project(Workbench& w);
// "跑研究（LLM）": one Research Loop iteration of the chosen project, asked of
// the model service and recorded in the project file. The settings and the
// project are read at once; the model is asked as waiting work, the loop
// status counting the seconds ("⏳ 等待模型回答… N s") and the run button busy
// meanwhile; the answer is recorded when it has come. One run per project at
// a time across all visits: a second one is refused with a status text and
// writes nothing.
void run_research(Workbench& w);
// "取消": ends the visit's waiting run at once; nothing is written and the
// loop status says "已取消".
void cancel_research(Workbench& w);

}  // namespace kestrova::desktop
