// An in-process driver for page tests. It speaks to the toolkit exactly as
// the browser's script does (the same event requests and updates, on the same
// UI thread), without HTTP, and keeps its own copy of the page as a browser
// would: typing changes only that copy; the typed values travel with the next
// click or choice, and the handler's changes come back when it has ended.
//
//   ui::testing::Driver driver(app);
//   auto page = driver.open("/");
//   page.input("Base URL").type("http://127.0.0.1:9/v1");
//   page.button("保存设置").click();
//   EXPECT_EQ(page.label("settings_status").text(), "✅ 已保存");
//   page.select("学科").choose("physics");          // runs its change callback
//   EXPECT_EQ(page.select("研究方向").value(), std::nullopt);
//
// What waiting work (ui/waiting.h) changes comes back as the page script
// gets it: by polling, while the last reply said that the visit waits.
//
//   page.button("跑研究（LLM）").click();             // starts waiting work
//   page.settle();                                  // polls until nothing waits
//
// Widgets are found by a key that matches either the name given with
// .named(...) or the shown text: a label's, link's or button's text, an
// input's, select's or progress bar's label, a table's caption or a chart's
// title. Links, tables, progress bars and charts are only read (widget()). A key that matches no widget of the kind, or
// several, throws ui::Error listing what the page holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.h"
#include "ui/page.h"

namespace kestrova::ui::testing {

// The driver's copy of one widget.
struct WidgetState {
  std::string id;
  Widget::Kind kind = Widget::Kind::Label;
  std::string text;  // label or button text; the label of an input or select
  std::string classes;
  std::string name;
  std::string value;  // input: current text
  bool password = false;
  Options options;                      // select
  std::optional<std::string> selected;  // select: value or none
  bool busy = false;                    // button
  bool hidden = false;                  // button, link
  bool escape = false;                  // button: Escape presses it while shown
  int level = 0;                        // label: 1 to 3 for a heading
  bool live = false;                    // label: a status label
  std::string submits;                  // input: id of the button Enter presses, or ""
  std::string href;                     // link
  std::vector<std::string> header;      // table
  std::vector<Row> rows;                // table
  double progress = 0;                  // progress: value
  double max = 0;                       // progress: maximum
  std::vector<ChartPoint> points;       // chart
};

class Visit;

class LabelRef {
 public:
  const std::string& text() const;
  const WidgetState& state() const;

 private:
  friend class Visit;
  LabelRef(Visit* v, std::size_t i) : visit_(v), index_(i) {}
  Visit* visit_;
  std::size_t index_;
};

class InputRef {
 public:
  const std::string& value() const;
  bool password() const;
  // Replaces the input's text, as typing into the emptied field would.
  void type(std::string text);
  const WidgetState& state() const;

 private:
  friend class Visit;
  InputRef(Visit* v, std::size_t i) : visit_(v), index_(i) {}
  Visit* visit_;
  std::size_t index_;
};

class SelectRef {
 public:
  const Options& options() const;
  const std::optional<std::string>& value() const;
  // The shown texts of the options, in order.
  std::vector<std::string> shown() const;
  // Chooses the option carrying value and sends the change, as the browser
  // does when the user picks another option (nothing is sent when it is
  // chosen already). Throws ui::Error when no option carries value.
  void choose(const std::string& value);
  // Chooses the option whose shown text is text.
  void choose_shown(const std::string& text);
  const WidgetState& state() const;

 private:
  friend class Visit;
  SelectRef(Visit* v, std::size_t i) : visit_(v), index_(i) {}
  Visit* visit_;
  std::size_t index_;
};

class ButtonRef {
 public:
  const std::string& text() const;
  bool busy() const;
  bool hidden() const;
  // Sends a click with the current values of the visit's inputs and selects,
  // waits until its handler has ended and applies the changes. A busy or
  // hidden button's click is sent too; the toolkit runs nothing for it.
  void click();
  const WidgetState& state() const;

