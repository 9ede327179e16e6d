// The entry point of the packaged workbench: starts the launcher once.
#include <cstdio>
#include <exception>

#include "desktop/native/launcher.h"

int main() {
  try {
    kestrova::desktop::native::main();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrova: %s\n", e.what());
    return 1;
  }
  return 0;
}
