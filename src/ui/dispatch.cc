// Visits and events. Every page builder and handler runs on the one UI
// thread; HTTP workers and the test driver hand their work to it and wait.
#include <algorithm>
#include <future>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "i18n/catalogue.h"
#include "ui/internal.h"

namespace kestrova::ui {

// Opens pages as visits, applies browser events to their widgets and answers with what changed.
// Dispatcher::open() builds a page and stores it in visits_, with lru_ listing the ids most
// recently used first; later events and polls find the visit there, run its handlers and signal
// callbacks, and let collect() turn what is dirty into a numbered JSON reply, after rebuild() when
// the language has changed. Both containers are touched inside jobs given to UiThread::run() and
// so have no lock. A long poll is start_poll() once, then look_at() until it yields a reply.
bool PageAccess::take_choice(Select& w, std::optional<std::string> value) {
  // An absent value passes this test: it means that nothing is chosen, which needs no matching
  // option.
  if (value && !w.has_option(*value)) {
    w.touch();  // the browser shows an option the page no longer has
    return false;
  }
  // False for an unchanged value keeps event() from calling the change handler for it.
  if (value == w.value_) return false;
  w.value_ = std::move(value);
  return true;
}

void PageAccess::notify_change(Select& w) {
  if (w.on_change_) w.on_change_(Event{Event::Kind::Change, w.id(), w.value_});
}

void PageAccess::click(Button& w) {
  if (w.on_click_) w.on_click_(Event{Event::Kind::Click, w.id(), std::nullopt});
}

// Records the values the builder gave as the baseline for telling later changes from them.
// rebuild() seals the new page before it carries old values over, so built_ holds the new
// builder's values and not the carried ones.
void PageAccess::seal(Page& p) {
  p.built_ = true;
  for (const auto& w : p.widgets_) {
    if (w->kind() == Widget::Kind::Input) {
      auto& input = static_cast<TextInput&>(*w);
      input.built_ = input.value_;
    } else if (w->kind() == Widget::Kind::Select) {
      auto& select = static_cast<Select&>(*w);
      select.built_ = select.value_;
    }
  }
}

// Compares each signal's count with the count last heard, so several raises between two calls give
// one callback: heard 3 and count 5 means a single call, after which heard is 5.
std::vector<std::string> PageAccess::hear(Page& p) {
  std::vector<std::string> failures;
  // A callback may follow another signal: the list may grow meanwhile, so
  // it is walked by index (a range loop's iterators would dangle).
  // NOLINTNEXTLINE(modernize-loop-convert)
  for (std::size_t i = 0; i < p.following_.size(); ++i) {
    const std::uint64_t now = p.following_[i].signal->count();
    if (now == p.following_[i].heard) continue;
    // Stored before the callback runs: a raise during the callback is then heard on the next call,
    // and a callback that throws is not run again for the same raise.
    p.following_[i].heard = now;
    try {
      const Callback& on_raise = p.following_[i].on_raise;
      if (on_raise) on_raise(Event{});
    } catch (...) {
      // Collected per callback, so that one failure does not keep the remaining signals from being
      // heard.
      failures.push_back(detail::failure_message(std::current_exception()));
    }
  }
  return failures;
}

namespace detail {

// loop() may start running inside this initializer, so the mutex, condition variable, queue and
// flag it uses must be declared ahead of thread_. id_ is set before the constructor returns, and
// thus before a job can be queued from outside.
UiThread::UiThread() : thread_([this] { loop(); }) { id_ = thread_.get_id(); }

UiThread::~UiThread() { stop(); }

void UiThread::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Reached with an empty queue only when stopping: jobs queued before stop() still run, so
    // callers blocked in run() get their result.
    if (queue_.empty()) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    // The job runs unlocked, so that it can post further work and other threads can queue theirs
    // meanwhile.
    lock.unlock();
    job();
    lock.lock();
  }
}

