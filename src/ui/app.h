// An application: the pages it serves, by route, and its two blocking run
// modes.
//
//   ui::App app;
//   app.route("/", build_index);
//   app.run_window(1200, 800, "Title");        // native window, returns when closed
//   app.run_server("127.0.0.1", 8080);        // a browser points at the address
//
// Routes are registered before serving starts and stay fixed while it runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "ui/page.h"

namespace kestrova::ui {

// Builds the widgets of one visit.
using Builder = std::function<void(Page&)>;

class App {
 public:
  // Registers builder for an exact path ("/", "/about"). Throws Error when the
  // path does not start with "/", is reserved by the toolkit ("/_ui/..."), or
  // is registered already.
  App& route(std::string path, Builder builder);
  // The builder of path, or nullptr.
  const Builder* find(std::string_view path) const;
  bool empty() const { return routes_.empty(); }

  // The document title of pages that set none ("" when unset). run_window
  // uses its window title instead.
  App& set_title(std::string title);
  const std::string& title() const { return title_; }
  // The language of the page documents (the html lang attribute), "zh-CN" unless set.
  App& set_lang(std::string lang);
  const std::string& lang() const { return lang_; }

  // Browser mode: serves the pages at http://host:port/ until the process
  // ends; opens no browser. Only requests that carry the launch's access token
  // (or the cookie it sets) are served: the token is $KESTROVA_TOKEN when that
  // is set and not empty, 128 fresh random bits otherwise. Once serving, prints
  // the address to open, token included, as a line of its own on standard
  // output: http://127.0.0.1:<port>/?token=<token>. host must be a loopback
  // address ("127.0.0.1", "localhost" or "::1"); throws Error otherwise or
  // when the port cannot be had.
  void run_server(const std::string& host, int port) const;

  // Window mode: serves the pages on a free loopback port behind a secret only
  // the window knows, and shows "/" in a native window of width x height
  // titled title (also the pages' default document title). Returns when the
  // user has closed the window; the server is stopped by then. Throws Error
  // when this build has no window backend or the window cannot be opened.
  void run_window(int width, int height, const std::string& title) const;

 private:
  std::map<std::string, Builder, std::less<>> routes_;
  std::string title_;
  std::string lang_ = "zh-CN";
};

// The process-wide application that page units register with when loaded.
App& default_app();

}  // namespace kestrova::ui
