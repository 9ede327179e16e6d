// The entry point of the packaged workbench: starts the launcher once.
#include "desktop/native/launcher.h"

int main() {
  kestrova::desktop::native::main();
  return 0;
}
