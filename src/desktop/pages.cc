#include "desktop/pages.h"

#include "desktop/app/workbench.h"
#include "desktop/console/console.h"
#include "desktop/models/models_page.h"
#include "desktop/settings/settings_page.h"
#include "desktop/shared/run_signal.h"
#include "i18n/catalogue.h"
#include "i18n/choice.h"
#include "model/settings.h"

namespace kestrova::desktop {

ui::App& register_workbench(ui::App& app, WorkbenchOptions options) {
  model::resolve_settings_path();
  app.route("/", [options](ui::Page& page) { index(page, options); }).nav(i18n::markc("navigation", "工作台"), "/");
  console::register_pages(app, options);
  app.route("/models", models_page).nav(i18n::markc("navigation", "模型"), "/models");
  app.route("/settings", [options](ui::Page& page) { settings_page(page, options); })
      .nav(i18n::markc("navigation", "设置"), "/settings");
  // Every page says how many research runs wait, wherever they were started;
  // closing the window while some wait asks first.
  // The pages speak Chinese and English; the switch keeps its choice for the next start.
  return app.nav_status(runs_under_way_text, "/projects", runs_changed())
      .confirm_close(close_question_text)
      .language_switch([](i18n::Language language) { i18n::save_language(language); });
}

}  // namespace kestrova::desktop
