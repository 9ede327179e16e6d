// Toolkit-internal pieces shared by the server, the test driver and the
// renderer. Pages never include this file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "ui/app.h"
#include "ui/page.h"
#include "ui/wait_host.h"

namespace kestrova::ui {

// Reaches the parts of widgets that only the toolkit may touch.
struct PageAccess {
  static bool dirty(const Widget& w) { return w.dirty_; }
  static void clean(Widget& w) { w.dirty_ = false; }
  // Takes the text the browser holds; the browser needs no update for it.
  static void take_input(TextInput& w, std::string value) { w.value_ = std::move(value); }
  // Takes the browser's choice without running the callback; returns whether
  // the value changed. A value no option carries is refused and the select is
  // marked for resending.
  static bool take_choice(Select& w, std::optional<std::string> value);
  static void notify_change(Select& w);
  static void click(Button& w);
  // The page has been built: no more widgets. The values of its inputs and
  // selects are kept as the ones its builder gave them.
  static void seal(Page& p);
  // Whether a handler or the visitor changed the value of an input or a
  // select since its page was sealed.
  static bool changed(const TextInput& w) { return w.value_ != w.built_; }
  static bool changed(const Select& w) { return w.value_ != w.built_; }
  // The page is served by app, whose language switch it may use.
  static void served_by(Page& p, const App& app) { p.app_ = &app; }
  // The page belongs to a visit: it may start waiting work, reported to host.
  static void serve(Page& p, std::shared_ptr<detail::WaitHost> host) {
    p.waits_ = std::make_unique<detail::VisitWaits>(std::move(host));
  }
  // The waits of a served page, or nullptr.
  static detail::VisitWaits* waits(Page& p) { return p.waits_.get(); }
  static bool waiting(const Page& p) { return p.waits_ && p.waits_->pending(); }
  // Whether the page follows a signal.
  static bool following(const Page& p) { return !p.following_.empty(); }
  // Runs the callbacks of the signals raised since the page last heard of
  // them; returns the messages of those that threw.
  static std::vector<std::string> hear(Page& p);
  // Where the visit was opened, before its builder runs.
  static void set_route(Page& p, std::string path, RouteParams params, std::string query = {}) {
    p.path_ = std::move(path);
    p.params_ = std::move(params);
    p.query_ = std::move(query);
  }
  // The address set since the page last saw it, once; nullopt when none.
  // The raw query the visit was opened with (without "?").
  static const std::string& raw_query(const Page& p) { return p.query_; }
  static std::optional<std::string> take_address(Page& p) {
    if (!p.address_changed_) return std::nullopt;
    p.address_changed_ = false;
    return p.address_;
  }
};

namespace detail {

// n random bytes from the system's source, written as 2n lowercase hex digits.
std::string random_hex(std::size_t n);
// n random characters of the lowercase base32 alphabet (a-z, 2-7), five bits
// each: text that a host name can carry.
std::string random_base32(std::size_t n);

// s with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);
// Text made safe for HTML text and quoted attribute values.
std::string html_escape(std::string_view raw);
// Appends html_escape(raw) to out.
void append_html_escaped(std::string& out, std::string_view raw);
// Appends html_escape(text) to out, each part of it in the other language
// than lang's (Latin words in a Chinese page, Chinese in any other) in a
// <span lang> of its own: "项目 ID" in a zh page is "项目 <span lang="en">ID</span>".
void append_marked_text(std::string& out, std::string_view text, const std::string& lang);

// The state of a widget as the page's script and the test driver know it:
// full (with label, classes, name) for a page snapshot, or only what a
// handler can change for an update (tables, progress bars, charts and links
// add their markup, rendered for a page in lang, to an update).
// An update of a table or chart carries either its markup (for the page
// script, which uses nothing else) or its data (for the test driver).
json::Value widget_json(const Widget& w, bool full, const std::string& lang = "zh-CN", bool markup = true);

// The app's nav status as one visit shows it: its text ("" hides it) and
// where it leads.
struct NavStatusShown {
  std::string text;
  std::string href;
};

// The text of the app's nav status now (UI thread).
std::string nav_status_text(const NavStatus& status);

// The whole HTML document of a built page, with the navigation bar (none when
// nav is empty; the nav status, when given, at its end; the language switch
// with languages) above its column. following marks a page that asks for
// updates every few seconds.
std::string render_page(const Page& page, const std::string& visit_id, const std::string& lang,
                        const std::string& nonce, const std::vector<NavEntry>& nav = {},
                        const NavStatusShown* nav_status = nullptr, bool following = false, bool languages = false);
// The column of a built page: its widgets' markup, as <main> holds it.
std::string render_widgets(const Page& page, const std::string& lang);
// The toolkit's own words that the page script shows (expired, unreachable,
// answered with a status), in lang, as the document's data attributes name them.
json::Object toolkit_words(const std::string& lang);
// The page a visitor gets when a route's parameters name nothing (HTTP 404);
// message, when not empty, is shown on it as text.
std::string render_not_found(const std::string& message, const std::string& title, const std::string& lang,
                             const std::string& nonce, const std::vector<NavEntry>& nav = {}, bool languages = false);

// Links, tables, progress bars and charts (rich_html.cc, chart_svg.cc).
// The markup of a link, table, progress bar or chart, whose root element
// carries the widget's id.
std::string render_rich_widget(const Widget& w, const std::string& lang);
// Adds the state of a link, table, progress bar or chart to its JSON form.
void rich_widget_json(json::Object& o, const Widget& w);
// The navigation bar, the entry leading to current_path marked as the
// current page, the nav status after the entries (hidden while its text is
// empty), and, with languages, the entries' texts translated into lang and
// the language switch last; "" when nav is empty.
std::string render_nav(const std::vector<NavEntry>& nav, std::string_view current_path, const std::string& lang,
                       const NavStatusShown* nav_status = nullptr, bool languages = false);
// The column of the "not found" page.
std::string render_not_found_body(const std::string& message, const std::string& lang);
// An inline SVG chart in a figure, with its text alternative.
std::string render_chart(const Chart& chart, const std::string& lang);
// A number as the toolkit shows it: up to six significant digits, no
// trailing zeros ("3", "0.25", "1.5e+07").
std::string format_number(double value);
// Whether a page is in Chinese ("zh", "zh-CN", ...): the toolkit's own words follow it.
bool is_chinese(const std::string& lang);
// The document shown when a page builder failed.
std::string render_failure(const std::string& message, const std::string& title, const std::string& lang,
                           const std::string& nonce);
// A document that shows only one of the toolkit's notices.
enum class Notice {
  TooManyVisits,  // every visit held has shown life lately: no room for another
  NeedsToken,     // browser mode: the request carried no access token
};
std::string render_notice(Notice notice, const std::string& title, const std::string& lang, const std::string& nonce);
// A document that moves on to path (a path on this server) at once, by itself
// (a refresh), with a link there for a browser that does not.
std::string render_way_on(const std::string& path, const std::string& title, const std::string& lang,
                          const std::string& nonce);
// The Content-Security-Policy of a document rendered with nonce.
std::string content_security_policy(const std::string& nonce);

// The message of a failure, for the notice that shows it.
std::string failure_message(const std::exception_ptr& failure);

// One dedicated thread that runs submitted work one piece at a time, in order.
class UiThread {
 public:
  UiThread();
  ~UiThread();  // stops after the work already queued
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Runs fn on the UI thread and waits for it; fn's exception is rethrown
  // here. Called on the UI thread itself, runs fn at once.
  void run(const std::function<void()>& fn);
  // Queues fn to run on the UI thread after the work queued before it, and
  // returns at once; false (fn dropped) once stopping.
  bool post(std::function<void()> fn);
  void stop();

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id id_;
};

struct Limits {
  std::string title;
  std::string lang = "zh-CN";
  std::size_t max_visits = kDefaultMaxVisits;
  std::chrono::seconds idle_timeout = kDefaultVisitIdleTimeout;
  // A visit that sent an event or an alive ping within this long is never
  // dropped to make room for a new one.
  std::chrono::seconds recent_life = std::chrono::minutes(10);
  // How long a poll is held when nothing has changed.
  std::chrono::milliseconds poll_hold = std::chrono::seconds(1);
};

// An HTTP-shaped answer.
struct Reply {
  Reply() = default;
  Reply(int s, std::string type, std::string b) : status(s), content_type(std::move(type)), body(std::move(b)) {}
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // more headers
};

// The Content-Disposition of a download saved as filename: an ASCII
// fallback with every unsafe character replaced, and the UTF-8 name
// percent-encoded in filename*.
std::string content_disposition(std::string_view filename);

// Visits and their events, independent of HTTP: the server and the test
// driver both go through it, and it runs all page code on its UI thread.
class Dispatcher {
 public:
  Dispatcher(const App& app, Limits limits);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  enum class Form { Html, Snapshot };
  struct Opened {
    Reply reply;                 // 404 for an unknown path, 500 when the builder threw,
                                 // 503 when every visit held has shown life lately
    std::exception_ptr failure;  // the builder's exception
  };
  // Builds a new visit of path (the still percent-encoded path of the request
  // target; a query is ignored) and renders it (nonce is used by Html only).
  // 404 with the toolkit's "not found" page when the builder throws NotFound.
  Opened open(std::string_view path, Form form, const std::string& nonce = {});
  // Answers a download route on the UI thread: 200 with the bytes, 404 when
  // path leads to no download or it throws NotFound, 500 when it fails
  // otherwise (plain text both).
  Reply download(std::string_view path);
  // Handles one event request body (see the page script): 200 with the
  // updates and, when the handler threw, its message; 400 for a malformed
  // request; 404 with "expired" for a visit that is not held.
  Reply event(std::string_view body);
  // Handles one poll request body ({"visit": id}) of a page whose visit has
  // pending waits: runs the tickers that are due and answers with the updates
  // as soon as there are any (a continuation ran, a ticker changed a widget),
  // else after limits.poll_hold. 200 with "updates", "waiting" (whether waits
  // are still pending) and "error" when a continuation threw; 400 and 404 as
  // for events. Holds no lock and not the UI thread while it waits, but the
  // calling thread; the server holds a poll without one (look_at below).
  Reply poll(std::string_view body);

