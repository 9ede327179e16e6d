/*
 * Drives an app's pages without a browser or a connection, by calling the dispatcher directly with
 * the JSON a page exchanges with it. Opening a path parses a snapshot into a Visit, which keeps
 * its own copy of the widgets; the refs it hands out read and change that copy by index. Typing
 * stays in the copy until an event goes out, since send() puts the value of every input and select
 * into each request. Replies to events and polls pass through take(), which throws on a refusal
 * and otherwise folds the changes back into the copy.
 */
#include "ui/testing.h"

#include "common/json_parse.h"
#include "common/json_write.h"
#include "ui/internal.h"

namespace kestrova::ui::testing {

namespace {

// These spellings serve twice: kind_of() matches a snapshot's "kind" against them, and the lookup
// errors print them. The return after the switch answers for a value that is none of the
// enumerators.
const char* kind_name(Widget::Kind kind) {
  switch (kind) {
    case Widget::Kind::Label:
      return "label";
    case Widget::Kind::Input:
      return "input";
    case Widget::Kind::Select:
      return "select";
    case Widget::Kind::Button:
      return "button";
    case Widget::Kind::Separator:
      return "separator";
    case Widget::Kind::Link:
      return "link";
    case Widget::Kind::Table:
      return "table";
    case Widget::Kind::Progress:
      return "progress";
    case Widget::Kind::Chart:
      return "chart";
  }
  return "widget";
}

// Inverts kind_name() by trying each listed kind. A new kind needs an entry in kKinds as well as a
// case above, or opening a page that holds one throws.
Widget::Kind kind_of(const std::string& name) {
  static constexpr Widget::Kind kKinds[] = {Widget::Kind::Label,  Widget::Kind::Input,     Widget::Kind::Select,
                                            Widget::Kind::Button, Widget::Kind::Separator, Widget::Kind::Link,
                                            Widget::Kind::Table,  Widget::Kind::Progress,  Widget::Kind::Chart};
  for (Widget::Kind k : kKinds) {
    if (name == kind_name(k)) return k;
  }
  throw Error("unknown widget kind \"" + name + "\"");
}

// Each option is a pair in the order [carried value, shown text]: choose() matches the first,
// choose_shown() the second.
Options options_of(const json::Value& v) {
  Options out;
  for (const auto& pair : v.as_array()) {
    out.emplace_back(pair.as_array().at(0).as_string(), pair.as_array().at(1).as_string());
  }
  return out;
}

// Null means that nothing is selected, which stays distinct from a selected option whose value is
// the empty string.
std::optional<std::string> optional_text(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.as_string();
}

// Applies one update (or snapshot entry) to a widget copy, as the page script does.
void apply(WidgetState& w, const json::Object& u) {
  // A key that is absent leaves its field as it was, so an update need carry no more than what
  // changed.
  if (const auto* text = u.find("text")) w.text = text->as_string();
  if (const auto* busy = u.find("busy")) w.busy = busy->as_bool();
  if (const auto* hidden = u.find("hidden")) w.hidden = hidden->as_bool();
  if (const auto* href = u.find("href")) w.href = href->as_string();
  // Lists come whole, not as differences: each is cleared before it is filled, or a second update
  // would append to the first.
  if (const auto* header = u.find("header")) {
    w.header.clear();
    for (const auto& h : header->as_array()) w.header.push_back(h.as_string());
  }
  if (const auto* rows = u.find("rows")) {
    w.rows.clear();
    for (const auto& r : rows->as_array()) {
      Row row;
      for (const auto& c : r.as_array()) {
        const json::Array& cell = c.as_array();
        row.emplace_back(cell.at(0).as_string(), cell.at(1).as_string());
        // The third element of a cell is optional: ["a", "b"] leaves the title at its default,
        // ["a", "b", "c"] sets it to "c".
        if (cell.size() > 2) row.back().title = cell.at(2).as_string();
      }
      w.rows.push_back(std::move(row));
    }
  }
  if (const auto* points = u.find("points")) {
    w.points.clear();
    for (const auto& p : points->as_array()) {
      const json::Value& value = p.as_array().at(1);
      // A null value is a gap in the chart: ["Mon", null] is stored as 0.0 with the last member
      // true, while ["Mon", 0] has it false, so the two can be told apart.
      w.points.push_back(
          ChartPoint{p.as_array().at(0).as_string(), value.is_null() ? 0.0 : value.as_real(), value.is_null()});
    }
  }
  // The kind decides how "value" is read: a number for progress, text or null for a select, text
  // for the rest. The early return keeps a progress number from reaching as_string() below.
  if (w.kind == Widget::Kind::Progress) {
    if (const auto* value = u.find("value")) w.progress = value->as_real();
    if (const auto* max = u.find("max")) w.max = max->as_real();
    return;
  }
  if (w.kind == Widget::Kind::Select) {
    if (const auto* options = u.find("options")) w.options = options_of(*options);
    if (const auto* value = u.find("value")) w.selected = optional_text(*value);
  } else if (const auto* value = u.find("value")) {
    w.value = value->as_string();
  }
}

// The driver's copies of a page's widgets, from their full JSON forms.
std::vector<WidgetState> widgets_of(const json::Array& snapshot) {
  std::vector<WidgetState> widgets;
  for (const auto& entry : snapshot) {
    const auto& e = entry.as_object();
    WidgetState w;
    w.id = e.at("id").as_string();
    w.kind = kind_of(e.at("kind").as_string());
    w.classes = e.at("classes").as_string();
    w.name = e.at("name").as_string();
    // "label" and "text" fill the same field; when an entry has both, "text" wins, because apply()
    // runs later.
    if (const auto* label = e.find("label")) w.text = label->as_string();
    if (const auto* password = e.find("password")) w.password = password->as_bool();
    if (const auto* level = e.find("level")) w.level = static_cast<int>(level->as_int());
    if (const auto* live = e.find("live")) w.live = live->as_bool();
    if (const auto* submits = e.find("submits")) w.submits = submits->as_string();
    if (const auto* escape = e.find("escape")) w.escape = escape->as_bool();
    // Must come after the kind is set, since apply() picks the reading of "value" by it.
    apply(w, e);
    widgets.push_back(std::move(w));
  }
  return widgets;
}

}  // namespace

struct Driver::Impl {
  explicit Impl(const App& app, const DriverOptions& o) : dispatcher(app, limits(app, o)) {}
  static detail::Limits limits(const App& app, const DriverOptions& o) {
    // The values are positional and must keep the order of the members of Limits; poll_hold is set
    // by name afterwards.
    detail::Limits l{o.title, app.lang(), o.max_visits, o.visit_idle_timeout};
    l.poll_hold = o.poll_hold;
    return l;
  }
  detail::Dispatcher dispatcher;
};

Driver::Driver(const App& app, const DriverOptions& options) : impl_(std::make_unique<Impl>(app, options)) {}

Driver::~Driver() = default;

Visit Driver::open(std::string_view path) {
  auto opened = impl_->dispatcher.open(path, detail::Dispatcher::Form::Snapshot);
  // Checked before the status so that a test sees the original exception with its type, not an
  // Error holding only the reply's text.
  if (opened.failure) std::rethrow_exception(opened.failure);
  if (opened.reply.status != 200) {
    throw Error("opening " + std::string(path) + " failed: " + opened.reply.body);
  }
  json::Value doc = json::parse(opened.reply.body);
  const auto& o = doc.as_object();
  // The visit keeps a pointer to this driver and sends everything through it, so the driver must
  // outlive it.
  Visit visit(this, o.at("visit").as_string(), o.at("title").as_string(), widgets_of(o.at("widgets").as_array()));
  visit.waiting_ = o.at("waiting").as_bool();
  if (const auto* nav = o.find("nav")) visit.nav_status_ = nav->as_string();
  if (const auto* lang = o.find("lang")) visit.lang_ = lang->as_string();
  return visit;
}

std::size_t Driver::live_visits() const { return impl_->dispatcher.live_visits(); }

Visit::Visit(Driver* d, std::string id, std::string title, std::vector<WidgetState> widgets)
    : driver_(d), id_(std::move(id)), title_(std::move(title)), widgets_(std::move(widgets)) {}

Visit::Visit(Visit&&) noexcept = default;
Visit& Visit::operator=(Visit&&) noexcept = default;
// Letting a Visit go does not call close(), so the dispatcher is not told that the page is gone.
Visit::~Visit() = default;

// Matches the key exactly against name or text within one kind, hidden widgets included. A widget
// whose name and text both equal the key counts once; a second matching widget throws rather than
// letting the first win.
std::size_t Visit::find(Widget::Kind kind, std::string_view key) const {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < widgets_.size(); ++i) {
    const auto& w = widgets_[i];
    if (w.kind != kind || (w.name != key && w.text != key)) continue;
    if (found) {
      throw Error(std::string("several ") + kind_name(kind) + "s match \"" + std::string(key) + "\"");
    }
    found = i;
  }
  if (found) return *found;
  std::string have;
  for (const auto& w : widgets_) {
    if (w.kind != kind) continue;
    have += have.empty() ? "" : ", ";
    // A button named save and showing Save is listed as "save" / "Save", one without a name as
    // "Save" alone: either string works as a key.
    have += "\"" + (w.name.empty() ? w.text : w.name + "\" / \"" + w.text) + "\"";
  }
  throw Error(std::string("no ") + kind_name(kind) + " matches \"" + std::string(key) + "\"; the page has " +
              (have.empty() ? std::string("none") : have));
}

