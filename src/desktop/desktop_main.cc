// The entry point of the packaged workbench: starts the launcher once.
#include <cstdio>
#include <exception>

#include "desktop/command_line.h"
#include "desktop/launcher.h"

int main(int argc, char** argv) {
  if (auto status = kestrova::desktop::handle_command_line(kestrova::desktop::kWindowProgram, argc, argv))
    return *status;
  try {
    kestrova::desktop::native::main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova: %s\n", e.what());
    return 1;
  }
  return 0;
}
