// The page toolkit: widgets that a page builder creates for one visit.
//
// A page builder runs anew for every visit (each load or reload of a page)
// and creates widgets in the order they appear, one below the other:
//
//   app.route("/", [](ui::Page& page) {
//     page.label("Title", "text-2xl font-bold");
//     auto& name   = page.input("Name", "", "w-64");
//     auto& status = page.label("");
//     page.button("Greet", [&] { status.set_text("Hello, " + name.value()); });
//   });
//
// Builders return references that stay valid for the life of the visit, so
// handlers capture the widgets of their own visit by reference. Every builder
// and handler runs on the toolkit's one UI thread, one at a time; widgets are
// touched only from there. What a handler changes reaches the page when the
// handler has ended. Texts are always shown as text, never as markup.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/language.h"
#include "ui/signal.h"

namespace kestrova::ui {

class App;

namespace detail {
class VisitWaits;
}

// A misuse of the toolkit or a failure to serve (bad option value, port in
// use, unknown route, ...). The message says what went wrong.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a page builder (or a download) when the route's parameters name
// nothing, e.g. a project id that no project carries: the visitor gets the
// toolkit's "not found" page (HTTP 404) instead of a page. The message, when
// not empty, is shown on that page as plain text.
class NotFound : public Error {
 public:
  explicit NotFound(const std::string& what = {}) : Error(what) {}
};

// The parameters of a route, taken from the path that was visited: for the
// route "/projects/{id}" and the path "/projects/a%20b", "id" -> "a b".
// Values are percent-decoded, valid UTF-8, never empty and never hold "/".
class RouteParams {
 public:
  RouteParams() = default;
  explicit RouteParams(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {}
  // The value of name; throws Error when the route has no such parameter.
  const std::string& at(std::string_view name) const;
  const std::string* find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& all() const { return values_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// The options of a select in their order: carried value -> shown text.
// Carried values are unique within one select.
using Options = std::vector<std::pair<std::string, std::string>>;

// What raised a callback. Handlers are free to ignore it.
struct Event {
  enum class Kind { Click, Change };
  Kind kind = Kind::Click;
  std::string widget;                // id of the button or select
  std::optional<std::string> value;  // Change: the select's new value
};

// A widget callback; takes either no argument or `const Event&`.
class Callback {
 public:
  Callback() = default;
  template <class F>
  requires(std::invocable<F&, const Event&> || std::invocable<F&>) &&
      (!std::same_as<std::remove_cvref_t<F>, Callback>)
          Callback(F f) {  // NOLINT: implicit on purpose, so lambdas pass directly
    if constexpr (std::invocable<F&, const Event&>) {
      fn_ = [f = std::move(f)](const Event& e) mutable { f(e); };
    } else {
      fn_ = [f = std::move(f)](const Event&) mutable { f(); };
    }
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  void operator()(const Event& e) const { fn_(e); }

 private:
  std::function<void(const Event&)> fn_;
};

class Page;
class Button;

// Common to every widget: a per-visit id ("w1", "w2", ... in creation order),
// the utility CSS classes it was created with, and an optional name that
// tests use to find it (shown to nobody).
class Widget {
 public:
  enum class Kind { Label, Input, Select, Button, Separator, Link, Table, Progress, Chart };

  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;
  virtual ~Widget() = default;

  virtual Kind kind() const = 0;
  const std::string& id() const { return id_; }
  const std::string& classes() const { return classes_; }
  const std::string& name() const { return name_; }
  // Whether other was created by the same page.
  bool same_page(const Widget& other) const { return page_ == other.page_; }

 protected:
  Widget(Page& page, std::string id, std::string classes)
      : page_(&page), id_(std::move(id)), classes_(std::move(classes)) {}
  void touch() { dirty_ = true; }
  void set_name(std::string name) { name_ = std::move(name); }

 private:
  friend class Page;
  friend struct PageAccess;
  Page* page_;
  std::string id_;
  std::string classes_;
  std::string name_;
  bool dirty_ = false;  // changed since the page last saw it
};

// Plain text; line breaks are kept, markup is not interpreted. A label may be
// a heading of the page (level 1 for the page's title, 2 for a section's, 3
// for a part of a section) or
// a status label, whose changes assistive technology announces politely.
class Label final : public Widget {
 public:
  Kind kind() const override { return Kind::Label; }
  const std::string& text() const { return text_; }
  void set_text(std::string text);
  Label& named(std::string name) {
    set_name(std::move(name));
    return *this;
  }
  // 0 for plain text, 1 to 3 for a heading.
  int level() const { return level_; }
  // Makes the label a status label (a polite live region). Call it while building.
  Label& live() {
    live_ = true;
    return *this;
  }
  bool is_live() const { return live_; }

 private:
  friend class Page;
  Label(Page& p, std::string id, std::string classes, std::string text)
      : Widget(p, std::move(id), std::move(classes)), text_(std::move(text)) {}
  std::string text_;
  int level_ = 0;
  bool live_ = false;
};

// Multiline: a box of several lines (a textarea), where Enter starts a new
// line instead of pressing a button.
enum class InputType { Text, Password, Multiline };

// A one-line text input with a label. value() is what the user typed, as
// sent with the event that runs the current handler.
class TextInput final : public Widget {
 public:
  Kind kind() const override { return Kind::Input; }
  const std::string& label() const { return label_; }
  bool password() const { return type_ == InputType::Password; }
  bool multiline() const { return type_ == InputType::Multiline; }
  const std::string& value() const { return value_; }
  void set_value(std::string value);
  TextInput& named(std::string name) {
    set_name(std::move(name));
    return *this;
  }
  // Makes Enter in this input press button (its section's default button),
  // as a click on it would. button must belong to the same page.
  TextInput& submits(const Button& button);
  // The id of the button that Enter presses, or "".
  const std::string& submit_target() const { return submits_; }
  // Makes typing press the button given to submits() too, a moment after
  // the last key (a search as you type). Call it while building.
  TextInput& live() {
    live_ = true;
    return *this;
  }
  bool is_live() const { return live_; }

 private:
  friend class Page;
  friend struct PageAccess;
  TextInput(Page& p, std::string id, std::string classes, std::string label, std::string value, InputType type)
      : Widget(p, std::move(id), std::move(classes)), label_(std::move(label)), value_(std::move(value)), type_(type) {}
  std::string label_;
  std::string value_;
  std::string built_;  // the value its builder gave it
  InputType type_;
  std::string submits_;
  bool live_ = false;
};

// A drop-down list with a label. Its value is the carried value of the chosen
// option, or none. The change callback runs on every change of the value:
// when the user chooses another option, and when a handler's set_value or
// set_options changes it (it runs inside that call).
class Select final : public Widget {
 public:
  Kind kind() const override { return Kind::Select; }
  const std::string& label() const { return label_; }
  const Options& options() const { return options_; }
  const std::optional<std::string>& value() const { return value_; }

  // Chooses the option carrying value, or clears the choice with nullopt.
  // Throws Error when no option carries value.
  void set_value(std::optional<std::string> value);
  // Replaces the options; the value is kept when an option still carries it
  // and becomes none otherwise. Throws Error on a repeated carried value.
  void set_options(Options options);
  // Sets the callback run on every change of the value (replaces any earlier one).
  Select& on_change(Callback callback);
  Select& named(std::string name) {
    set_name(std::move(name));
    return *this;
  }

 private:
  friend class Page;
  friend struct PageAccess;
  Select(Page& p, std::string id, std::string classes, std::string label)
      : Widget(p, std::move(id), std::move(classes)), label_(std::move(label)) {}
  void change_to(std::optional<std::string> value);
  bool has_option(const std::string& value) const;
  std::string label_;
  Options options_;
  std::optional<std::string> value_;
  std::optional<std::string> built_;  // the value its builder gave it
  Callback on_change_;
};

// A push button; its callback runs on every click. A busy button shows that
// its work is under way and takes no clicks (its callback does not run) until
// it is set back; a hidden button is not shown and takes no clicks either.
class Button final : public Widget {
 public:
  Kind kind() const override { return Kind::Button; }
  const std::string& text() const { return text_; }
  void set_text(std::string text);
  Button& on_click(Callback callback);
  Button& named(std::string name) {
    set_name(std::move(name));
    return *this;
  }
  bool busy() const { return busy_; }
  void set_busy(bool busy);
  bool hidden() const { return hidden_; }
  void set_hidden(bool hidden);
  // Makes Escape, pressed anywhere on the page, press this button while it is
  // shown (a "cancel" of work under way, say). Set while building.
  Button& pressed_by_escape() {
    escape_ = true;
    return *this;
  }
  bool escape() const { return escape_; }

 private:
  friend class Page;
  friend struct PageAccess;
  Button(Page& p, std::string id, std::string classes, std::string text, Callback cb)
      : Widget(p, std::move(id), std::move(classes)), text_(std::move(text)), on_click_(std::move(cb)) {}
  std::string text_;
  Callback on_click_;
  bool busy_ = false;
  bool hidden_ = false;
  bool escape_ = false;
};

// A horizontal dividing line.
class Separator final : public Widget {
 public:
  Kind kind() const override { return Kind::Separator; }
  Separator& named(std::string name) {
    set_name(std::move(name));
    return *this;
  }

 private:
  friend class Page;
  Separator(Page& p, std::string id, std::string classes) : Widget(p, std::move(id), std::move(classes)) {}
};

// A link to another page of the same application: href is a path on this
// server ("/projects/p1", "/settings?tab=2"), never another origin, scheme or
// a path relative to the current one; or to a widget of its own page
// (leads_to).
class Link final : public Widget {
 public:
  Kind kind() const override { return Kind::Link; }
  const std::string& text() const { return text_; }
  const std::string& href() const { return href_; }
  void set_text(std::string text);
  // Throws Error for an href that is not a path on this server.
  void set_href(std::string href);
  // Makes the link lead to target, a widget further on the same page ("#w12"),
  // without leaving it: following it moves the focus there (a link that
  // skips past a long section, say). Throws Error for a widget of another page.
  Link& leads_to(const Widget& target);
  // A hidden link is not shown (a download of something not there yet, say).
  bool hidden() const { return hidden_; }
  void set_hidden(bool hidden);
  Link& named(std::string name) {
    set_name(std::move(name));
    return *this;
  }

 private:
  friend class Page;
  Link(Page& p, std::string id, std::string classes, std::string text, std::string href);
  std::string text_;
  std::string href_;
  bool hidden_ = false;
};

// One cell of a table: text, and optionally a link (a path on this server,
// as for Link) that the text leads to, or a progress bar shown before the
// text (a share from 0 to 1; negative for none).
struct Cell {
  std::string text;
  std::string href;
  double bar = -1;
  std::string title;  // shown when the pointer rests on the cell; "" for none
  Cell() = default;
  Cell(std::string t) : text(std::move(t)) {}  // NOLINT: rows of plain texts read naturally
  Cell(const char* t) : text(t) {}             // NOLINT
  Cell(std::string t, std::string h) : text(std::move(t)), href(std::move(h)) {}
  // A progress bar at share (clamped to 0 .. 1) followed by text.
  // text with title shown when the pointer rests on it.
  static Cell titled(std::string t, std::string title) {
    Cell c(std::move(t));
    c.title = std::move(title);
    return c;
  }
  static Cell with_bar(double share, std::string t) {
    Cell c(std::move(t));
    c.bar = share < 0 ? 0 : share > 1 ? 1 : share;
    return c;
  }
  bool operator==(const Cell&) const = default;
};
using Row = std::vector<Cell>;

// A table with a caption, a header row and rows of text cells. Every row has
// as many cells as the header.
class Table final : public Widget {
 public:
  Kind kind() const override { return Kind::Table; }
  const std::string& caption() const { return caption_; }
  const std::vector<std::string>& header() const { return header_; }
  const std::vector<Row>& rows() const { return rows_; }
  // Replaces the rows. Throws Error (and keeps the old rows) when a row's
  // length differs from the header's or a cell's link is not a path here.
  // Rows equal to those shown change nothing and are not sent again.
  void set_rows(std::vector<Row> rows);
  // Replaces the header and the rows together, under the same rules.
  void set_rows(std::vector<std::string> header, std::vector<Row> rows);
  Table& named(std::string name) {
    set_name(std::move(name));
    return *this;
  }

 private:
  friend class Page;
  Table(Page& p, std::string id, std::string classes, std::string caption, std::vector<std::string> header);
  std::string caption_;
  std::vector<std::string> header_;
  std::vector<Row> rows_;
};

// A progress bar with a label, a value between 0 and a maximum, and its
// number shown beside it ("3 / 10").
class Progress final : public Widget {
 public:
  Kind kind() const override { return Kind::Progress; }
  const std::string& label() const { return label_; }
  double value() const { return value_; }
  double max() const { return max_; }
  // value is held within 0 .. max. Throws Error for a value that is not a
  // finite number, or a maximum that is not a finite number above 0.
  void set(double value, double max);
  void set_value(double value) { set(value, max_); }
  Progress& named(std::string name) {
    set_name(std::move(name));
    return *this;
  }

 private:
  friend class Page;
  Progress(Page& p, std::string id, std::string classes, std::string label)
      : Widget(p, std::move(id), std::move(classes)), label_(std::move(label)) {}
  std::string label_;
  double value_ = 0;
  double max_ = 1;
};

// A chart of numbers over a sequence, drawn on the server as inline SVG with
// axes and labels, and told as text as well (a description and a data table
// that only assistive technology shows).
enum class ChartKind { Line, Bar };
struct ChartPoint {
  std::string label;  // the point's place in the sequence, shown on the x axis
  double value = 0;
  // A place in the sequence without a value: a line breaks there, no dot or
  // bar is drawn, and the text alternative says "no value".
  bool gap = false;
  bool operator==(const ChartPoint&) const = default;
};

class Chart final : public Widget {
 public:
  Kind kind() const override { return Kind::Chart; }
  const std::string& title() const { return title_; }
  ChartKind chart_kind() const { return kind_; }
  const std::vector<ChartPoint>& points() const { return points_; }
  const std::string& x_title() const { return x_title_; }
  const std::string& y_title() const { return y_title_; }
  // Replaces the points. Throws Error (and keeps the old ones) when a value
  // is not a finite number. Points equal to those shown are not sent again.
  void set_points(std::vector<ChartPoint> points);
  // Names what the axes count (shown beside them and in the text alternative).
  Chart& axes(std::string x_title, std::string y_title);
  // Replaces the title (a chart of whatever a select chose, say).
  void set_title(std::string title);
  Chart& named(std::string name) {
    set_name(std::move(name));
    return *this;
  }

 private:
  friend class Page;
  Chart(Page& p, std::string id, std::string classes, std::string title, ChartKind kind)
      : Widget(p, std::move(id), std::move(classes)), title_(std::move(title)), kind_(kind) {}
  std::string title_;
  ChartKind kind_;
  std::vector<ChartPoint> points_;
  std::string x_title_;
  std::string y_title_;
};

// What a chart shows, apart from any page: a chart as a file of its own.
struct ChartData {
  std::string title;
  ChartKind kind = ChartKind::Line;
  std::vector<ChartPoint> points;
  std::string x_title;
  std::string y_title;
};

// The chart as an SVG document of its own (a download): the drawing a page
// shows of it, with its look written into it, so that it needs no style
// sheet, on a white ground, with its title and its description in words in
// the page's language (Chinese for "zh..."). Throws Error for a value that
// is not a finite number.
std::string chart_svg_document(const ChartData& chart, const std::string& lang = "zh-CN");

// The widgets of one visit, in creation order. Widgets are created by the
// page builder; a handler that tries to add one gets an Error.
class Page {
 public:
  explicit Page(std::string title = {});
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  ~Page();

  Label& label(std::string text, std::string classes = {});
  TextInput& input(std::string label, std::string value = {}, std::string classes = {},
                   InputType type = InputType::Text);
  // A text input whose characters are masked.
  TextInput& password(std::string label, std::string value = {}, std::string classes = {});
  // A text input of several lines.
  TextInput& text_area(std::string label, std::string value = {}, std::string classes = {});
  // value must be carried by one of options (Error otherwise) or be nullopt.
  Select& select(std::string label, Options options = {}, std::optional<std::string> value = std::nullopt,
                 std::string classes = {}, Callback on_change = {});
  Button& button(std::string text, Callback on_click = {}, std::string classes = {});
  Separator& separator(std::string classes = {});
  // A heading: level 1 for the page's title (one per page), 2 for a section,
  // 3 for a part of one. Throws Error for another level.
  Label& heading(std::string text, int level = 2, std::string classes = {});
  // A status label: its changes are announced (a polite live region).
  Label& status(std::string text = {}, std::string classes = {});
  // Throws Error for empty text or an href that is not a path on this server.
  Link& link(std::string text, std::string href, std::string classes = {});
  Table& table(std::string caption, std::vector<std::string> header, std::vector<Row> rows = {},
               std::string classes = {});
  Progress& progress(std::string label, double value, double max = 100, std::string classes = {});
  Chart& chart(std::string title, ChartKind kind, std::vector<ChartPoint> points = {}, std::string classes = {});

  // The path this visit was opened at (without its query), and the
  // parameters its route took from it.
  const std::string& path() const { return path_; }
  // The value of a parameter of the query the visit was opened with
  // ("?sort=when&page=2"), percent-decoded with "+" as a space; "" when the
  // query has none (or one that is not valid UTF-8).
  std::string query(std::string_view name) const;
  // Puts href (a path on this server, with its query) into the browser's
  // address bar in place of the current address, without opening it: a
  // link to it or a reload opens the page as it is shown now. Throws Error
  // for an href that is not a path on this server.
  void set_address(std::string href);
  // The address last set by set_address, "" when none.
  const std::string& address() const { return address_; }
  const RouteParams& params() const { return params_; }
  // The value of a route parameter; throws Error when the route has none of that name.
  const std::string& param(std::string_view name) const { return params_.at(name); }

  // The document title (the app's default title until set). Set it while
  // building; the page shows the title it had when it was built.
  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }

  const std::vector<std::unique_ptr<Widget>>& widgets() const { return widgets_; }

  // Runs on_raise on the UI thread, as a handler runs, after each raise of
  // signal that the visit hears of (several raises between two exchanges with
  // the browser run it once); what it changes reaches the page. The signal
  // must outlive the page. Call while building or from a handler.
  void follow(const Signal& signal, Callback on_raise);

  // Whether the page is served by an app whose pages speak every language
  // of the catalogue (App::language_switch); a page's own control of the
  // language is offered only then.
  bool speaks_languages() const;
  // Does what the navigation bar's language switch does, for a control of
  // the page's own: sets the process's language, calls the app's on_choose
  // with it (what that throws propagates, as the handler's failure) and,
  // once the handler has ended, has this visit's page built again in place
  // in that language (see App::language_switch); other open visits follow
  // when they next hear from the server. Choosing the language already
  // spoken rebuilds nothing. Call it from a handler. Throws Error while the
  // page is being built, and when it does not speak languages.
  void choose_language(i18n::Language language);

 private:
  friend struct PageAccess;
  std::string next_id();
  // Takes ownership of a widget just created for this page and returns it.
  template <class T>
  T& adopt(T* raw) {
    std::unique_ptr<T> owned(raw);
    widgets_.push_back(std::move(owned));
    return *raw;
  }
  std::string title_;
  std::string path_;
  std::string query_;    // the raw query, without "?"
  std::string address_;  // set_address's href
  bool address_changed_ = false;
  RouteParams params_;
  bool built_ = false;        // shown already: widgets come only from the builder
  const App* app_ = nullptr;  // the app that serves the page, if any
  std::vector<std::unique_ptr<Widget>> widgets_;
  // The waiting work of the visit (see ui/waiting.h); none for a page that is
  // not served.
  std::unique_ptr<detail::VisitWaits> waits_;
  // The signals the visit follows, with the count each was last heard at.
  struct Following {
    const Signal* signal;
    std::uint64_t heard;
    Callback on_raise;
  };
  std::vector<Following> following_;
};

}  // namespace kestrova::ui
