// The HTTP server behind both run modes, in a startable and stoppable form.
//
//   ui::Server server(app);            // browser-mode rules, port chosen by the system
//   int port = server.start();         // serving in the background from here
//   ... http://127.0.0.1:<port>/ ...
//   server.stop();
//
// Rules it enforces on every request: the Host header must name 127.0.0.1,
// localhost or [::1] (or, in browser mode, the launch's own host name, below)
// with the server's own port (403 otherwise); what the
// browser marks as sent from another site (Sec-Fetch-Site other than
// same-origin or none) and any Referer from another origin get 403; events
// must name a live visit by its unguessable id, come as JSON, and carry no
// Origin other than the server's own loopback origin (403/400/404 otherwise).
// A request body larger than max_body gets 413, unread when its length is
// declared. With require_secret (window mode) nothing is served until the
// launch URL has been opened: it answers with an HttpOnly SameSite=Strict
// cookie and a redirect to "/", and every later request needs that cookie
// (403 without). With a token (browser mode) the server picks a host name of
// its own for the launch, "k-<26 random base32 characters>.localhost", which
// browsers resolve to the loopback interface themselves. The loopback address
// takes nothing but a GET carrying ?token=<token>, and sets no cookie: it
// answers with a redirect to /_ui/enter?key=<one-time key> at that host name,
// which sets an HttpOnly SameSite=Strict cookie of that host alone (no
// Domain) and answers a page that moves on by itself to the path the token
// came with. Every other request
// needs that host name and that cookie. So no other server of this machine
// that the same browser visits, on any port, is sent the cookie: browsers
// tell cookies apart by host name, not by port, and no page names this one
// (every answer says Referrer-Policy: no-referrer). Anything else gets 403
// and a short page asking to open the address the program printed.
//
// Connections are only given a worker once their whole request head has
// arrived; until then each has one deadline (10 s from accept, 5 s between
// the requests of a kept-alive connection), and the connections waiting so are
// bounded per peer and overall, the oldest closed first. A poll that has
// nothing to say yet holds no worker either: its connection waits beside
// them until the visit's work reports, a ticker is due or poll_hold is up,
// and is closed when its client hangs up or the server stops. A new visit never
// pushes out one that has sent an event or an alive ping in the last ten
// minutes: when every visit held has, the new one gets a 503 page instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "ui/app.h"

namespace kestrova::ui {

struct ServerOptions {
  std::string host = "127.0.0.1";              // a loopback address only
  int port = 0;                                // 0: any free port
  bool require_secret = false;                 // window mode: see above
  std::string token;                           // browser mode: see above; empty for none
  std::string title;                           // default document title; the app's when empty
  std::size_t max_visits = kDefaultMaxVisits;  // live visits kept; least recently used go first (see above)
  std::chrono::seconds visit_idle_timeout = kDefaultVisitIdleTimeout;
  std::size_t max_body = std::size_t{256} * 1024;                 // bytes of a request body, once decoded
  std::chrono::milliseconds poll_hold = std::chrono::seconds(1);  // longest a poll waits for something to say
};

class Server {
 public:
  // app must outlive the server; its routes must not change while serving.
  explicit Server(const App& app, ServerOptions options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens, then serves on background threads; returns the bound
  // port, on which connections are taken from the moment it returns. Throws
  // Error when the address cannot be bound or the server has started before.
  int start();
  // Stops serving and frees every visit; waits for a running handler to end,
  // but for no client: every connection is closed, whatever it is doing.
  void stop();
  // Blocks until stop() has been called (from another thread).
  void wait();

  int port() const;
  // http://127.0.0.1:<port>/
  std::string url() const;
  // The URL to open first: with require_secret it carries the launch secret,
  // with a token the token, otherwise it is url().
  std::string entry_url() const;
  // Where visits are served: with a token http://<the launch's host
  // name>:<port>/, otherwise url().
  std::string visit_url() const;
  // Visits currently held (built and neither closed, idle too long nor evicted).
  std::size_t live_visits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::ui
