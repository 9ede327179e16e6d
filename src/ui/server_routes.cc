#include "ui/server_routes.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace kestrova::ui::detail {

namespace {

// A form body larger than this is refused even where nothing reads it.
constexpr std::uint64_t kMaxFormBody = 8192;

bool is_get(const HttpRequest& request) { return request.method == "GET" || request.method == "HEAD"; }

bool has_body_framing(const HttpRequest& request) {
  return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

void refuse(HttpResponse& response, int status, const std::string& why) {
  response.status = status;
  response.set_content(why + "\n", "text/plain; charset=utf-8");
}

// The path of a request as it was sent, without its query.
std::string raw_path(const HttpRequest& request) {
  std::string path = request.target.substr(0, request.target.find_first_of("?#"));
  return path.empty() ? request.path : path;
}

// Where the token exchange sends the browser on: the path as sent when it is a
// path on this server, "/" for anything a browser would read as another site
// ("//host/", "/\\host/", an absolute URL).
std::string path_on_this_server(const HttpRequest& request) {
  const std::string path = raw_path(request);
  const bool local = !path.empty() && path[0] == '/' && (path.size() == 1 || (path[1] != '/' && path[1] != '\\'));
  return local ? path : "/";
}

// Where the way in leads once the cookie is set: the path the token came
// with, when a link may lead there.
std::string way_on(const HttpRequest& request) {
  std::string path = path_on_this_server(request);
  return is_local_href(path) ? path : "/";
}

// Hands the reply's body over without copying it (a page can be megabytes).
void send(HttpResponse& response, Reply&& reply) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  response.body = std::move(reply.body);
  response.set_header("Content-Type", reply.content_type);
}

}  // namespace

HttpHeaders default_headers() {
  return {
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Cache-Control", "no-store"},
  };
}

ServerRoutes::ServerRoutes(const App& app, Dispatcher& dispatcher, Config config)
    : app_(app), dispatcher_(dispatcher), config_(std::move(config)) {}

bool ServerRoutes::route(Exchange& exchange, HttpResponse& response) const {
  try {
    return dispatch(exchange, response);
  } catch (...) {
    refuse(response, 500, failure_message(std::current_exception()));
    return true;
  }
}

bool ServerRoutes::dispatch(Exchange& exchange, HttpResponse& response) const {
  const HttpRequest& request = exchange.request;
  const std::string& method = request.method;
  if (is_get(request)) {
    if (refused(request, response)) return true;
    // In browser mode what passes at the loopback address carries the token.
    if (!config_.rules.token.empty() && !at_visit_host(request, config_.rules)) {
      exchange_token(request, response);
      return true;
    }
    // Routes see the decoded path; no page path holds a line break.
    if (request.path == "/_ui/enter") {
      enter(request, response);
      return true;
    }
    if (request.path.find_first_of("\r\n") != std::string::npos) return false;
    page(request, response);
    return true;
  }

  const bool takes_body =
      method == "POST" || method == "PUT" || method == "PATCH" || method == "PRI" || method == "DELETE";
  if (method == "POST") {
    const std::string& path = request.path;
    if (path == "/_ui/event" || path == "/_ui/poll") {
      // A page's events, and its polls for what changed meanwhile while its
      // visit has waiting work (held until something did, a second at most).
      const bool event = path == "/_ui/event";
      std::string body;
      if (!read_capped(exchange, response, body) || refused(request, response)) return true;
      if (request.header("Content-Type").rfind("application/json", 0) != 0) {
        send(response, {415, "application/json",
                        event ? R"({"error": "events are sent as application/json"})"
                              : R"({"error": "polls are sent as application/json"})"});
        return true;
      }
      if (event) {
        send(response, dispatcher_.event(body));
      } else {
        poll(exchange, response, body);
      }
      return true;
    }
    if (path == "/_ui/close") {
      std::string body;
      if (!read_capped(exchange, response, body) || refused(request, response)) return true;
      if (body.size() <= 64) dispatcher_.close(body);
      response.status = 204;
      return true;
    }
    if (path == "/_ui/alive") {
      // An open page says every few minutes that it is still there, so a
      // visit left idle in a window or tab is not mistaken for one that is gone.
      std::string body;
      if (!read_capped(exchange, response, body) || refused(request, response)) return true;
      response.status = body.size() <= 64 && dispatcher_.keep_alive(body) ? 204 : 404;
      return true;
    }
  }
  // A body no route takes is read and dropped all the same.
  if (takes_body && !drop_body(exchange, response)) return false;
  // No route takes any other request; CONNECT, TRACE and PRI are bad requests outright.
  if (method == "CONNECT" || method == "TRACE" || method == "PRI") response.status = 400;
  return false;
}