// Runs fn on the UI thread and returns once it is done, rethrowing here whatever fn threw. Throws
// Error when called from another thread after stop().
void UiThread::run(const std::function<void()>& fn) {
  // A handler that calls back into the dispatcher is already on this thread; queueing and then
  // waiting would block it on itself for good.
  if (std::this_thread::get_id() == id_) {
    fn();
    return;
  }
  std::promise<void> done;
  auto result = done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw Error("the page server has stopped");
    // fn can be captured by reference because the get() below blocks until the job has finished
    // with it.
    queue_.emplace_back([&fn, &done] {
      try {
        fn();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
  }
  cv_.notify_one();
  result.get();
}

// Queues fn without waiting; false means it was not taken and will not run. Unlike run(), nothing
// catches what fn throws: an exception would leave loop() and end the process, so fn must handle
// its own failures.
bool UiThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
  return true;
}

void UiThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // A thread cannot join itself, so a call from a job only sets the flag and loop() ends after the
  // queue is drained. A later call after a completed join finds nothing joinable and returns.
  if (thread_.joinable() && std::this_thread::get_id() != id_) thread_.join();
}

namespace {

Reply json_reply(int status, json::Object body) {
  return Reply{status, "application/json", json::dump(json::Value(std::move(body)), json::Style::SingleLine)};
}

Reply error_reply(int status, const std::string& message) {
  return json_reply(status, json::Object{{"error", message}});
}

// A parsed event request.
struct EventRequest {
  std::string visit;
  std::string event;
  std::string target;
  // Kept in the order of the request; nullopt stands for JSON null, a select with nothing chosen.
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
};

// Throws Error on anything that is not an event request.
EventRequest parse_event(std::string_view body) {
  json::Value doc;
  try {
    // The parser's own exceptions become Error, the one type event() turns into a 400 reply.
    doc = json::parse(body);
  } catch (const std::exception& e) {
    throw Error(std::string("the event is not JSON: ") + e.what());
  }
  if (!doc.is_object()) throw Error("the event is not a JSON object");
  const auto& o = doc.as_object();
  // Missing and wrongly typed members are refused alike, so the three fields below are present as
  // text once this function returns.
  auto text = [&](const char* key) -> std::string {
    const json::Value* v = o.find(key);
    if (!v || !v->is_string()) throw Error(std::string("the event has no text \"") + key + "\"");
    return v->as_string();
  };
  EventRequest r;
  r.visit = text("visit");
  r.event = text("event");
  r.target = text("target");
  if (r.event != "click" && r.event != "change" && r.event != "language")
    throw Error("unknown event \"" + r.event + "\"");
  // The values are optional, but when present they must be an object whose members are text or
  // null; one bad member refuses the whole event.
  if (const json::Value* values = o.find("values")) {
    if (!values->is_object()) throw Error("the event's values are not an object");
    for (const auto& m : values->as_object()) {
      if (m.value.is_string()) {
        r.values.emplace_back(m.key, m.value.as_string());
      } else if (m.value.is_null()) {
        r.values.emplace_back(m.key, std::nullopt);
      } else {
        throw Error("the value of \"" + m.key + "\" is neither text nor null");
      }
    }
  }
  return r;
}

// The visit named by a poll request; throws Error on anything else.
std::string parse_poll(std::string_view body) {
  json::Value doc;
  try {
    doc = json::parse(body);
  } catch (const std::exception& e) {
    throw Error(std::string("the poll is not JSON: ") + e.what());
  }
  // A document that is not an object ends as nullptr too, so one test covers both cases.
  const json::Value* visit = doc.is_object() ? doc.as_object().find("visit") : nullptr;
  if (!visit || !visit->is_string()) throw Error("the poll has no text \"visit\"");
  return visit->as_string();
}

// The expired flag tells this reply apart from other 404 replies, which carry only an error text.
Reply expired_reply() {
  return json_reply(404, json::Object{{"error", "this page has expired; reload it"}, {"expired", true}});
}

// The messages of several failures as one notice.
std::optional<std::string> joined(const std::vector<std::string>& failures) {
  // Nothing rather than an empty text, so that callers set "error" only when something failed. Two
  // failures "a" and "b" become two lines.
  if (failures.empty()) return std::nullopt;
  std::string out;
  for (const auto& f : failures) out += (out.empty() ? "" : "\n") + f;
  return out;
}

Widget* widget_by_id(Page& page, const std::string& id) {
  // Ids are "w<n>" with n the 1-based position.
  if (id.size() < 2 || id[0] != 'w' || id[1] == '0') return nullptr;
  // The size test before each digit keeps n from overflowing. With 12 widgets, "w12" goes 1, 12
  // and gives index 11; "w13" is refused after the loop; a long run of nines stops at the third
  // digit, as 99 is already past 12. A leading zero was refused above, so each widget has a single
  // spelling.
  std::size_t n = 0;
  for (std::size_t i = 1; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9' || n > page.widgets().size()) return nullptr;
    n = n * 10 + static_cast<std::size_t>(id[i] - '0');
  }
  if (n == 0 || n > page.widgets().size()) return nullptr;
  return page.widgets()[n - 1].get();
}

}  // namespace

