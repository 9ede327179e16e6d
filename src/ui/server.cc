// The HTTP front of the toolkit: loopback only, with the Host, Origin, visit
// and (in window mode) launch-secret rules described in server.h.
#include "ui/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>

#include "common/host_port.h"
#include "ui/connection_gate.h"
#include "ui/connection_stream.h"
#include "ui/internal.h"

namespace kestrova::ui {

namespace {

// How long a request may take to arrive whole, head and body, once its head
// has begun; and how long one wait to send an answer may last.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(30);

// Worker threads for requests whose head has arrived: grows with the number
// of requests being served at once, up to a cap, and lets idle ones go.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads) : max_(max_threads) {}
  ~WorkerPool() { shutdown(); }

  void enqueue(std::function<void()> fn) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (idle_ == 0 && threads_ < max_) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    }
    cv_.notify_one();
  }

  void shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    gone_.wait(lock, [this] { return threads_ == 0; });
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty() && (stopping_ || !woke)) break;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    --threads_;
    gone_.notify_all();
  }

  const std::size_t max_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The library's accept loop hands each new socket straight to the gate (on
// the accepting thread); the gate passes on only connections whose request
// head is complete, and serve() answers their requests on a worker.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// Set by a handler that leaves part of a request unread: the connection
// cannot carry another request.
thread_local bool t_close_connection = false;

class HttpServer : public httplib::Server {
 public:
  // Many clients may connect at once (a browser opens several connections);
  // a longer queue of pending connections than the library's default.
  void widen_backlog() { ::listen(svr_sock_, 1024); }

  detail::ConnectionGate* gate = nullptr;
  std::size_t max_body = 0;

  // Answers the requests of a connection whose head has arrived, as long as
  // the next one is already there; then gives it back to the gate.
  void serve(std::unique_ptr<detail::Connection> connection) {
    for (;;) {
      std::size_t head = detail::head_length(connection->buffer, connection->scanned);
      if (head == 0) {
        gate->finish(std::move(connection), true);
        return;
      }
      if (declared_length(std::string_view(connection->buffer).substr(0, head)) > max_body) {
        refuse_body(*connection);
        gate->finish(std::move(connection), false);
        return;
      }
      // A body may come chunked or compressed: the handlers count what it
      // decodes to, and the stream bounds what it takes from the socket.
      detail::ConnectionStream stream(*connection, std::chrono::steady_clock::now() + kRequestTimeout,
                                      head + 2 * max_body + 65536,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout));
      t_close_connection = false;
      bool closed = false;
      bool answered = process_request(stream, false, closed, nullptr);
      stream.release();
      if (!answered || closed || stream.cut() || t_close_connection || !is_running()) {
        gate->finish(std::move(connection), false);
        return;
      }
    }
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    gate->admit(sock);
    return true;
  }

  // The largest Content-Length a head declares; 0 without one.
  static std::uint64_t declared_length(std::string_view head) {
    static constexpr std::string_view kName = "content-length:";
    std::uint64_t largest = 0;
    std::size_t pos = 0;
    while (pos < head.size()) {
      std::size_t end = head.find('\n', pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      pos = end + 1;
      if (line.size() < kName.size()) continue;
      bool match = true;
      for (std::size_t i = 0; i < kName.size() && match; ++i) {
        match = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
      }
      if (!match) continue;
      std::uint64_t n = 0;
      for (char c : line.substr(kName.size())) {
        if (c < '0' || c > '9') continue;
        n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      largest = std::max(largest, n);
    }
    return largest;
  }

  // 413 for a body declared larger than the server takes, without reading it.
  static void refuse_body(const detail::Connection& c) {
    static constexpr char kAnswer[] =
        "HTTP/1.1 413 Payload Too Large\r\n"
        "Content-Type: application/json\r\n"
        "Content-Length: 43\r\n"
        "Connection: close\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Cache-Control: no-store\r\n"
        "\r\n"
        "{\"error\": \"the request body is too large\"}\n";
    static_assert(sizeof("{\"error\": \"the request body is too large\"}\n") - 1 == 43);
    [[maybe_unused]] ssize_t n = ::send(c.fd, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
};

bool is_loopback_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether a Host header (or the authority of an Origin) names this server
// on the loopback interface: 127.0.0.1, localhost or [::1] with our port,
// written as we write it (no leading zero).
bool is_own_authority(const std::string& authority, int port) {
  std::optional<net::HostPort> split = net::split_host_port(authority);
  if (!split) return false;
  const std::string host = lower(split->host);
  if (split->bracketed ? host != "::1" : host != "127.0.0.1" && host != "localhost") return false;
  if (!split->port || split->port->empty()) return port == 80;
  if (split->port->front() == '0') return false;
  return net::parse_port(*split->port) == port;
}

bool is_own_origin(const std::string& origin, int port) {
  static constexpr std::string_view kScheme = "http://";
  if (origin.compare(0, kScheme.size(), kScheme) != 0) return false;
  return is_own_authority(origin.substr(kScheme.size()), port);
}

// Whether a Referer names a page of this server.
bool is_own_referer(const std::string& referer, int port) {
  static constexpr std::string_view kScheme = "http://";
  if (referer.compare(0, kScheme.size(), kScheme) != 0) return false;
  std::string rest = referer.substr(kScheme.size());
  return is_own_authority(rest.substr(0, rest.find_first_of("/?#")), port);
}

// Compares a given text with a secret in a time that depends only on the
// secret's length.
bool same_secret(const std::string& given, const std::string& secret) {
  if (secret.empty()) return false;
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ secret[i]);
  }
  return diff == 0;
}

// The value of cookie name in a Cookie header, or "".
std::string cookie_value(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    std::size_t start = part.find_first_not_of(' ');
    if (start != std::string::npos) {
      part = part.substr(start);
      if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=') {
        return part.substr(name.size() + 1);
      }
    }
    pos = end + 1;
  }
  return {};
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

