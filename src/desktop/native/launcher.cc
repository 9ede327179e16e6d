#include "desktop/native/launcher.h"

#include "desktop/app/workbench.h"

namespace kestrova::desktop::native {

namespace {
// Loading the page unit registers the Workbench page; nothing else uses it here.
ui::App& _app = page_unit();
}  // namespace

void main() { _app.run_window(1200, 800, kWorkbenchTitle); }

}  // namespace kestrova::desktop::native