Dispatcher::Dispatcher(const App& app, Limits limits)
    : app_(app), limits_(std::move(limits)), waits_(std::make_shared<WaitHost>(ui_)) {}

Dispatcher::~Dispatcher() { shutdown(); }

// Can run twice, once by hand and once from the destructor: the second time run() throws Error
// because the UI thread has stopped, and that is swallowed.
void Dispatcher::shutdown() {
  try {
    // The pages are destroyed on the UI thread, where their handlers run, so this has to come
    // before ui_.stop().
    ui_.run([this] {
      visits_.clear();  // cancels their waits
      lru_.clear();
    });
  } catch (const Error&) {
    // stopped already
  }
  waits_->close();
  ui_.stop();
}

void Dispatcher::drop(const std::string& id) {
  auto it = visits_.find(id);
  if (it == visits_.end()) return;
  // The list entry goes first, since its iterator is stored in the visit. sweep() and make_room()
  // pass the list's own string as id, so id must not be read after this line; the erase below goes
  // by iterator for that reason.
  lru_.erase(it->second.lru);
  visits_.erase(it);
}

// Drops visits idle for idle_timeout or longer. lru_ is ordered by last use, so the walk from the
// back can end at the first visit that is still fresh: with a timeout of 60 s, one idle for 61 s
// goes and one idle for 59 s ends the loop.
void Dispatcher::sweep() {
  auto now = std::chrono::steady_clock::now();
  while (!lru_.empty()) {
    // Used unchecked below: lru_ and visits_ must hold the same ids at all times.
    auto it = visits_.find(lru_.back());
    if (now - it->second.last_used < limits_.idle_timeout) break;
    drop(lru_.back());
  }
}

// Finds a visit and counts the call as a sign of life. Sweeping first means that a visit past its
// idle time is not revived by a late request. The pointer is good until the visit is dropped, so
// it must not be kept beyond the current job.
Dispatcher::Visit* Dispatcher::find_live(const std::string& id) {
  sweep();
  auto it = visits_.find(id);
  if (it == visits_.end()) return nullptr;
  it->second.last_used = std::chrono::steady_clock::now();
  it->second.last_life = it->second.last_used;
  // splice moves the node without copying it, so the iterator kept in the visit stays valid.
  lru_.splice(lru_.begin(), lru_, it->second.lru);
  return &it->second;
}

// Gives up one visit for a new one: the least recently used that has shown no life since it was
// opened, or none for recent_life. False when every visit has shown life lately; open() then
// answers 503 rather than cut one off.
bool Dispatcher::make_room() {
  auto now = std::chrono::steady_clock::now();
  // Least recently used first. (clang-tidy's parser cannot take views::reverse
  // over this standard library yet.)
  for (auto it = lru_.rbegin(); it != lru_.rend(); ++it) {  // NOLINT(modernize-loop-convert)
    const Visit& v = visits_.at(*it);
    if (!v.last_life || now - *v.last_life >= limits_.recent_life) {
      // v refers into the visit dropped here, so neither it nor the list entry may be read
      // afterwards.
      drop(*it);
      return true;
    }
  }
  return false;
}