// The path of a request as it was sent, without its query.
std::string raw_path(const httplib::Request& req) {
  std::string path = req.target.substr(0, req.target.find_first_of("?#"));
  return path.empty() ? req.path : path;
}

// Hands the reply's body over without copying it (a page can be megabytes).
void send(httplib::Response& res, detail::Reply&& reply) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  res.body = std::move(reply.body);
  res.set_header("Content-Type", reply.content_type);
}

}  // namespace

struct Server::Impl {
  const App& app;
  ServerOptions options;
  HttpServer http;
  std::unique_ptr<detail::Dispatcher> dispatcher;
  std::unique_ptr<WorkerPool> workers;
  std::unique_ptr<detail::ConnectionGate> gate;
  std::thread listener;
  std::atomic<int> port{0};
  std::string secret;       // window mode: opens the door once per launch, in the first URL
  std::string cookie;       // what the door (or, in browser mode, the token) hands out
  std::string cookie_name;  // one per port: cookies do not tell ports apart
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool running = false;
  bool started = false;

  Impl(const App& a, ServerOptions o) : app(a), options(std::move(o)) {}

  void install_routes();
  // Applies the Host, site, secret, token and Origin rules; false (with the
  // refusal in res) when the request may not pass.
  bool admit(const httplib::Request& req, httplib::Response& res);
  bool has_cookie(const httplib::Request& req) const {
    return same_secret(cookie_value(req.get_header_value("Cookie"), cookie_name), cookie);
  }
  // Reads a request's body into body, at most options.max_body bytes of it
  // once decoded; false (with the refusal in res) otherwise.
  bool read_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                 std::string& body);
  // A short document in place of a page, with the headers it needs.
  void notice(httplib::Response& res, int status, detail::Notice which, const std::string& title);
};

void Server::Impl::notice(httplib::Response& res, int status, detail::Notice which, const std::string& title) {
  std::string nonce = detail::random_hex(16);
  res.status = status;
  res.set_header("Content-Security-Policy", detail::content_security_policy(nonce));
  res.set_content(detail::render_notice(which, title, app.lang(), nonce), "text/html; charset=utf-8");
}

bool Server::Impl::admit(const httplib::Request& req, httplib::Response& res) {
  if (!is_own_authority(req.get_header_value("Host"), port)) {
    refuse(res, 403, "this server answers only to its own loopback address");
    return false;
  }
  // What a browser marks as coming from another site (an image, a form or a
  // link on some web page) is refused; typed addresses and bookmarks say "none".
  std::string site = lower(req.get_header_value("Sec-Fetch-Site"));
  if ((!site.empty() && site != "same-origin" && site != "none") ||
      (req.has_header("Referer") && !is_own_referer(req.get_header_value("Referer"), port))) {
    refuse(res, 403, "requests from other sites are refused");
    return false;
  }
  if (options.require_secret && req.path != "/_ui/enter" && !has_cookie(req)) {
    refuse(res, 403, "this page belongs to the window that opened it");
    return false;
  }
  if (!options.token.empty() && !has_cookie(req) && !same_secret(req.get_param_value("token"), options.token)) {
    notice(res, 403, detail::Notice::NeedsToken, "403");
    return false;
  }
  if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
      !is_own_origin(req.get_header_value("Origin"), port)) {
    refuse(res, 403, "requests from other origins are refused");
    return false;
  }
  return true;
}

