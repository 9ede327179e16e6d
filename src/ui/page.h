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
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::ui {

namespace detail {
class VisitWaits;
}

// A misuse of the toolkit or a failure to serve (bad option value, port in
// use, unknown route, ...). The message says what went wrong.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

// Common to every widget: a per-visit id ("w1", "w2", ... in creation order),
// the utility CSS classes it was created with, and an optional name that
// tests use to find it (shown to nobody).
class Widget {
 public:
  enum class Kind { Label, Input, Select, Button, Separator };

  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;
  virtual ~Widget() = default;

  virtual Kind kind() const = 0;
  const std::string& id() const { return id_; }
  const std::string& classes() const { return classes_; }
  const std::string& name() const { return name_; }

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

// Plain text; line breaks are kept, markup is not interpreted.
class Label final : public Widget {
 public:
  Kind kind() const override { return Kind::Label; }
  const std::string& text() const { return text_; }
  void set_text(std::string text);
  Label& named(std::string name) { set_name(std::move(name)); return *this; }

 private:
  friend class Page;
  Label(Page& p, std::string id, std::string classes, std::string text)
      : Widget(p, std::move(id), std::move(classes)), text_(std::move(text)) {}
  std::string text_;
};

enum class InputType { Text, Password };

// A one-line text input with a label. value() is what the user typed, as
// sent with the event that runs the current handler.
class TextInput final : public Widget {
 public:
  Kind kind() const override { return Kind::Input; }
  const std::string& label() const { return label_; }
  bool password() const { return type_ == InputType::Password; }
  const std::string& value() const { return value_; }
  void set_value(std::string value);
  TextInput& named(std::string name) { set_name(std::move(name)); return *this; }

 private:
  friend class Page;
  friend struct PageAccess;
  TextInput(Page& p, std::string id, std::string classes, std::string label,
            std::string value, InputType type)
      : Widget(p, std::move(id), std::move(classes)),
        label_(std::move(label)), value_(std::move(value)), type_(type) {}
  std::string label_;
  std::string value_;
  InputType type_;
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
  Select& named(std::string name) { set_name(std::move(name)); return *this; }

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
  Button& named(std::string name) { set_name(std::move(name)); return *this; }
  bool busy() const { return busy_; }
  void set_busy(bool busy);
  bool hidden() const { return hidden_; }
  void set_hidden(bool hidden);

 private:
  friend class Page;
  friend struct PageAccess;
  Button(Page& p, std::string id, std::string classes, std::string text, Callback cb)
      : Widget(p, std::move(id), std::move(classes)),
        text_(std::move(text)), on_click_(std::move(cb)) {}
  std::string text_;
  Callback on_click_;
  bool busy_ = false;
  bool hidden_ = false;
};

// A horizontal dividing line.
class Separator final : public Widget {
 public:
  Kind kind() const override { return Kind::Separator; }
  Separator& named(std::string name) { set_name(std::move(name)); return *this; }

 private:
  friend class Page;
  Separator(Page& p, std::string id, std::string classes)
      : Widget(p, std::move(id), std::move(classes)) {}
};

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
  // value must be carried by one of options (Error otherwise) or be nullopt.
  Select& select(std::string label, Options options = {},
                 std::optional<std::string> value = std::nullopt,
                 std::string classes = {}, Callback on_change = {});
  Button& button(std::string text, Callback on_click = {}, std::string classes = {});
  Separator& separator(std::string classes = {});

  // The document title (the app's default title until set). Set it while
  // building; the page shows the title it had when it was built.
  const std::string& title() const { return title_; }
  void set_title(std::string title) { title_ = std::move(title); }

  const std::vector<std::unique_ptr<Widget>>& widgets() const { return widgets_; }

 private:
  friend struct PageAccess;
  std::string next_id();
  std::string title_;
  bool built_ = false;  // shown already: widgets come only from the builder
  std::vector<std::unique_ptr<Widget>> widgets_;
  // The waiting work of the visit (see ui/waiting.h); none for a page that is
  // not served.
  std::unique_ptr<detail::VisitWaits> waits_;
};

}  // namespace kestrova::ui