Dispatcher::Opened Dispatcher::open(std::string_view path, Form form, const std::string& nonce) {
  // Resolved on the calling thread, before the UI thread is entered; an unknown path costs no UI
  // time.
  std::optional<Resolved> resolved = app_.resolve(path);
  if (!resolved || !resolved->page) return Opened{error_reply(404, "no page at " + valid_utf8(path)), nullptr};
  const Builder* builder = resolved->page;
  // For "/list?page=2#end" the path is "/list" and the query "page=2".
  std::string page_path(path.substr(0, path.find_first_of("?#")));
  std::string query;
  if (const std::size_t q = path.find('?'); q != std::string_view::npos) {
    const std::string_view rest = path.substr(q + 1);
    query = std::string(rest.substr(0, rest.find('#')));
  }
  Opened opened;
  ui_.run([&] {
    sweep();
    const std::string title = shown_title();
    // A max_visits of 0 counts as 1. With a bound of 3 and 3 visits, one is dropped and the new
    // one makes 3 again.
    while (!lru_.empty() && visits_.size() >= std::max<std::size_t>(limits_.max_visits, 1)) {
      if (make_room()) continue;
      if (form == Form::Html) {
        opened.reply =
            Reply{503, "text/html; charset=utf-8", render_notice(Notice::TooManyVisits, title, app_.lang(), nonce)};
      } else {
        opened.reply = error_reply(503, "too many visits show life; close one first");
      }
      return;
    }
    auto page = std::make_unique<Page>(title);
    // The waits, the app and the route are attached before the builder runs, so that it finds them
    // in place.
    PageAccess::serve(*page, waits_);
    PageAccess::served_by(*page, app_);
    PageAccess::set_route(*page, page_path, std::move(resolved->params), std::move(query));
    try {
      (*builder)(*page);
    } catch (const NotFound& e) {
      // Kept beside the reply, so that the caller of open() can look at the exception itself and
      // not just its text.
      opened.failure = std::current_exception();
      // Copied before the page goes, because the builder may have set its own title before it
      // threw.
      std::string page_title = page->title();
      page.reset();
      if (form == Form::Html) {
        opened.reply = Reply{404, "text/html; charset=utf-8",
                             render_not_found(valid_utf8(e.what()), page_title, app_.lang(), nonce, app_.nav_entries(),
                                              app_.speaks_languages())};
      } else {
        opened.reply = error_reply(404, failure_message(opened.failure));
      }
      return;
    } catch (...) {
      opened.failure = std::current_exception();
      std::string message = failure_message(opened.failure);
      std::string page_title = page->title();
      page.reset();  // the visit's widgets and handlers go with it, on this thread
      if (form == Form::Html) {
        opened.reply = Reply{500, "text/html; charset=utf-8", render_failure(message, page_title, app_.lang(), nonce)};
      } else {
        opened.reply = error_reply(500, message);
      }
      return;
    }
    PageAccess::seal(*page);
    // The reply below shows every widget in full, so none may stay dirty, or the first event would
    // send them again.
    for (const auto& w : page->widgets()) PageAccess::clean(*w);
    std::string id = random_hex(16);
    (void)PageAccess::take_address(*page);  // the builder's address is the one opened
    // Initialised by position, so the order must follow the fields of Visit. lru_.end() only fills
    // the place until the id is in the list, and last_life stays empty until a later request
    // reaches find_live().
    Visit visit{std::move(page),
                std::chrono::steady_clock::now(),
                lru_.end(),
                std::nullopt,
                0,
                0,
                {},
                false,
                form == Form::Html,
                app_.lang()};
    std::optional<NavStatusShown> nav_status;
    if (const NavStatus* status = app_.nav_status()) {
      visit.nav_heard = status->changed->count();  // before the text: a raise meanwhile is heard later
      visit.nav_text = nav_status_text(*status);
      nav_status = NavStatusShown{visit.nav_text, status->href};
    }
    const bool following = PageAccess::following(*visit.page) || nav_status.has_value();
    if (form == Form::Html) {
      opened.reply = Reply{200, "text/html; charset=utf-8",
                           render_page(*visit.page, id, visit.lang, nonce, app_.nav_entries(),
                                       nav_status ? &*nav_status : nullptr, following, app_.speaks_languages())};
    } else {
      json::Array widgets;
      for (const auto& w : visit.page->widgets()) widgets.push_back(widget_json(*w, true, visit.lang));
      json::Object snapshot{{"visit", id},
                            {"title", valid_utf8(visit.page->title())},
                            {"lang", visit.lang},
                            {"widgets", std::move(widgets)},
                            {"waiting", PageAccess::waiting(*visit.page)}};
      if (nav_status) snapshot.set("nav", valid_utf8(visit.nav_text));
      opened.reply = json_reply(200, std::move(snapshot));
    }
    // Registered last, so that a throw while rendering leaves no visit behind that nobody knows
    // the id of.
    lru_.push_front(id);
    visit.lru = lru_.begin();
    visits_.emplace(id, std::move(visit));
  });
  return opened;
}