 private:
  friend class Visit;
  ButtonRef(Visit* v, std::size_t i) : visit_(v), index_(i) {}
  Visit* visit_;
  std::size_t index_;
};

class Driver;

// One open page (one visit). Movable; the driver must outlive it.
class Visit {
 public:
  Visit(Visit&&) noexcept;
  Visit& operator=(Visit&&) noexcept;
  ~Visit();

  LabelRef label(std::string_view key);
  InputRef input(std::string_view key);
  SelectRef select(std::string_view key);
  ButtonRef button(std::string_view key);
  // The copy of a widget of any kind, as the page shows it now.
  const WidgetState& widget(Widget::Kind kind, std::string_view key) const;
  // Presses Enter in an input: clicks the button it submits (ui::Error when none).
  void press_enter(std::string_view input_key);

  // Every widget in page order, as the page shows it now.
  const std::vector<WidgetState>& widgets() const { return widgets_; }
  // The texts of all labels, in page order.
  std::vector<std::string> label_texts() const;
  const std::string& title() const { return title_; }
  // Failure notices shown so far (the message of each handler that threw),
  // oldest first; clear_notices() forgets them.
  const std::vector<std::string>& notices() const { return notices_; }
  void clear_notices() { notices_.clear(); }
  // Whether the toolkit still holds the visit (false after close, eviction
  // or idle expiry; events then fail with ui::Error).
  bool live() const;
  // Leaves the page, as closing the tab does.
  void close();
  // Presses the navigation bar's language switch for code ("en", "zh"), with
  // the current values of the inputs and selects, as the page script does;
  // the page comes back built anew in that language.
  void choose_language(std::string_view code);
  // The language the page is shown in (its <html lang>).
  const std::string& lang() const { return lang_; }

  // Whether the last reply said that the visit has waiting work pending.
  bool waiting() const { return waiting_; }
  // The app's nav status as the page shows it ("" when hidden or none).
  const std::string& nav_status() const { return nav_status_; }
  // The address a handler last put into the address bar (Page::set_address),
  // "" while none has.
  const std::string& address() const { return address_; }
  // Presses Escape, as on the page: clicks the shown button that takes it;
  // throws ui::Error when none does.
  void press_escape();
  // Asks once for what waiting work changed, as the page script does (the
  // toolkit holds the answer until something changed, a second at most),
  // and applies it; returns waiting().
  bool poll();
  // Polls while the visit waits; throws ui::Error when it still waits after
  // timeout.
  void settle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  friend class Driver;
  friend class InputRef;
  friend class SelectRef;
  friend class ButtonRef;
  friend class LabelRef;
  Visit(Driver* d, std::string id, std::string title, std::vector<WidgetState> widgets);
  std::size_t find(Widget::Kind kind, std::string_view key) const;
  void send(const char* event, std::size_t target);
  // Applies an event or poll reply; throws ui::Error on a refusal.
  void take(const std::string& what, int status, const std::string& body);

  Driver* driver_;
  std::string id_;
  std::string title_;
  std::vector<WidgetState> widgets_;
  std::vector<std::string> notices_;
  bool waiting_ = false;
  std::string nav_status_;
  std::string address_;
  std::string lang_;
};

struct DriverOptions {
  std::string title;  // default document title
  std::size_t max_visits = kDefaultMaxVisits;
  std::chrono::seconds visit_idle_timeout = kDefaultVisitIdleTimeout;
  std::chrono::milliseconds poll_hold = std::chrono::seconds(1);  // longest wait of one poll
};

class Driver {
 public:
  // app must outlive the driver.
  explicit Driver(const App& app, const DriverOptions& options = {});
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Opens a new visit of path: runs its builder on the UI thread. A builder
  // that throws makes open rethrow that very exception; an unknown path
  // throws ui::Error.
  Visit open(std::string_view path = "/");
  std::size_t live_visits() const;

 private:
  friend class Visit;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::ui::testing
