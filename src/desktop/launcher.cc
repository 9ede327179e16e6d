#include "desktop/launcher.h"

#include "desktop/app/workbench.h"
#include "desktop/pages.h"

namespace kestrova::desktop::native {

void main() {
  // The launcher's application: the Workbench page and nothing else.
  ui::App _app;
  register_workbench(_app);
  _app.run_window(1200, 800, kWorkbenchTitle);
}

}  // namespace kestrova::desktop::native