// Parses on the calling thread and does the rest in one UI job, so no other event or poll can come
// between the checks, the handlers and the reply. A refused request changes no widget.
Reply Dispatcher::event(std::string_view body) {
  EventRequest request;
  try {
    request = parse_event(body);
  } catch (const Error& e) {
    return error_reply(400, e.what());
  }
  Reply reply;
  ui_.run([&] {
    Visit* visit = find_live(request.visit);
    if (!visit) {
      reply = expired_reply();
      return;
    }
    Page& page = *visit->page;
    const bool language = request.event == "language";
    std::optional<i18n::Language> chosen;
    Widget* target = nullptr;
    bool click = request.event == "click";
    if (language) {
      chosen = app_.speaks_languages() ? i18n::parse_language(request.target) : std::nullopt;
      if (!chosen) {
        reply = error_reply(400, "the pages speak no language \"" + valid_utf8(request.target) + "\"");
        return;
      }
    } else {
      target = widget_by_id(page, request.target);
      // The target is only checked for a change event; which change handlers run follows from the
      // values. A change event whose values match what the page holds runs none.
      if (!target || target->kind() != (click ? Widget::Kind::Button : Widget::Kind::Select)) {
        reply = error_reply(400, "the page has no " + std::string(click ? "button " : "select ") + request.target);
        return;
      }
    }
    // Check every value before taking any.
    std::vector<std::pair<Widget*, const std::optional<std::string>*>> values;
    for (const auto& [id, value] : request.values) {
      Widget* w = widget_by_id(page, id);
      // Null fits a select but not an input, which always holds text.
      bool fits = w && ((w->kind() == Widget::Kind::Input && value) || w->kind() == Widget::Kind::Select);
      if (!fits) {
        reply = error_reply(400, "the page has no input or select " + id);
        return;
      }
      values.emplace_back(w, &value);
    }
    // All values are taken before any handler runs, so a change handler reads the whole form as
    // the visitor sees it, not half of it.
    std::vector<Select*> changed;
    for (auto [w, value] : values) {
      if (w->kind() == Widget::Kind::Input) {
        PageAccess::take_input(static_cast<TextInput&>(*w), **value);
      } else if (PageAccess::take_choice(static_cast<Select&>(*w), *value)) {
        changed.push_back(static_cast<Select*>(w));
      }
    }
    std::vector<std::string> failures;
    try {
      if (language) {
        // The inputs' values are taken (above): the page built anew keeps them.
        app_.choose_language(*chosen);
      } else {
        for (Select* s : changed) PageAccess::notify_change(*s);
        // A busy or hidden button takes no clicks.
        auto* button = click ? static_cast<Button*>(target) : nullptr;
        // Tested after the change handlers, which may just have hidden the button or made it busy;
        // the click is then dropped.
        if (button && !button->busy() && !button->hidden()) PageAccess::click(*button);
      }
    } catch (...) {
      // The first throw ends this event's handlers, so a failing change handler also skips the
      // click. The reply is still a 200: it carries the message along with the changes made up to
      // then.
      failures.push_back(failure_message(std::current_exception()));
    }
    // Heard after the handlers, so that what they raised reaches the browser in this same reply.
    for (auto& f : hear(*visit)) failures.push_back(std::move(f));
    for (auto& f : PageAccess::waits(page)->take_failures()) failures.push_back(std::move(f));
    json::Object out = collect(*visit, failures);  // may build the page anew: `page` is gone then
    if (auto error = joined(failures)) out.set("error", *error);
    reply = json_reply(200, std::move(out));
  });
  return reply;
}