  // A poll being answered in looks, between which nothing is held.
  struct Poll {
    std::string visit;
    std::chrono::steady_clock::time_point deadline;  // answered by then, with or without updates
    std::chrono::steady_clock::time_point again;     // when the last look asks to look again at the latest
    std::uint64_t seen = 0;                          // the changes counted before the last look
  };
  // Reads a poll request body into poll, due limits.poll_hold from now; a
  // 400 reply when it is not one.
  std::optional<Reply> start_poll(std::string_view body, Poll& poll);
  // One look at poll on the UI thread: its answer, as poll(body) gives it, or
  // nullopt when it is to be looked at again by poll.again, or sooner once
  // news(poll) holds.
  std::optional<Reply> look_at(Poll& poll);
  // Whether something changed since poll's last look, or the dispatcher has
  // shut down; any thread.
  bool news(const Poll& poll);
  // Calls listener on the UI thread whenever news(poll) may have become true
  // for a poll not looked at since; it must return quickly. Set it before
  // polls come.
  void on_news(std::function<void()> listener);
  // Frees a visit (the page was left).
  void close(std::string_view visit_id);
  // Marks a visit as used (its page is still open, if idle); false when the
  // visit is not held.
  bool keep_alive(std::string_view visit_id);
  std::size_t live_visits();
  // Frees every visit and stops the UI thread.
  void shutdown();

