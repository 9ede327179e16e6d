// A page with every kind of widget, for the browser and window tests.
//
//   ui_demo_page <port>                       browser mode at http://127.0.0.1:<port>/
//   ui_demo_page --window [--visits FILE]     window mode, 1200 x 800
//
// With --visits, every visit appends one line to FILE as its page is built.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "ui/app.h"

namespace ui = kestrova::ui;

namespace {

const ui::Options kFields = {
    {"physics", "⚛️ Physics / 物理"},
    {"biology", "🧬 Biology / 生物"},
    {"empty", "∅ Nothing here"},
};

ui::Options topics(const std::string& field) {
  if (field == "physics") return {{"optics", "Optics"}, {"quantum", "Quantum <matter>"}};
  if (field == "biology") return {{"genetics", "Genetics"}};
  return {};
}

void build(ui::Page& page, const std::string& visits_file) {
  if (!visits_file.empty()) std::ofstream(visits_file, std::ios::app) << "visit\n";
  page.label("Kestrova — 科研工作台 demo", "text-2xl font-bold");
  page.label("<b>not bold</b> & <script>alert(1)</script>\nsecond line").named("markup");
  page.label("① Inputs", "text-lg font-semibold mt-4");
  auto& name = page.input("Name", "Ada", "w-64");
  auto& secret = page.password("Secret", "s3cr3t", "w-96");
  auto& greeting = page.label("").named("greeting");
  page.button("Greet", [&] {
    greeting.set_text("Hello, " + name.value() + "!\nYour secret has " + std::to_string(secret.value().size()) +
                      " characters.");
  });
  page.button("Reset name", [&] { name.set_value(""); });
  page.separator();
  page.label("② Choices", "text-lg font-semibold mt-4");
  auto& field = page.select("Field", kFields, std::nullopt, "w-96");
  auto& topic = page.select("Topic", {}, std::nullopt, "w-96");
  auto& choice = page.label("").named("choice");
  field.on_change([&] {
    topic.set_options(field.value() ? topics(*field.value()) : ui::Options{});
    topic.set_value(std::nullopt);
    choice.set_text("field: " + field.value().value_or("none"));
  });
  auto& counter = page.label("0").named("counter");
  page.button("Count", [&] { counter.set_text(std::to_string(std::stoi(counter.text()) + 1)); });
  page.button("Show choice", [&] {
    choice.set_text("field: " + field.value().value_or("none") + ", topic: " + topic.value().value_or("none"));
  });
  page.button("Clear field", [&] { field.set_value(std::nullopt); });
  page.button("Fail", [&] {
    greeting.set_text("about to fail");
    throw std::runtime_error("the <demo> handler failed on purpose");
  });
  page.button("Slow", [] { std::this_thread::sleep_for(std::chrono::milliseconds(600)); });
}

}  // namespace

int main(int argc, char** argv) {
  std::string visits_file;
  bool window = false;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--window") {
      window = true;
    } else if (arg == "--visits" && i + 1 < argc) {
      visits_file = argv[++i];
    } else {
      port = std::atoi(arg.c_str());
    }
  }
  if (!window && port <= 0) {
    std::cerr << "usage: ui_demo_page <port> | --window [--visits FILE]\n";
    return 2;
  }
  ui::App app;
  app.route("/", [visits_file](ui::Page& page) { build(page, visits_file); });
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