// A ref holds this visit's address and an index, resolved once. It sees later updates, but after
// the page is replaced the index may belong to another widget, and after the Visit is moved the
// ref still points at the old object; look it up again in both cases.
LabelRef Visit::label(std::string_view key) { return LabelRef(this, find(Widget::Kind::Label, key)); }
InputRef Visit::input(std::string_view key) { return InputRef(this, find(Widget::Kind::Input, key)); }
SelectRef Visit::select(std::string_view key) { return SelectRef(this, find(Widget::Kind::Select, key)); }
ButtonRef Visit::button(std::string_view key) { return ButtonRef(this, find(Widget::Kind::Button, key)); }

// The reference points into widgets_ and ends when take() replaces the whole copy.
const WidgetState& Visit::widget(Widget::Kind kind, std::string_view key) const { return widgets_[find(kind, key)]; }

void Visit::press_enter(std::string_view input_key) {
  const WidgetState& in = widgets_[find(Widget::Kind::Input, input_key)];
  for (std::size_t i = 0; i < widgets_.size(); ++i) {
    if (!in.submits.empty() && widgets_[i].id == in.submits) {
      send("click", i);
      // Leaves at once: the reply may have replaced widgets_, and with it the element that in
      // refers to.
      return;
    }
  }
  throw Error("Enter in input \"" + in.text + "\" presses no button");
}

