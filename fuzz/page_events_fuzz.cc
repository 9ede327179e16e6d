// The page toolkit's event handling on arbitrary request bodies. A visit of a
// page with every kind of widget is opened for each input, and every "@V" in
// the input is replaced by its id, so that bodies can reach the handlers. The
// answer is always 200, 400 or 404 with a JSON object for a body.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_parse.h"
#include "fuzz_home.h"
#include "ui/app.h"
#include "ui/internal.h"

namespace json = kestrova::json;
namespace ui = kestrova::ui;
using kestrova::fuzzing::fail;

namespace {

ui::Options topics(const std::string& field) {
  if (field == "physics") return {{"optics", "Optics"}, {"quantum", "Quantum <matter>"}};
  return {};
}

// w1 label, w2 input, w3 password, w4 select, w5 select, w6 label,
// w7..w10 buttons, w11 separator.
void build(ui::Page& page) {
  page.label("Demo");
  auto& name = page.input("Name", "Ada");
  auto& secret = page.password("Secret", "s3cr3t");
  auto& field = page.select("Field", {{"physics", "Physics"}, {"biology", "Biology"}, {"empty", "∅"}}, std::nullopt);
  auto& topic = page.select("Topic", {}, std::nullopt);
  auto& out = page.label("0");
  field.on_change([&] {
    topic.set_options(field.value() ? topics(*field.value()) : ui::Options{});
    topic.set_value(std::nullopt);
  });
  page.button("Greet", [&] { out.set_text("Hello, " + name.value() + " " + std::to_string(secret.value().size())); });
  page.button("Count", [&] { out.set_text(std::to_string(std::stoll(out.text()) + 1)); });
  page.button("Reset", [&] {
    name.set_value("");
    field.set_value(std::nullopt);
  });
  page.button("Fail", [] { throw std::runtime_error("failed on purpose"); });
  page.separator();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ui::App app = [] {
    ui::App a;
    a.route("/", build);
    return a;
  }();
  static ui::detail::Dispatcher dispatcher(app, ui::detail::Limits{});

  auto opened = dispatcher.open("/", ui::detail::Dispatcher::Form::Snapshot);
  if (opened.reply.status != 200) fail("the demo page did not open");
  std::string visit = json::parse(opened.reply.body).as_object().at("visit").as_string();

  std::string body(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; (at = body.find("@V", at)) != std::string::npos; at += visit.size()) {
    body.replace(at, 2, visit);
  }
  ui::detail::Reply reply = dispatcher.event(body);
  if (reply.status != 200 && reply.status != 400 && reply.status != 404) fail("an event answered another status");
  json::Value answer;
  try {
    answer = json::parse(reply.body);
  } catch (const std::exception&) {
    fail("an event answer that is not JSON");
  }
  if (!answer.is_object()) fail("an event answer that is not an object");
  dispatcher.close(visit);
  return 0;
}
