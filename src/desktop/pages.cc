#include "desktop/pages.h"

#include "desktop/app/workbench.h"
#include "desktop/console/console.h"
#include "desktop/models/models_page.h"
#include "desktop/settings/settings_page.h"
#include "desktop/shared/run_signal.h"
#include "model/settings.h"

namespace kestrova::desktop {

ui::App& register_workbench(ui::App& app, WorkbenchOptions options) {
  model::resolve_settings_path();
  app.route("/", [options](ui::Page& page) { index(page, options); }).nav("工作台", "/");
  console::register_pages(app, options);
  app.route("/models", models_page).nav("模型", "/models");
  app.route("/settings", [options](ui::Page& page) { settings_page(page, options); }).nav("设置", "/settings");
  // Every page says how many research runs wait, wherever they were started;
  // closing the window while some wait asks first.
  return app.nav_status(runs_under_way_text, "/projects", runs_changed()).confirm_close(close_question_text);
}

}  // namespace kestrova::desktop