std::vector<std::string> Dispatcher::hear(Visit& visit) {
  std::vector<std::string> failures = PageAccess::hear(*visit.page);
  if (const NavStatus* status = app_.nav_status()) {
    const std::uint64_t now = status->changed->count();
    if (now != visit.nav_heard) {
      // Recorded before the text is made, so a raise meanwhile leads to another look and a failing
      // text is reported once per raise.
      visit.nav_heard = now;
      try {
        std::string text = nav_status_text(*status);
        // A raise that leaves the text as it was sends nothing. nav_changed stays set until
        // collect() has put the text in a reply.
        if (text != visit.nav_text) {
          visit.nav_text = std::move(text);
          visit.nav_changed = true;
        }
      } catch (...) {
        failures.push_back(failure_message(std::current_exception()));
      }
    }
  }
  return failures;
}

// A title in the limits takes precedence over the app's; either is translated when the app speaks
// languages.
std::string Dispatcher::shown_title() const {
  const std::string& title = limits_.title.empty() ? app_.title() : limits_.title;
  return app_.speaks_languages() ? i18n::tr(i18n::language(), std::string_view(title)) : title;
}

// Builds the visit's page anew in the current language and returns what the browser must replace.
// On failure it sets failure and returns nothing, and the visit keeps its old page and language,
// since both are exchanged only after the builder has succeeded.
std::optional<json::Object> Dispatcher::rebuild(Visit& visit, std::string& failure) {
  Page& old = *visit.page;
  std::string address = old.address();
  // Without an address of its own the page's route is put together again: path "/list" and raw
  // query "page=2" give "/list?page=2".
  if (address.empty()) {
    address = old.path();
    if (!PageAccess::raw_query(old).empty()) address += "?" + PageAccess::raw_query(old);
  }
  std::optional<Resolved> resolved = app_.resolve(address);
  if (!resolved || !resolved->page) {
    failure = "no page at " + valid_utf8(address);
    return std::nullopt;
  }
  std::string query;
  if (const std::size_t q = address.find('?'); q != std::string::npos) query = address.substr(q + 1);
  const std::string title = shown_title();
  auto page = std::make_unique<Page>(title);
  PageAccess::serve(*page, waits_);
  PageAccess::served_by(*page, app_);
  PageAccess::set_route(*page, old.path(), std::move(resolved->params), std::move(query));
  try {
    (*resolved->page)(*page);
  } catch (...) {
    failure = failure_message(std::current_exception());
    return std::nullopt;
  }
  PageAccess::seal(*page);
  // What the visitor typed and chose (or a handler set) stays, where the new
  // page has the same kind of widget in the same place; a value still as the
  // old page's builder gave it is the new builder's, in the new language.
  const auto& before = old.widgets();
  const auto& after = page->widgets();
  // Widgets are paired by position up to the shorter list; a pair of different kinds keeps what
  // the new builder gave.
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (before[i]->kind() != after[i]->kind()) continue;
    if (before[i]->kind() == Widget::Kind::Input) {
      const auto& was = static_cast<const TextInput&>(*before[i]);
      if (PageAccess::changed(was)) PageAccess::take_input(static_cast<TextInput&>(*after[i]), was.value());
    } else if (before[i]->kind() == Widget::Kind::Select) {
      const auto& was = static_cast<const Select&>(*before[i]);
      if (!PageAccess::changed(was)) continue;
      auto& now = static_cast<Select&>(*after[i]);
      // A list a handler filled (one that follows another choice) comes back
      // empty from the builder: it keeps the options it had.
      if (now.options().empty() && !was.options().empty()) now.set_options(was.options());
      // A choice the new page does not offer leaves the new page's own.
      const bool offered = !was.value() || std::any_of(now.options().begin(), now.options().end(),
                                                       [&](const auto& o) { return o.first == *was.value(); });
      // The result is ignored on purpose: carrying a choice over is not a new choice, so no change
      // handler runs.
      if (offered) (void)PageAccess::take_choice(now, was.value());
    }
  }
  // The replacement below carries all widgets, so carried values must not show up as updates as
  // well.
  for (const auto& w : page->widgets()) PageAccess::clean(*w);
  (void)PageAccess::take_address(*page);
  visit.page = std::move(page);  // the old page and its waits go here, on this thread
  visit.lang = app_.lang();
  json::Object replaced{{"lang", visit.lang}, {"title", valid_utf8(visit.page->title())}};
  // A visit opened as HTML gets finished markup; any other gets its widgets as JSON, as in open().
  if (visit.html) {
    std::optional<NavStatusShown> nav_status;
    if (const NavStatus* status = app_.nav_status()) nav_status = NavStatusShown{visit.nav_text, status->href};
    replaced.set("nav", render_nav(app_.nav_entries(), visit.page->path(), visit.lang,
                                   nav_status ? &*nav_status : nullptr, app_.speaks_languages()));
    replaced.set("main", render_widgets(*visit.page, visit.lang));
    replaced.set("words", toolkit_words(visit.lang));
  } else {
    json::Array widgets;
    for (const auto& w : visit.page->widgets()) widgets.push_back(widget_json(*w, true, visit.lang));
    replaced.set("widgets", std::move(widgets));
  }
  return replaced;
}

