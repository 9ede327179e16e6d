// Window mode lives in a file of its own: a program that never opens a window
// links nothing of it, and with it none of the native window toolkit.
#include "ui/app.h"
#include "ui/server.h"
#include "ui/window.h"

namespace kestrova::ui {

void App::run_window(int width, int height, const std::string& title) const {
  if (!window_backend_available()) throw Error("this build has no native window backend");
  if (width <= 0 || height <= 0) throw Error("a window needs a positive width and height");
  ServerOptions options;
  options.require_secret = true;
  options.title = title;
  Server server(*this, options);
  server.start();
  show_window(WindowOptions{width, height, title, server.entry_url()});
  server.stop();
}

}  // namespace kestrova::ui
