#include "desktop/pages.h"

#include "desktop/app/workbench.h"
#include "desktop/console/console.h"
#include "desktop/settings/settings_page.h"
#include "model/settings.h"

namespace kestrova::desktop {

ui::App& register_workbench(ui::App& app, WorkbenchOptions options) {
  model::resolve_settings_path();
  app.route("/", [options](ui::Page& page) { index(page, options); }).nav("工作台", "/");
  console::register_pages(app, options);
  return app.route("/settings", [options](ui::Page& page) { settings_page(page, options); }).nav("设置", "/settings");
}

}  // namespace kestrova::desktop
