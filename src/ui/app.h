// An application: the pages and downloads it serves, by route, its
// navigation bar, and its two blocking run modes.
//
//   ui::App app;
//   app.route("/", build_index);
//   app.route("/projects/{id}", [](ui::Page& page) {
//     auto project = load(page.param("id"));        // throws ui::NotFound when none
//     page.heading(project.title, 1);
//   });
//   app.download("/projects/{id}/export.json", [](const ui::RouteParams& p) {
//     return ui::Download{export_json(p.at("id")), "application/json", "export.json"};
//   });
//   app.nav("工作台", "/").nav("项目", "/projects");
//   app.run_window(1200, 800, "Title");        // native window, returns when closed
//   app.run_server("127.0.0.1", 8080);        // a browser points at the address
//
// A route is a path whose segments are either literal or a parameter
// "{name}" that takes one whole segment of the visited path. A path that
// matches a literal route goes to it; otherwise to the first route
// registered whose pattern it fits. Query strings play no part in matching.
// Routes and the navigation bar are set up before serving starts and stay
// fixed while it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/language.h"
#include "ui/page.h"

namespace kestrova::ui {

// The visits a server or driver keeps by default: at most this many live at
// once (the least recently used go first), each dropped after this long idle.
inline constexpr std::size_t kDefaultMaxVisits = 100;
inline constexpr std::chrono::seconds kDefaultVisitIdleTimeout = std::chrono::minutes(30);
// The fewest characters a chosen access token (KESTROVA_TOKEN) may have.
inline constexpr std::size_t kMinTokenLength = 16;

// Builds the widgets of one visit.
using Builder = std::function<void(Page&)>;

// What a download route answers: the bytes, their content type and the name
// the browser saves them under.
struct Download {
  std::string bytes;
  std::string content_type = "application/octet-stream";
  std::string filename = "download";
};
// Answers one download; may throw NotFound (404) or anything else (500).
using DownloadFn = std::function<Download(const RouteParams&)>;

// One entry of the navigation bar.
struct NavEntry {
  std::string text;
  std::string href;
};

// A short text at the end of the navigation bar about something outside the
// pages (work under way, say), and where it leads. text() runs on the UI
// thread when a page is built and whenever changed has been raised since;
// "" hides it. changed must outlive the app.
struct NavStatus {
  std::function<std::string()> text;
  std::string href;
  const Signal* changed = nullptr;
};

// Where a path leads: a page builder or a download, with the route's parameters.
struct Resolved {
  const Builder* page = nullptr;
  const DownloadFn* download = nullptr;
  RouteParams params;
};

class App {
 public:
  // Registers builder for a route ("/", "/about", "/projects/{id}"). Throws
  // Error when the pattern does not start with "/", is reserved by the
  // toolkit ("/_ui/..."), has a malformed or repeated parameter, or is
  // registered already (as a page or a download).
  App& route(std::string pattern, Builder builder);
  // Registers a download route, under the same rules as route.
  App& download(std::string pattern, DownloadFn fn);
  // Adds an entry to the navigation bar that the toolkit shows above every
  // page (none while no entry is added). href is a path on this server;
  // throws Error otherwise or for an empty text. For pages that speak every
  // language, text is shown translated in the context i18n::kNavigation
  // (register it with i18n::markc("navigation", text)).
  App& nav(std::string text, std::string href);
  const std::vector<NavEntry>& nav_entries() const { return nav_; }
  // Shows a nav status (NavStatus above) at the end of the navigation bar of
  // every page, kept up to date while the page is open. href is a path on
  // this server; throws Error otherwise.
  App& nav_status(std::function<std::string()> text, std::string href, const Signal& changed);
  // The nav status, or nullptr.
  const NavStatus* nav_status() const { return nav_status_ ? &*nav_status_ : nullptr; }

