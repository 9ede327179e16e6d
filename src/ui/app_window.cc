// Window mode lives in a file of its own: a program that never opens a window
// links nothing of it, and with it none of the native window toolkit.
#include <string>
#include <utility>

#include "i18n/catalogue.h"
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
  WindowOptions window;
  window.width = width;
  window.height = height;
  window.title = title;
  window.url = server.entry_url();
  window.close_question = close_question_;
  if (speaks_languages()) {
    // The title and the close dialog's answers in the language spoken now,
    // which the pages' switch may change while the window is open.
    window.title = i18n::tr(i18n::language(), std::string_view(title));
    window.title_now = [title] { return i18n::tr(i18n::language(), std::string_view(title)); };
    window.answers_now = [] { return std::pair{i18n::tr("取消"), i18n::tr("仍然关闭")}; };
  } else if (lang().rfind("zh", 0) == 0) {
    window.keep_open = "取消";
    window.close_anyway = "仍然关闭";
  }
  show_window(window);
  server.stop();
}

}  // namespace kestrova::ui
