// A native window that shows one web page. One backend file per platform
// implements show_window; builds without one get a backend that refuses.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace kestrova::ui {

struct WindowOptions {
  int width = 1200;
  int height = 800;
  std::string title;
  std::string url;  // the first URL the window opens
  // Asked when the user closes the window: a question ("" to close at once)
  // that a dialog puts before closing, with the two answers' texts. The
  // window stays unless the user chooses to close.
  std::function<std::string()> close_question;
  std::string keep_open = "Cancel";
  std::string close_anyway = "Close anyway";
  // For a title and answers that may change while the window is open (the
  // page's language): the title as it reads now, asked whenever the page's
  // document title changes, and the two answers as they read now, asked when
  // the dialog opens. Without them, title, keep_open and close_anyway stay.
  std::function<std::string()> title_now;
  std::function<std::pair<std::string, std::string>()> answers_now;
};

// Whether this build has a native window backend.
bool window_backend_available();

// Opens the window on the calling thread (which becomes the platform's UI
// loop), shows url and returns when the user closes the window. Navigation
// stays on url's origin. Throws ui::Error when no display or backend is there.
void show_window(const WindowOptions& options);

}  // namespace kestrova::ui