bool ServerRoutes::refused(const HttpRequest& request, HttpResponse& response) const {
  // A token is a guess until it proves right: too many wrong ones in a short
  // while and the next ones are turned away unread, right or wrong.
  const bool guess =
      !config_.rules.token.empty() && request.has_param("token") && !at_visit_host(request, config_.rules);
  if (guess && guesses_.exhausted()) {
    response.set_header("Retry-After", "1");
    refuse(response, 429, "too many wrong access tokens; wait a second, then open the printed address again");
    return true;
  }
  const Verdict verdict = check_access(request, config_.rules);
  if (guess && verdict == Verdict::NeedsToken) guesses_.wrong();
  switch (verdict) {
    case Verdict::Pass:
      return false;
    case Verdict::ForeignHost:
      // Most likely a tab of an earlier launch, at that launch's host name:
      // the printed address leads to this one's.
      if (!config_.rules.visit_host.empty() && is_under_localhost(request.header("Host"))) {
        notice(response, 403, Notice::NeedsToken, "403");
        break;
      }
      refuse(response, 403, "this server answers only to its own loopback address");
      break;
    case Verdict::OtherSite:
      refuse(response, 403, "requests from other sites are refused");
      break;
    case Verdict::NotEntered:
      refuse(response, 403, "this page belongs to the window that opened it");
      break;
    case Verdict::NeedsToken:
      notice(response, 403, Notice::NeedsToken, "403");
      break;
    case Verdict::OtherOrigin:
      refuse(response, 403, "requests from other origins are refused");
      break;
  }
  return true;
}