  // Where the path part of a request target leads (still percent-encoded, a
  // query after "?" ignored); nullopt when nowhere, including a parameter
  // that decodes to nothing, to a "/" or to ill-formed UTF-8.
  std::optional<Resolved> resolve(std::string_view target) const;
  // The builder of path, or nullptr.
  const Builder* find(std::string_view path) const;
  bool empty() const { return routes_.empty(); }

  // The document title of pages that set none ("" when unset). run_window
  // uses its window title instead.
  App& set_title(std::string title);
  const std::string& title() const { return title_; }
  // The language of the page documents (the html lang attribute), "zh-CN" unless set.
  App& set_lang(std::string lang);
  // The language of the documents now: the one set, or, for pages that speak
  // every language (language_switch), the tag of i18n::language().
  std::string lang() const;

  // The pages speak every language of the message catalogue (i18n): the
  // documents' language follows i18n::language(), the navigation bar's
  // entries are shown translated (their texts are the catalogue's), and the
  // bar ends with a switch that offers each language in its own name.
  // Choosing one sets the process's language, calls on_choose with it on the
  // UI thread (to keep the choice; what it throws is shown as a handler's
  // failure), and renders the visit's page again in place: its builder runs
  // anew for the address the page shows, the texts typed and the choices
  // made in its inputs and selects (or set there by handlers) are kept
  // (matched by their place on the page), while a value still as the
  // builder gave it comes from the new build, in the new language; the old
  // page's waiting work is cancelled with it. Every other open visit is
  // rendered again in the new language when it next hears from the server
  // (an event or a poll). A page's own control can do the same from its
  // handler (Page::choose_language).
  App& language_switch(std::function<void(i18n::Language)> on_choose);
  bool speaks_languages() const { return static_cast<bool>(on_language_); }
  // Sets the process's language and calls on_choose (UI thread).
  void choose_language(i18n::Language language) const;

  // Browser mode: serves the pages at http://host:port/ until the process is
  // asked to stop (Ctrl+C, SIGINT or SIGTERM), then stops the server (every
  // visit closed, their waiting work cancelled) and returns; opens no browser.
  // Call it before starting threads of one's own: it keeps the stop requests
  // for itself. Only browsers that opened the address with the launch's
  // access token are served: the token is $KESTROVA_TOKEN when that is set
  // and not empty (refused with Error when shorter than kMinTokenLength), 128
  // fresh random bits otherwise. Once serving, prints the address to open,
  // token included, as a line of its own on standard output:
  // http://127.0.0.1:<port>/?token=<token>. Opening it leads the browser on
  // to the launch's own host name under localhost, whose cookie stands for
  // the token from then on (see server.h). host must be a loopback
  // address ("127.0.0.1", "localhost" or "::1"); throws Error otherwise or
  // when the port cannot be had.
  void run_server(const std::string& host, int port) const;

  // Window mode: serves the pages on a free loopback port behind a secret only
  // the window knows, and shows "/" in a native window of width x height
  // titled title (also the pages' default document title). Returns when the
  // user has closed the window; the server is stopped by then. Throws Error
  // when this build has no window backend or the window cannot be opened.
  void run_window(int width, int height, const std::string& title) const;
  // Window mode: when the user closes the window, question() (on the
  // window's thread) says what to ask first; "" closes at once. With a
  // question, a dialog offers to keep the window open (the default) or to
  // close it anyway.
  App& confirm_close(std::function<std::string()> question);

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // "{name}" for a parameter
    bool literal = true;
    Builder page;
    DownloadFn download;
  };
  void add(std::string pattern, Builder page, DownloadFn download);
  std::vector<Route> routes_;
  std::vector<NavEntry> nav_;
  std::optional<NavStatus> nav_status_;
  std::function<std::string()> close_question_;
  std::string title_;
  std::string lang_ = "zh-CN";
  std::function<void(i18n::Language)> on_language_;
};

// Whether href is a path on this server that a link may lead to: it starts
// with a single "/", holds no backslash, white space or control character.
bool is_local_href(std::string_view href);

}  // namespace kestrova::ui
