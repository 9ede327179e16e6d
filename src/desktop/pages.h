// The composition root of the two workbench programs: the one place that
// knows every page they serve. kestrova (the window) and kestrova-web (the
// browser) register the same pages through it.
#pragma once

#include "desktop/shared/workbench_options.h"
#include "ui/app.h"

namespace kestrova::desktop {

// Registers the pages of the workbench on app with their navigation entries,
// in this order: the Workbench page at "/" ("工作台", desktop/app), the
// research console ("项目", desktop/console), the models page at "/models"
// ("模型", desktop/models) and the connection page at "/settings" ("设置",
// desktop/settings), with the note of the research runs
// under way at the end of the navigation bar ("⏳ N 次研究进行中", leading to
// the projects), and the question closing the window asks while runs wait
// ("有 N 次研究仍在等待模型回答，关闭将放弃它们"); and fixes the settings path (model::settings_path) from the
// environment as it is now. Each program's
// main calls it once, before serving app. Returns app.
ui::App& register_workbench(ui::App& app, WorkbenchOptions options = {});

}  // namespace kestrova::desktop
