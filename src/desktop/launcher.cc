#include "desktop/launcher.h"

#include "desktop/app/workbench.h"
#include "desktop/pages.h"
#include "research/comparison_table.h"
#include "research/run_table.h"

namespace kestrova::desktop::native {

void main() {
  // The launcher's application: the Workbench page and nothing else.
  ui::App _app;
  register_workbench(_app);
  _app.run_window(1200, 800, kWorkbenchTitle);
  // The window is closed: what still waits for the model is given up.
  research::runs().cancel_all();
  research::comparisons().cancel_all();
}

}  // namespace kestrova::desktop::native