// Clicks the first button marked for Escape that is neither hidden nor busy, so a later one gets
// its turn when an earlier one is unavailable.
void Visit::press_escape() {
  for (std::size_t i = 0; i < widgets_.size(); ++i) {
    const WidgetState& w = widgets_[i];
    if (w.kind == Widget::Kind::Button && w.escape && !w.hidden && !w.busy) {
      send("click", i);
      return;
    }
  }
  throw Error("Escape presses no button here");
}

std::vector<std::string> Visit::label_texts() const {
  std::vector<std::string> out;
  for (const auto& w : widgets_) {
    if (w.kind == Widget::Kind::Label) out.push_back(w.text);
  }
  return out;
}

bool Visit::live() const {
  // An event naming no widget tells whether the visit is held without touching the page.
  json::Object probe{{"visit", id_}, {"event", "click"}, {"target", ""}, {"values", json::Object{}}};
  auto reply = driver_->impl_->dispatcher.event(json::dump(json::Value(std::move(probe)), json::Style::SingleLine));
  // Only 404 counts as gone; any other status, an error included, means the visit was found. The
  // reply bypasses take(), so the copy stays as it is.
  return reply.status != 404;
}

void Visit::close() { driver_->impl_->dispatcher.close(id_); }

// The target here is the language code, not a widget id. Current values go along as with any
// event, and a "replace" in the reply makes take() rebuild the copy, title and language.
void Visit::choose_language(std::string_view code) {
  json::Object values;
  for (const auto& w : widgets_) {
    if (w.kind == Widget::Kind::Input) {
      values.append_unique(w.id, w.value);
    } else if (w.kind == Widget::Kind::Select) {
      values.append_unique(w.id, w.selected ? json::Value(*w.selected) : json::Value());
    }
  }
  json::Object request{
      {"visit", id_}, {"event", "language"}, {"target", std::string(code)}, {"values", std::move(values)}};
  auto reply = driver_->impl_->dispatcher.event(json::dump(json::Value(std::move(request)), json::Style::SingleLine));
  take("choosing the language " + std::string(code), reply.status, reply.body);
}

void Visit::send(const char* event, std::size_t target) {
  json::Object values;
  for (const auto& w : widgets_) {
    if (w.kind == Widget::Kind::Input) {
      values.append_unique(w.id, w.value);
    } else if (w.kind == Widget::Kind::Select) {
      // No selection is sent as null, the same form optional_text() reads back.
      values.append_unique(w.id, w.selected ? json::Value(*w.selected) : json::Value());
    }
  }
  json::Object request{
      {"visit", id_}, {"event", event}, {"target", widgets_[target].id}, {"values", std::move(values)}};
  auto reply = driver_->impl_->dispatcher.event(json::dump(json::Value(std::move(request)), json::Style::SingleLine));
  take("the " + std::string(event) + " on " + widgets_[target].id, reply.status, reply.body);
}

