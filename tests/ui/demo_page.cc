// Pages with every kind of widget, for the browser and window tests: "/",
// a project list at "/projects", one page per project at "/projects/{id}"
// (p1, p2 and "研究 1"; any other id is not found) and its export download.
//
//   ui_demo_page <port>                       browser mode at http://127.0.0.1:<port>/
//   ui_demo_page --window [--visits FILE]     window mode, 1200 x 800
//
// With --visits, every visit appends one line to FILE as its page is built.
// With --english-soon the pages speak every language, and about a second
// after "/" is first built it chooses English, as the language switch does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "i18n/language.h"
#include "ui/app.h"
#include "ui/signal.h"

namespace ui = kestrova::ui;

namespace {

// The argument list picks browser or window mode, and one App then carries the routes, the export
// download and the navigation for both. The builder functions fill a page with widgets, and the
// handlers they attach read and change those widgets directly, so what a visitor does is kept in
// the page's own widgets and not in globals. The list, the project page and the export share one
// fixed set of ids, and the latter two refuse an id outside it with NotFound.
const ui::Options kFields = {
    {"physics", "⚛️ Physics / 物理"},
    {"biology", "🧬 Biology / 生物"},
    {"empty", "∅ Nothing here"},
};

// An unknown field yields no options, and so does "empty", which kFields offers so that a choice
// can lead to an empty topic list.
ui::Options topics(const std::string& field) {
  if (field == "physics") return {{"optics", "Optics"}, {"quantum", "Quantum <matter>"}};
  if (field == "biology") return {{"genetics", "Genetics"}};
  return {};
}

void build(ui::Page& page, const std::string& visits_file) {
  // The temporary stream closes at the end of this statement, so the line is in the file before
  // any widget is added.
  if (!visits_file.empty()) std::ofstream(visits_file, std::ios::app) << "visit\n";
  page.heading("Kestrova — 科研工作台 demo", 1, "text-2xl font-bold");
  page.label("<b>not bold</b> & <script>alert(1)</script>\nsecond line").named("markup");
  page.heading("① Inputs", 2, "text-lg font-semibold mt-4");
  auto& name = page.input("Name", "Ada", "w-64");
  auto& secret = page.password("Secret", "s3cr3t", "w-96");
  auto& greeting = page.status().named("greeting");
  // The handlers capture by reference names that are themselves references to widgets, so they
  // depend on the widgets outliving this function; a plain local captured the same way would
  // dangle. With the initial values the greeting reads "Hello, Ada!" and counts 6 characters.
  auto& greet = page.button("Greet", [&] {
    greeting.set_text("Hello, " + name.value() + "!\nYour secret has " + std::to_string(secret.value().size()) +
                      " characters.");
  });
  name.submits(greet);
  page.button("Reset name", [&] { name.set_value(""); });
  page.separator();
  page.heading("② Choices", 2, "text-lg font-semibold mt-4");
  auto& field = page.select("Field", kFields, std::nullopt, "w-96");
  auto& topic = page.select("Topic", {}, std::nullopt, "w-96");
  auto& choice = page.label("").named("choice");
  // The options are replaced first and the value cleared after, so a topic of the previous field
  // never stays chosen. Choosing "biology" leaves only "genetics" to pick; with no field the list
  // is empty and the label says "field: none".
  field.on_change([&] {
    topic.set_options(field.value() ? topics(*field.value()) : ui::Options{});
    topic.set_value(std::nullopt);
    choice.set_text("field: " + field.value().value_or("none"));
  });
  auto& counter = page.label("0").named("counter");
  // The label's text is the only store of the count. std::stoi needs it to be a number, which
  // holds because it starts as "0" and only this handler writes it.
  page.button("Count", [&] { counter.set_text(std::to_string(std::stoi(counter.text()) + 1)); });
  page.button("Show choice", [&] {
    choice.set_text("field: " + field.value().value_or("none") + ", topic: " + topic.value().value_or("none"));
  });
  page.button("Clear field", [&] { field.set_value(std::nullopt); });
  // The status text changes before the throw, so the handler has already altered the page when it
  // fails.
  page.button("Fail", [&] {
    greeting.set_text("about to fail");
    throw std::runtime_error("the <demo> handler failed on purpose");
  });
  page.button("Slow", [] { std::this_thread::sleep_for(std::chrono::milliseconds(600)); });
  page.link("All projects", "/projects");
}

// %g keeps six significant digits and drops trailing zeros, so 0.1 * 6, which is slightly more
// than 0.6 as a double, is shown as "0.6".
std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

const std::vector<std::string> kProjects = {"p1", "p2", "研究 1"};

// Only this id has characters that a URL path must escape: its UTF-8 bytes and the space are
// written out by hand. Another id of that kind in kProjects needs its own escaped form here, while
// the lookups keep comparing the plain one.
std::string href_of(const std::string& id) {
  return "/projects/" + (id == "研究 1" ? std::string("%E7%A0%94%E7%A9%B6%201") : id);
}

void build_projects(ui::Page& page) {
  page.heading("Projects", 1, "text-2xl font-bold");
  std::vector<ui::Row> rows;
  for (const std::string& id : kProjects) rows.push_back({ui::Cell(id, href_of(id)), id == "p2" ? "<b>2</b>" : "1"});
  page.table("Saved projects", {"Project", "Iterations"}, rows).named("projects");
}

void build_project(ui::Page& page) {
  const std::string& id = page.param("id");
  // The check comes before the first widget, so an unknown id leaves no half-built page.
  if (std::find(kProjects.begin(), kProjects.end(), id) == kProjects.end()) {
    throw ui::NotFound("No project \"" + id + "\".");
  }
  page.heading("Project " + id, 1, "text-2xl font-bold");
  auto& progress = page.progress("Iterations", 3, 10, "w-96").named("iterations");
  auto& scores =
      page.chart("Scores", ui::ChartKind::Line, {{"1", 0.25}, {"2", 0.5}, {"3", 0.4}}).axes("Iteration", "Score");
  page.chart("Findings <per phase>", ui::ChartKind::Bar, {{"abduction", 4}, {"deduction", 2}, {"induction", 5}});
  auto& log = page.table("Iterations so far", {"#", "Score"}, {{"1", "0.25"}, {"2", "0.5"}, {"3", "0.4"}});
  auto& status = page.status().named("status");
  // Points and rows are copied, extended and set back, since changing the copies alone would not
  // touch the widgets. The value is computed before the new point is added: with 3 points it is
  // 0.1 * 6 = 0.6, the new point and row are numbered 4, the progress goes from 3 to 4 and the
  // status says "iteration 4 added".
  page.button("Add iteration", [&] {
    auto points = scores.points();
    double value = 0.1 * static_cast<double>(points.size() + 3);
    points.push_back({std::to_string(points.size() + 1), value});
    scores.set_points(points);
    auto rows = log.rows();
    rows.push_back({std::to_string(rows.size() + 1), number(value)});
    log.set_rows(rows);
    progress.set_value(progress.value() + 1);
    status.set_text("iteration " + std::to_string(points.size()) + " added");
  });
  page.link("Export as JSON", href_of(id) + "/export.json");
  page.link("Back to the projects", "/projects");
}

// The id goes into the JSON without escaping. That works because only ids from kProjects get past
// the check, and none of them holds a quote or a backslash.
ui::Download export_project(const ui::RouteParams& params) {
  const std::string& id = params.at("id");
  if (std::find(kProjects.begin(), kProjects.end(), id) == kProjects.end()) throw ui::NotFound("no project " + id);
  return {"{\"project_id\": \"" + id + "\"}", "application/json", id + ".json"};
}

}  // namespace

