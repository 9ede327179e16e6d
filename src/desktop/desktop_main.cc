// The entry point of the packaged workbench: starts the launcher once.
#include "desktop/app/command_line.h"
#include "desktop/native/launcher.h"

int main(int argc, char** argv) {
  if (auto status = kestrova::desktop::handle_command_line(kestrova::desktop::kWindowProgram, argc, argv)) return *status;
  kestrova::desktop::native::main();
  return 0;
}
