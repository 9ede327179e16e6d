// The Workbench page served in browser mode on a port of the test's
// choosing (kestrova-web itself always takes 8080).   usage: workbench_server <port>
#include <cstdlib>

#include "desktop/app/workbench.h"
#include "desktop/pages.h"
#include "research/run_table.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The same document title as kestrova-web and the window.
  kestrova::ui::App app;
  kestrova::desktop::register_workbench(app)
      .set_title(kestrova::desktop::kWorkbenchTitle)
      .run_server("127.0.0.1", std::atoi(argv[1]));
  kestrova::research::runs().cancel_all();  // as kestrova-web does when asked to stop
  return 0;
}
