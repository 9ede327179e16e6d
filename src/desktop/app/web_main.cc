// Browser mode: the page unit started by itself serves the Workbench page at
// http://127.0.0.1:8080/ until the process is stopped. No browser is opened.
#include "desktop/app/command_line.h"
#include "desktop/app/workbench.h"

int main(int argc, char** argv) {
  if (auto status = kestrova::desktop::handle_command_line(kestrova::desktop::kBrowserProgram, argc, argv)) return *status;
  // A browser tab shows the same title as the window.
  kestrova::desktop::page_unit().set_title(kestrova::desktop::kWorkbenchTitle).run_server("127.0.0.1", 8080);
  return 0;
}