bool ServerRoutes::read_capped(Exchange& exchange, HttpResponse& response, std::string& body) const {
  const HttpRequest& request = exchange.request;
  if (!has_body_framing(request)) return true;
  bool too_large = false;
  BodyRead read = BodyRead::Failed;
  // Form uploads are no way to talk to a page: such a body is not read.
  if (request.header("Content-Type").rfind("multipart/form-data", 0) != 0) {
    read = read_body(exchange.body, request, config_.max_body, [&](const char* data, std::size_t n) {
      if (body.size() + n > config_.max_body) {
        too_large = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
  }
  if (read == BodyRead::Complete) return true;
  exchange.close_after = true;  // the rest of the body is still on its way
  response.set_header("Connection", "close");
  if (too_large) {
    send(response, {413, "application/json", R"({"error": "the request body is too large"})"});
  } else {
    send(response, {400, "application/json", R"({"error": "the request body could not be read"})"});
  }
  return false;
}

void ServerRoutes::poll(Exchange& exchange, HttpResponse& response, std::string_view body) const {
  auto held = std::make_shared<Dispatcher::Poll>();
  if (std::optional<Reply> refused = dispatcher_.start_poll(body, *held)) {
    send(response, std::move(*refused));
    return;
  }
  // Each look runs on a worker; between looks the poll holds none.
  auto look = [this, held](HttpResponse& into, Hold& hold) {
    try {
      if (std::optional<Reply> reply = dispatcher_.look_at(*held)) {
        send(into, std::move(*reply));
        return true;
      }
    } catch (...) {
      refuse(into, 500, failure_message(std::current_exception()));
      return true;
    }
    hold.due = held->again;
    return false;
  };
  if (look(response, exchange.hold)) return;
  Dispatcher& dispatcher = dispatcher_;
  exchange.hold.news = [&dispatcher, held] { return dispatcher.news(*held); };
  exchange.later = std::move(look);
}

bool ServerRoutes::drop_body(Exchange& exchange, HttpResponse& response) const {
  const HttpRequest& request = exchange.request;
  if (request.method == "DELETE" && !request.has_header("Content-Length")) return true;
  std::uint64_t size = 0;
  BodyRead read = read_body(exchange.body, request, config_.max_body, [&size](const char*, std::size_t n) {
    size += n;
    return true;
  });
  if (read != BodyRead::Complete) {
    response.status = read == BodyRead::TooLarge ? 413 : 400;
    return false;
  }
  if (request.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0 && size > kMaxFormBody) {
    response.status = 413;
    return false;
  }
  return true;
}

void ServerRoutes::exchange_token(const HttpRequest& request, HttpResponse& response) const {
  // The address with the token is opened once, and sets no cookie: a cookie
  // of the loopback address would go to every server of this machine the
  // browser visits, whatever its port. A one-time key leads on to the
  // launch's own host name, where the cookie is set; the token leaves the
  // address bar and the history.
  response.status = 303;
  response.set_header("Location", "http://" + config_.rules.visit_host + ":" + std::to_string(config_.rules.port) +
                                      "/_ui/enter?key=" + keys_.issue(way_on(request)));
}

void ServerRoutes::enter(const HttpRequest& request, HttpResponse& response) const {
  if (!config_.rules.require_secret && at_visit_host(request, config_.rules)) {
    std::optional<std::string> path = keys_.redeem(request.param("key"));
    if (!path) {
      // Used already, or too late: the printed address gives a fresh one.
      notice(response, 403, Notice::NeedsToken, "403");
      return;
    }
    // No Domain: the cookie belongs to this host name alone. The way on is a
    // page that moves on by itself rather than a redirect: some browsers
    // withhold a SameSite=Strict cookie from every step of a redirect chain
    // that started at another site (the loopback address is one), and the
    // page's own move starts afresh from this host.
    const std::string nonce = random_hex(16);
    response.status = 200;
    response.set_header("Set-Cookie", set_cookie());
    response.set_header("Content-Security-Policy", content_security_policy(nonce));
    response.set_content(render_way_on(*path, app_.title(), app_.lang(), nonce), "text/html; charset=utf-8");
    return;
  }
  if (!config_.rules.require_secret || !same_secret(request.param("key"), config_.secret)) {
    refuse(response, 403, "this page belongs to the window that opened it");
    return;
  }
  response.status = 303;
  response.set_header("Set-Cookie", set_cookie());
  response.set_header("Location", "/");
}

void ServerRoutes::page(const HttpRequest& request, HttpResponse& response) const {
  // Routes match the path as sent, still percent-encoded: a parameter may
  // hold an encoded character that would otherwise split or end it.
  const std::string path = raw_path(request);
  std::optional<Resolved> resolved = app_.resolve(path);
  if (!resolved) {
    refuse(response, 404, "no page here");
    return;
  }
  if (resolved->download) {
    send(response, dispatcher_.download(path));
    return;
  }
  if (request.method == "HEAD") {
    response.status = 200;
    response.set_header("Content-Type", "text/html; charset=utf-8");
    return;
  }
  std::string nonce = random_hex(16);
  // The page sees its query too: the view it shows may be kept there.
  const std::size_t query = request.target.find('?');
  auto opened = dispatcher_.open(query == std::string::npos ? path : path + request.target.substr(query),
                                 Dispatcher::Form::Html, nonce);
  if (opened.reply.content_type.rfind("text/html", 0) == 0) {
    response.set_header("Content-Security-Policy", content_security_policy(nonce));
  }
  send(response, std::move(opened.reply));
}

void ServerRoutes::notice(HttpResponse& response, int status, Notice which, const std::string& title) const {
  std::string nonce = random_hex(16);
  response.status = status;
  response.set_header("Content-Security-Policy", content_security_policy(nonce));
  response.set_content(render_notice(which, title, app_.lang(), nonce), "text/html; charset=utf-8");
}

std::string ServerRoutes::set_cookie() const {
  return config_.rules.cookie_name + "=" + config_.rules.cookie + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace kestrova::ui::detail
