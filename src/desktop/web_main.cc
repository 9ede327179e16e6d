// Browser mode: the Workbench page served by itself at
// http://127.0.0.1:8080/ until the process is stopped. No browser is opened;
// the address to open, with its access token, is printed on standard output.
#include <cstdio>
#include <exception>

#include "common/files.h"
#include "desktop/app/workbench.h"
#include "desktop/command_line.h"
#include "desktop/pages.h"
#include "research/comparison_table.h"
#include "research/run_table.h"

int main(int argc, char** argv) {
  if (auto status = kestrova::desktop::handle_command_line(kestrova::desktop::kBrowserProgram, argc, argv))
    return *status;
  kestrova::files::keep_data_dir_private();
  try {
    // A browser tab shows the same title as the window.
    kestrova::ui::App app;
    kestrova::desktop::register_workbench(app)
        .set_title(kestrova::desktop::kWorkbenchTitle)
        .run_server("127.0.0.1", 8080);
    // Asked to stop: runs still waiting for the model are cancelled (nothing
    // written for them); one recording its answer finishes first. Answers of
    // comparisons that wait are cancelled, each leaving its receipt.
    kestrova::research::runs().cancel_all();
    kestrova::research::comparisons().cancel_all();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova-web: %s\n", e.what());
    return 1;
  }
  return 0;
}
