// The entry point of the packaged workbench: starts the launcher once.
#include <cstdio>
#include <exception>

#include "common/files.h"
#include "desktop/command_line.h"
#include "desktop/launcher.h"

int main(int argc, char** argv) {
  if (auto status = kestrova::desktop::handle_command_line(kestrova::desktop::kWindowProgram, argc, argv))
    return *status;
  kestrova::files::keep_data_dir_private();
  try {
    kestrova::desktop::native::main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova: %s\n", e.what());
    return 1;
  }
  return 0;
}