bool Visit::poll() {
  json::Object request{{"visit", id_}};
  auto reply = driver_->impl_->dispatcher.poll(json::dump(json::Value(std::move(request)), json::Style::SingleLine));
  take("the poll", reply.status, reply.body);
  return waiting_;
}

// Returns at once when nothing is awaited. The deadline is checked only between polls, so a slow
// poll can overrun it, and a timeout of 0 on a waiting page throws without polling.
void Visit::settle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (waiting_) {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error("the page still waits after " + std::to_string(timeout.count()) + " ms");
    }
    poll();
  }
}

void Visit::take(const std::string& what, int status, const std::string& body) {
  // Parsed before the status is looked at, because a refusal is JSON too and its "error" goes into
  // the exception. A refusal throws before the copy is touched.
  json::Value doc = json::parse(body);
  const auto& o = doc.as_object();
  if (status != 200) {
    throw Error(what + " was refused (" + std::to_string(status) + "): " + o.at("error").as_string());
  }
  if (const auto* waiting = o.find("waiting")) waiting_ = waiting->as_bool();
  if (const auto* nav = o.find("nav")) nav_status_ = nav->as_string();
  if (const auto* replaced = o.find("replace")) {
    // The page built anew (in another language): the whole copy is replaced.
    const auto& r = replaced->as_object();
    widgets_ = widgets_of(r.at("widgets").as_array());
    title_ = r.at("title").as_string();
    lang_ = r.at("lang").as_string();
  }
  if (const auto* address = o.find("address")) address_ = address->as_string();
  // Applied after any replacement, so that updates land on the new widgets. An id the copy does
  // not hold is passed over.
  for (const auto& u : o.at("updates").as_array()) {
    const auto& update = u.as_object();
    const std::string& id = update.at("id").as_string();
    for (auto& w : widgets_) {
      if (w.id == id) apply(w, update);
    }
  }
  // An error inside a 200 reply is collected, not thrown: the event was taken and its updates
  // already stand.
  if (const auto* error = o.find("error")) notices_.push_back(error->as_string());
}

const WidgetState& LabelRef::state() const { return visit_->widgets_[index_]; }
const std::string& LabelRef::text() const { return state().text; }

const WidgetState& InputRef::state() const { return visit_->widgets_[index_]; }
const std::string& InputRef::value() const { return state().value; }
bool InputRef::password() const { return state().password; }
// Changes the copy only; the dispatcher learns of the text with the next event sent.
void InputRef::type(std::string text) { visit_->widgets_[index_].value = std::move(text); }

const WidgetState& SelectRef::state() const { return visit_->widgets_[index_]; }
const Options& SelectRef::options() const { return state().options; }
const std::optional<std::string>& SelectRef::value() const { return state().selected; }

std::vector<std::string> SelectRef::shown() const {
  std::vector<std::string> out;
  for (const auto& option : options()) out.push_back(option.second);
  return out;
}

void SelectRef::choose(const std::string& value) {
  WidgetState& w = visit_->widgets_[index_];
  bool present = false;
  for (const auto& option : w.options) present = present || option.first == value;
  if (!present) throw Error("select \"" + w.text + "\" offers no option carrying \"" + value + "\"");
  // Choosing what is already selected sends nothing, just as a browser raises no change event for
  // it.
  if (w.selected == value) return;
  // Set before sending, because send() reads the selection from the copy.
  w.selected = value;
  visit_->send("change", index_);
}

void SelectRef::choose_shown(const std::string& text) {
  const WidgetState& w = state();
  for (const auto& option : w.options) {
    if (option.second == text) {
      choose(option.first);
      // The first option showing the text wins. The walk must end here, as the reply to the change
      // may have replaced the options.
      return;
    }
  }
  throw Error("select \"" + w.text + "\" offers no option shown as \"" + text + "\"");
}

const WidgetState& ButtonRef::state() const { return visit_->widgets_[index_]; }
const std::string& ButtonRef::text() const { return state().text; }
bool ButtonRef::busy() const { return state().busy; }
bool ButtonRef::hidden() const { return state().hidden; }
// Sent whatever the copy's busy and hidden flags say; the outcome is left to the dispatcher.
void ButtonRef::click() { visit_->send("click", index_); }

}  // namespace kestrova::ui::testing
