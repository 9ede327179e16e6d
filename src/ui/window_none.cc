// Builds without a native window toolkit: run_window reports that plainly.
#include "ui/page.h"
#include "ui/window.h"

namespace kestrova::ui {

bool window_backend_available() { return false; }

void show_window(const WindowOptions&) { throw Error("this build has no native window backend"); }

}  // namespace kestrova::ui
