/*
 * Holds the state of one visit's page: it creates widgets in order, changes them for handlers and
 * reads the visit's query. A setter stores the new value and marks its widget with touch();
 * nothing is sent from here. Widget creators take their id from next_id(), which refuses once
 * built_ is set, while choose_language() refuses until then. A select's value changes through
 * change_to(), so its callback runs inside the setter that caused the change.
 */
#include "ui/page.h"

#include "common/json_parse.h"
#include "ui/app.h"
#include "ui/wait_host.h"

#include <unordered_set>

namespace kestrova::ui {

namespace {

// Compares carried values only, so two options may show the same text. The set holds views into
// options, which outlives it.
void check_options(const Options& options, const std::string& label) {
  std::unordered_set<std::string_view> seen;
  for (const auto& [value, shown] : options) {
    if (!seen.insert(value).second) {
      throw Error("select \"" + label + "\": two options carry the value \"" + value + "\"");
    }
  }
}

}  // namespace

void Label::set_text(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  touch();
}

void TextInput::set_value(std::string value) {
  // Always sent back: the browser may hold typed text the page never saw.
  value_ = std::move(value);
  touch();
}

bool Select::has_option(const std::string& value) const {
  for (const auto& option : options_) {
    if (option.first == value) return true;
  }
  return false;
}

// The value is stored before the callback runs, so a handler reading value() sees the new one.
// Setting the same value again from within the callback returns at once, which keeps that from
// recursing.
void Select::change_to(std::optional<std::string> value) {
  if (value == value_) return;
  value_ = std::move(value);
  if (on_change_) {
    Event event{Event::Kind::Change, id(), value_};
    on_change_(event);
  }
}

void Select::set_value(std::optional<std::string> value) {
  if (value && !has_option(*value)) {
    throw Error("select \"" + label_ + "\" has no option carrying \"" + *value + "\"");
  }
  // Marked even when the value stays the same and change_to() returns early.
  touch();
  change_to(std::move(value));
}

void Select::set_options(Options options) {
  // Checked before anything is replaced: a repeated value throws with the old options and choice
  // intact.
  check_options(options, label_);
  options_ = std::move(options);
  touch();
  // Runs after the new options are in place, so the callback, told of an empty value, already sees
  // them.
  if (value_ && !has_option(*value_)) change_to(std::nullopt);
}

Select& Select::on_change(Callback callback) {
  on_change_ = std::move(callback);
  return *this;
}

void Button::set_text(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  touch();
}

void Button::set_busy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  touch();
}

void Button::set_hidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  touch();
}

Button& Button::on_click(Callback callback) {
  on_click_ = std::move(callback);
  return *this;
}

Page::Page(std::string title) : title_(std::move(title)) {}

Page::~Page() {
  // Pending waits end first: their continuations may refer to the widgets.
  waits_.reset();
}

std::string Page::next_id() {
  if (built_) throw Error("widgets are created by the page builder, not by handlers");
  // Counts the widgets already stored, so each must be in widgets_ before the next id is asked
  // for: with two stored, the next is "w3".
  return "w" + std::to_string(widgets_.size() + 1);
}

Label& Page::label(std::string text, std::string classes) {
  return adopt(new Label(*this, next_id(), std::move(classes), std::move(text)));
}

TextInput& Page::input(std::string label, std::string value, std::string classes, InputType type) {
  return adopt(new TextInput(*this, next_id(), std::move(classes), std::move(label), std::move(value), type));
}

TextInput& Page::password(std::string label, std::string value, std::string classes) {
  return input(std::move(label), std::move(value), std::move(classes), InputType::Password);
}

TextInput& Page::text_area(std::string label, std::string value, std::string classes) {
  return input(std::move(label), std::move(value), std::move(classes), InputType::Multiline);
}

Select& Page::select(std::string label, Options options, std::optional<std::string> value, std::string classes,
                     Callback on_change) {
  check_options(options, label);
  // Held here rather than adopted at once: if the value check below throws, the select is freed
  // and the page never lists it.
  auto w = std::unique_ptr<Select>(new Select(*this, next_id(), std::move(classes), std::move(label)));
  w->options_ = std::move(options);
  if (value && !w->has_option(*value)) {
    throw Error("select \"" + w->label_ + "\" has no option carrying \"" + *value + "\"");
  }
  // Assigned directly, not through change_to(), so the initial value raises no change event.
  w->value_ = std::move(value);
  w->on_change_ = std::move(on_change);
  Select& ref = *w;
  widgets_.push_back(std::move(w));
  return ref;
}

Button& Page::button(std::string text, Callback on_click, std::string classes) {
  return adopt(new Button(*this, next_id(), std::move(classes), std::move(text), std::move(on_click)));
}

Separator& Page::separator(std::string classes) { return adopt(new Separator(*this, next_id(), std::move(classes))); }

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query's name or value: "+" as a space, "%XX" as its byte.
std::string query_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      // Both digits must be present and valid, or the "%" stays as it is: "%4" at the end remains
      // "%4". For "%20", 2 * 16 + 0 = 32 gives a space, and i skips the two digits.
      out += ' ';
    } else if (c == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Splits at "&" and "=" before decoding, so an encoded "%26" stays inside its value. The first
// pair with the name decides: in "a=1&a=2", "a" gives "1", and an invalid first value gives ""
// without trying the second.
std::string Page::query(std::string_view name) const {
  std::string_view rest = query_;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (query_decode(pair.substr(0, eq)) != name) continue;
    std::string value = eq == std::string_view::npos ? std::string() : query_decode(pair.substr(eq + 1));
    return json::is_valid_utf8(value) ? value : std::string();
  }
  return {};
}

void Page::set_address(std::string href) {
  if (!is_local_href(href)) throw Error("an address is a path on this server, not \"" + href + "\"");
  if (href == address_) return;
  address_ = std::move(href);
  address_changed_ = true;
}

void Page::follow(const Signal& signal, Callback on_raise) {
  // Starting from the current count treats earlier raises as already heard.
  following_.push_back(Following{&signal, signal.count(), std::move(on_raise)});
}

bool Page::speaks_languages() const { return app_ && app_->speaks_languages(); }

void Page::choose_language(i18n::Language language) {
  if (!built_) throw Error("the language is chosen by a handler, not while the page is built");
  // Also guards the call below, since speaks_languages() is false when app_ is null.
  if (!speaks_languages()) throw Error("this page speaks one language: its app has no language switch");
  // The dispatcher builds the visit's page again when the handler has ended,
  // as it does after the navigation bar's switch: the page's language is
  // then no longer the app's.
  app_->choose_language(language);
}

}  // namespace kestrova::ui