bool Server::Impl::read_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                             std::string& body) {
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return true;
  bool too_large = false;
  bool whole = reader([&](const char* data, std::size_t n) {
    if (body.size() + n > options.max_body) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (whole) return true;
  t_close_connection = true;  // the rest of the body is still on its way
  res.set_header("Connection", "close");
  if (too_large) {
    send(res, {413, "application/json", R"({"error": "the request body is too large"})"});
  } else {
    send(res, {400, "application/json", R"({"error": "the request body could not be read"})"});
  }
  return false;
}

void Server::Impl::install_routes() {
  http.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Cache-Control", "no-store"},
  });
  // Requests with a body are admitted by their handlers, once the body has
  // been read: refusing them earlier would leave it unread on a kept-alive
  // connection.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (req.method != "GET" && req.method != "HEAD") return R::Unhandled;
    if (!admit(req, res)) return R::Handled;
    if (!options.token.empty() && req.has_param("token")) {
      // The address with the token is opened once: from then on the cookie
      // stands for it, and the token leaves the address bar and the history.
      res.status = 303;
      res.set_header("Set-Cookie", cookie_name + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_header("Location", raw_path(req));
      return R::Handled;
    }
    return R::Unhandled;
  });

  http.Get("/_ui/enter", [this](const httplib::Request& req, httplib::Response& res) {
    if (!options.require_secret || !same_secret(req.get_param_value("key"), secret)) {
      refuse(res, 403, "this page belongs to the window that opened it");
      return;
    }
    res.status = 303;
    res.set_header("Set-Cookie", cookie_name + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Location", "/");
  });

  http.Post("/_ui/event",
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              std::string body;
              if (!read_body(req, res, reader, body) || !admit(req, res)) return;
              std::string type = req.get_header_value("Content-Type");
              if (type.rfind("application/json", 0) != 0) {
                send(res, {415, "application/json", R"({"error": "events are sent as application/json"})"});
                return;
              }
              send(res, dispatcher->event(body));
            });

  // A page whose visit has waiting work asks for what changed meanwhile; the
  // answer is held until something did, a second at most.
  http.Post("/_ui/poll",
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              std::string body;
              if (!read_body(req, res, reader, body) || !admit(req, res)) return;
              if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
                send(res, {415, "application/json", R"({"error": "polls are sent as application/json"})"});
                return;
              }
              send(res, dispatcher->poll(body));
            });

  http.Post("/_ui/close",
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              std::string body;
              if (!read_body(req, res, reader, body) || !admit(req, res)) return;
              if (body.size() <= 64) dispatcher->close(body);
              res.status = 204;
            });

  // An open page says every few minutes that it is still there, so a visit
  // left idle in a window or tab is not mistaken for one that is gone.
  http.Post("/_ui/alive",
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              std::string body;
              if (!read_body(req, res, reader, body) || !admit(req, res)) return;
              res.status = body.size() <= 64 && dispatcher->keep_alive(body) ? 204 : 404;
            });

  http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // Routes match the path as sent, still percent-encoded: a parameter may
    // hold an encoded character that would otherwise split or end it.
    const std::string path = raw_path(req);
    std::optional<Resolved> resolved = app.resolve(path);
    if (!resolved) {
      refuse(res, 404, "no page here");
      return;
    }
    if (resolved->download) {
      send(res, dispatcher->download(path));
      return;
    }
    if (req.method == "HEAD") {
      res.status = 200;
      res.set_header("Content-Type", "text/html; charset=utf-8");
      return;
    }
    std::string nonce = detail::random_hex(16);
    auto opened = dispatcher->open(path, detail::Dispatcher::Form::Html, nonce);
    if (opened.reply.content_type.rfind("text/html", 0) == 0) {
      res.set_header("Content-Security-Policy", detail::content_security_policy(nonce));
    }
    send(res, std::move(opened.reply));
  });

  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr& failure) {
    refuse(res, 500, detail::failure_message(failure));
  });
}