int main(int argc, char** argv) {
  std::string visits_file;
  bool window = false;
  int port = 0;
  bool ask_before_close = false;
  bool english_soon = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--window") {
      window = true;
    } else if (arg == "--english-soon") {
      english_soon = true;
    } else if (arg == "--ask-before-close") {
      ask_before_close = true;
    } else if (arg == "--visits" && i + 1 < argc) {
      visits_file = argv[++i];
    } else {
      // Whatever matches no option is taken as the port, including a final --visits without its
      // file. std::atoi turns text without a leading number into 0, which the check below refuses
      // in browser mode.
      port = std::atoi(arg.c_str());
    }
  }
  if (!window && port <= 0) {
    std::cerr << "usage: ui_demo_page <port> | --window [--visits FILE]\n";
    return 2;
  }
  ui::App app;
  app.set_title("Kestrova demo");
  // Raised once, a second after the first page was built.
  static ui::Signal soon;
  app.route("/", [visits_file, english_soon](ui::Page& page) {
    build(page, visits_file);
    if (!english_soon || !page.speaks_languages()) return;
    // The page follows the signal before the thread that raises it is started, so the first page
    // cannot miss it. The language check skips the switch when English is already in use.
    page.follow(soon, [&page] {
      if (kestrova::i18n::language() != kestrova::i18n::Language::En)
        page.choose_language(kestrova::i18n::Language::En);
    });
    static std::once_flag started;
    // Later visits start no second thread. The detached thread uses only the static signal, never
    // the page or a local of main, so it does not matter to it when the page goes away.
    std::call_once(started, [] {
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        soon.raise();
      }).detach();
    });
  });
  app.route("/projects", build_projects);
  app.route("/projects/{id}", build_project);
  app.download("/projects/{id}/export.json", export_project);
  app.nav("Demo", "/").nav("Projects", "/projects");
  if (english_soon) app.language_switch([](kestrova::i18n::Language) {});
  if (ask_before_close) app.confirm_close([] { return std::string("还有工作在进行，仍要关闭？"); });
  try {
    if (window) {
      app.run_window(1200, 800, "Kestrova — 科研工作台");
    } else {
      app.run_server("127.0.0.1", port);
    }
  } catch (const std::exception& e) {
    std::cerr << "ui_demo_page: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