 private:
  struct Visit {
    std::unique_ptr<Page> page;
    std::chrono::steady_clock::time_point last_used;
    std::list<std::string>::iterator lru;
    std::optional<std::chrono::steady_clock::time_point> last_life;  // last event or alive ping
    std::uint64_t replies = 0;    // replies that carried updates, numbering them for the page
    std::uint64_t nav_heard = 0;  // the count of the app's nav status signal last heard
    std::string nav_text;         // the nav status text the page shows
    bool nav_changed = false;     // nav_text is not sent yet
    bool html = true;             // a browser's visit: updates carry markup, not data
    std::string lang;             // the language its page was built in
  };
  // The visit id, marked as showing life; nullptr when it is not held.
  Visit* find_live(const std::string& id);
  // Drops the least recently used visit that has not shown life lately;
  // false when every visit held has.
  bool make_room();
  void drop(const std::string& id);
  void sweep();
  // The widgets of page changed since the last reply, marked as sent, and
  // the reply's number; the whole page built anew when the language changed
  // since it was built (what failed then goes to failures).
  json::Object collect(Visit& visit, std::vector<std::string>& failures);
  // Runs what the visit follows (its page's signals, the app's nav status)
  // for what was raised since it last heard; the messages of what threw.
  std::vector<std::string> hear(Visit& visit);
  // Builds the visit's page again, in the language of now, for the address
  // it shows (App::language_switch): the new page takes over the values of
  // the old one's inputs and selects, and the old one goes, its waits
  // cancelled. The markup of the new page's navigation bar and column, its
  // title and language, for the reply that replaces them; no value, the old
  // page kept, when the builder threw (its message in failure).
  std::optional<json::Object> rebuild(Visit& visit, std::string& failure);
  // The pages' default document title, in the language of now when the app
  // speaks every language.
  std::string shown_title() const;

  const App& app_;
  Limits limits_;
  UiThread ui_;
  // Touched on the UI thread only.
  std::unordered_map<std::string, Visit> visits_;
  std::list<std::string> lru_;  // most recent first
  std::shared_ptr<WaitHost> waits_;
};

}  // namespace detail
}  // namespace kestrova::ui
