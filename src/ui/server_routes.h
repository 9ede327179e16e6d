// What the page server answers, request by request: the access rules of
// request_rules.h turned into refusals, the token's redirect, the way in of
// window mode, the event, poll, close and alive endpoints, the pages, their
// downloads and HEAD. Toolkit-internal.
//
//   GET/HEAD  every request first passes the access rules; in browser mode
//             one that passes at the loopback address carries the token: the
//             answer is a 303 to /_ui/enter?key=<one-time key> at the visit
//             host, no cookie
//   GET/HEAD  /_ui/enter?key=<key>     the way in: window mode's launch
//             secret (cookie, 303 to /), or at browser mode's visit host a
//             key of the exchange (cookie of that host, and a page that moves
//             on by itself to the path the token came with)
//   GET/HEAD  any other path           the page (a new visit; HEAD: only
//                                      the type) or the download it names
//   POST      /_ui/event, /_ui/poll (JSON, 415 otherwise), /_ui/close,
//             /_ui/alive: the body is read first, at most max_body bytes of
//             it once decoded (413 beyond, 400 when it cannot be read; the
//             connection is closed after either), then the rules apply; a
//             poll with nothing to say yet is held (Exchange::later), its
//             connection parked without a thread until news or its answer
//             is due
//   other     a body is read and dropped; no route (the front answers 404,
//             or 400 for CONNECT, TRACE and PRI)
// A handler that throws gives a 500 with the exception's message.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "ui/body_reader.h"
#include "ui/entry_keys.h"
#include "ui/guess_limit.h"
#include "ui/http_message.h"
#include "ui/internal.h"
#include "ui/request_rules.h"

namespace kestrova::ui::detail {

// How long an answer that is not ready yet may wait, and what ends the wait sooner.
struct Hold {
  std::chrono::steady_clock::time_point due;  // look again then at the latest
  std::function<bool()> news;                 // look again once it holds; quick, any thread
};

// Looks again for an answer that was not ready: true with the answer in
// response, false to wait on as hold now says. Runs on a worker thread.
using LookAgain = std::function<bool(HttpResponse& response, Hold& hold)>;

// A request being answered, with what its handler may need besides.
struct Exchange {
  const HttpRequest& request;
  ByteSource& body;          // the request's body, not yet read
  bool close_after = false;  // set by a handler that left part of the body unread
  // Set by a handler whose answer is not ready (its body read whole): the
  // request waits as hold says, holding no thread, and later answers it.
  LookAgain later{};
  Hold hold{};
};

// The headers every answer carries (the front adds them first).
HttpHeaders default_headers();

class ServerRoutes {
 public:
  struct Config {
    AccessRules rules;
    std::string secret;  // window mode's launch secret
    std::size_t max_body = 0;
  };
  // app and dispatcher must outlive the routes.
  ServerRoutes(const App& app, Dispatcher& dispatcher, Config config);

  // Answers exchange.request into response; false when no route takes it,
  // leaving response's status -1 (not found) or the status that says why.
  bool route(Exchange& exchange, HttpResponse& response) const;

 private:
  bool dispatch(Exchange& exchange, HttpResponse& response) const;
  // The rules' refusal in response; false when the request may pass.
  bool refused(const HttpRequest& request, HttpResponse& response) const;
  // Reads the body of a POST endpoint into body; false with the refusal in response.
  bool read_capped(Exchange& exchange, HttpResponse& response, std::string& body) const;
  // Answers a poll, or holds it in exchange when there is nothing to say yet.
  void poll(Exchange& exchange, HttpResponse& response, std::string_view body) const;
  // Reads and drops the body of a request no route takes; false with its status.
  bool drop_body(Exchange& exchange, HttpResponse& response) const;
  void page(const HttpRequest& request, HttpResponse& response) const;
  void exchange_token(const HttpRequest& request, HttpResponse& response) const;
  void enter(const HttpRequest& request, HttpResponse& response) const;
  void notice(HttpResponse& response, int status, Notice which, const std::string& title) const;
  std::string set_cookie() const;

  const App& app_;
  Dispatcher& dispatcher_;
  const Config config_;
  mutable GuessLimit guesses_;
  mutable EntryKeys keys_;
};

}  // namespace kestrova::ui::detail