// Gathers what changed and marks it as told: dirty flags, the address and nav_changed are used up
// here, so the result has to go into a reply or the changes are lost to the browser.
json::Object Dispatcher::collect(Visit& visit, std::vector<std::string>& failures) {
  std::optional<json::Object> replaced;
  if (app_.speaks_languages() && visit.lang != app_.lang()) {
    std::string failure;
    replaced = rebuild(visit, failure);
    if (!failure.empty()) failures.push_back(std::move(failure));
  }
  json::Array updates;
  for (const auto& w : visit.page->widgets()) {
    if (!PageAccess::dirty(*w)) continue;
    updates.push_back(widget_json(*w, false, app_.lang(), visit.html));
    PageAccess::clean(*w);
  }
  const std::optional<std::string> address = PageAccess::take_address(*visit.page);
  // Numbered, so that the page can tell an older reply that arrives late.
  if (!updates.empty() || visit.nav_changed || address || replaced) ++visit.replies;
  // A reply without changes repeats the last number: after seq 4, a poll that runs out with
  // nothing new sends 4 again, and the next change sends 5.
  json::Object out{{"updates", std::move(updates)},
                   {"seq", static_cast<std::int64_t>(visit.replies)},
                   {"waiting", PageAccess::waits(*visit.page)->pending()}};
  if (replaced) out.set("replace", std::move(*replaced));
  if (address) out.set("address", valid_utf8(*address));
  if (visit.nav_changed) {
    out.set("nav", valid_utf8(visit.nav_text));
    visit.nav_changed = false;
  }
  if (PageAccess::following(*visit.page) || app_.nav_status()) out.set("following", true);
  return out;
}

// The blocking form of a long poll: it holds the calling thread between looks, until a change or
// poll.again.
Reply Dispatcher::poll(std::string_view body) {
  Poll poll;
  if (std::optional<Reply> refused = start_poll(body, poll)) return *refused;
  for (;;) {
    if (std::optional<Reply> reply = look_at(poll)) return *reply;
    waits_->wait_change(poll.seen, poll.again);
  }
}

std::optional<Reply> Dispatcher::start_poll(std::string_view body, Poll& poll) {
  try {
    poll.visit = parse_poll(body);
  } catch (const Error& e) {
    return error_reply(400, e.what());
  }
  poll.deadline = std::chrono::steady_clock::now() + limits_.poll_hold;
  // Until the first look has asked the waits, the deadline is the only time known to look again.
  poll.again = poll.deadline;
  return std::nullopt;
}