namespace {

// Thousands of idle connections must not run the process out of descriptors:
// the soft limit goes up to what the hard limit allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

Server::Server(const App& app, ServerOptions options) : impl_(std::make_unique<Impl>(app, std::move(options))) {}

Server::~Server() { stop(); }

int Server::start() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (s.started) throw Error("a page server starts once");
    s.started = true;
  }
  if (!is_loopback_host(s.options.host)) {
    throw Error("the page server listens on the loopback interface only, not on \"" + s.options.host + "\"");
  }
  std::string host = s.options.host == "localhost" ? "127.0.0.1" : s.options.host;
  if (s.options.require_secret) s.secret = detail::random_hex(24);
  s.cookie = detail::random_hex(24);
  detail::Limits limits;
  limits.title = s.options.title;
  limits.lang = s.app.lang();
  limits.max_visits = s.options.max_visits;
  limits.idle_timeout = s.options.visit_idle_timeout;
  s.dispatcher = std::make_unique<detail::Dispatcher>(s.app, limits);

  raise_descriptor_limit();
  rlimit files{};
  std::size_t descriptors = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                ? static_cast<std::size_t>(files.rlim_cur)
                                : 65536;
  detail::ConnectionGate::Limits gate_limits;
  // Room for the connections being served and everything else the process opens.
  gate_limits.max_pending = std::clamp<std::size_t>(descriptors / 2, 16, 4096);
  gate_limits.max_pending_per_peer = std::max<std::size_t>(gate_limits.max_pending * 3 / 8, 8);
  s.workers = std::make_unique<WorkerPool>(128);
  s.gate = std::make_unique<detail::ConnectionGate>(gate_limits, [&s](std::unique_ptr<detail::Connection> c) {
    auto held = std::make_shared<std::unique_ptr<detail::Connection>>(std::move(c));
    s.workers->enqueue([&s, held] { s.http.serve(std::move(*held)); });
  });
  s.http.gate = s.gate.get();
  s.http.max_body = s.options.max_body;
  s.http.new_task_queue = [] { return new InlineQueue; };
  s.http.set_tcp_nodelay(true);
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
  // would let a second process listen on our port and take our requests.
  s.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  s.http.set_keep_alive_max_count(10000);
  s.http.set_read_timeout(30);
  s.http.set_write_timeout(30);
  s.http.set_payload_max_length(s.options.max_body);
  s.install_routes();

  errno = 0;
  int port = s.options.port;
  bool bound = port == 0 ? (port = s.http.bind_to_any_port(host)) > 0 : s.http.bind_to_port(host, port);
  if (!bound) {
    int err = errno;
    s.gate.reset();
    s.workers.reset();
    s.dispatcher.reset();
    std::string where = "cannot listen on " + s.options.host + " port " + std::to_string(s.options.port);
    if (err == EADDRINUSE) throw Error(where + ": another program holds this port; stop it, then start again");
    throw Error(where + (err ? std::string(": ") + std::strerror(err) : std::string()));
  }
  s.http.widen_backlog();
  s.port = port;
  s.cookie_name = std::string("kestrova_ui_") + std::to_string(port);
  {
    std::lock_guard lock(s.mutex);
    s.running = true;
  }
  s.listener = std::thread([&s] { s.http.listen_after_bind(); });
  while (!s.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

void Server::stop() {
  Impl& s = *impl_;
  if (s.listener.joinable()) {
    s.http.stop();
    s.listener.join();
  }
  if (s.gate) s.gate->stop();
  if (s.workers) s.workers->shutdown();
  if (s.dispatcher) {
    s.dispatcher->shutdown();
    s.dispatcher.reset();
  }
  {
    std::lock_guard lock(s.mutex);
    s.running = false;
  }
  s.stopped_cv.notify_all();
}

void Server::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->stopped_cv.wait(lock, [this] { return !impl_->running; });
}

int Server::port() const { return impl_->port; }

std::string Server::url() const {
  std::string host = impl_->options.host == "::1" ? "[::1]" : "127.0.0.1";
  return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

std::string Server::entry_url() const {
  if (impl_->options.require_secret) return url() + "_ui/enter?key=" + impl_->secret;
  if (!impl_->options.token.empty())
    return url() + "?token=" + httplib::detail::encode_query_param(impl_->options.token);
  return url();
}

std::size_t Server::live_visits() const { return impl_->dispatcher ? impl_->dispatcher->live_visits() : 0; }

}  // namespace kestrova::ui