std::optional<Reply> Dispatcher::look_at(Poll& poll) {
  // Counted first: a change from here on is news for the next look.
  poll.seen = waits_->changes();
  std::optional<Reply> reply;
  std::optional<std::chrono::steady_clock::time_point> next_tick;
  ui_.run([&] {
    // Every look counts as life, so a visit whose poll is being held does not go idle.
    Visit* visit = find_live(poll.visit);
    if (!visit) {
      reply = expired_reply();
      return;
    }
    VisitWaits& waits = *PageAccess::waits(*visit->page);
    const auto now = std::chrono::steady_clock::now();
    next_tick = waits.tick(now);
    std::vector<std::string> failures = waits.take_failures();
    for (auto& f : hear(*visit)) failures.push_back(std::move(f));
    bool changed = visit->nav_changed || std::any_of(visit->page->widgets().begin(), visit->page->widgets().end(),
                                                     [](const auto& w) { return PageAccess::dirty(*w); });
    changed = changed || (app_.speaks_languages() && visit->lang != app_.lang());
    // The poll is held only while nothing has changed or failed, a wait is pending and the
    // deadline lies ahead. With nothing pending it is answered at once; at the deadline it is
    // answered even if empty.
    if (!changed && failures.empty() && waits.pending() && now < poll.deadline) return;
    json::Object out = collect(*visit, failures);  // may build the page anew: `waits` is gone then
    if (std::optional<std::string> error = joined(failures)) out.set("error", *error);
    reply = json_reply(200, std::move(out));
  });
  // A tick due in 2 s with the deadline in 20 s means looking again in 2 s; without a tick, at the
  // deadline.
  poll.again = next_tick ? std::min(*next_tick, poll.deadline) : poll.deadline;
  return reply;
}

// Asks waits_ alone and does not enter the UI thread, so it need not wait for a running handler.
bool Dispatcher::news(const Poll& poll) { return waits_->changed_since(poll.seen); }

void Dispatcher::on_news(std::function<void()> listener) { waits_->listen(std::move(listener)); }

Reply Dispatcher::download(std::string_view path) {
  std::optional<Resolved> resolved = app_.resolve(path);
  auto plain = [](int status, const std::string& text) {
    return Reply{status, "text/plain; charset=utf-8", text + "\n"};
  };
  if (!resolved || !resolved->download) return plain(404, "nothing to download here");
  Reply reply;
  ui_.run([&] {
    try {
      Download d = (*resolved->download)(resolved->params);
      for (char c : d.content_type) {
        // A control character such as a line break would spoil the header line this ends up in.
        // The throw is caught below and becomes a 500.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw Error("the download's content type is malformed");
      }
      // Only the bytes are moved out of d, so its filename is still there for the next line.
      reply = Reply{200, d.content_type.empty() ? "application/octet-stream" : d.content_type, std::move(d.bytes)};
      reply.headers.emplace_back("Content-Disposition", content_disposition(d.filename));
    } catch (const NotFound& e) {
      // A NotFound without a message gets the general text instead of an empty line.
      reply = plain(404, *e.what() ? valid_utf8(e.what()) : std::string("nothing to download here"));
    } catch (...) {
      reply = plain(500, failure_message(std::current_exception()));
    }
  });
  return reply;
}

// An unknown or expired id is no error: drop() finds nothing and returns.
void Dispatcher::close(std::string_view visit_id) {
  std::string id(visit_id);
  ui_.run([&] { drop(id); });
}

bool Dispatcher::keep_alive(std::string_view visit_id) {
  std::string id(visit_id);
  bool live = false;
  // The lookup itself renews the visit; the result only tells whether there was one to renew.
  ui_.run([&] { live = find_live(id) != nullptr; });
  return live;
}

std::size_t Dispatcher::live_visits() {
  std::size_t n = 0;
  ui_.run([&] {
    // Visits past their idle time are dropped first, so they are not counted as live.
    sweep();
    n = visits_.size();
  });
  return n;
}

}  // namespace detail
}  // namespace kestrova::ui
