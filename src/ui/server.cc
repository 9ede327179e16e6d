// The HTTP front of the toolkit: loopback only, with the Host, Origin, visit
// and (in window mode) launch-secret rules described in server.h.
#include "ui/server.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "ui/internal.h"

namespace kestrova::ui {

namespace {

constexpr const char* kCookie = "kestrova_ui";

// Worker threads for connections: grows with the number of open connections
// (each keep-alive connection holds one), up to a cap, and lets idle ones go.
class ConnectionPool : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t max_threads) : max_(max_threads) {}
  ~ConnectionPool() override { ConnectionPool::shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (idle_ == 0 && threads_ < max_) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    }
    cv_.notify_one();
  }

  void shutdown() override {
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

class HttpServer : public httplib::Server {
 public:
  // Many clients may connect at once (a browser opens several connections);
  // a longer queue of pending connections than the library's default.
  void widen_backlog() { ::listen(svr_sock_, 128); }
};

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether a Host header (or the authority of an Origin) names this server
// on the loopback interface: 127.0.0.1, localhost or [::1] with our port.
bool is_own_authority(const std::string& authority, int port) {
  std::string host;
  std::string port_text;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port_text = rest.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port_text = authority.substr(colon + 1);
  }
  host = lower(host);
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return false;
  if (port_text.empty()) return port == 80;
  if (port_text.size() > 5 || port_text[0] == '0') return false;
  int n = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n == port;
}

bool is_own_origin(const std::string& origin, int port) {
  static constexpr std::string_view kScheme = "http://";
  if (origin.compare(0, kScheme.size(), kScheme) != 0) return false;
  return is_own_authority(origin.substr(kScheme.size()), port);
}

bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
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

void send(httplib::Response& res, const detail::Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace

struct Server::Impl {
  const App& app;
  ServerOptions options;
  HttpServer http;
  std::unique_ptr<detail::Dispatcher> dispatcher;
  std::thread listener;
  std::atomic<int> port{0};
  std::string secret;  // opens the door once per launch, in the first URL
  std::string cookie;  // what the door hands out
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool running = false;
  bool started = false;

  Impl(const App& a, ServerOptions o) : app(a), options(std::move(o)) {}

  void install_routes();
  // Applies the Host, secret and Origin rules; false (with the refusal in
  // res) when the request may not pass.
  bool admit(const httplib::Request& req, httplib::Response& res);
};

bool Server::Impl::admit(const httplib::Request& req, httplib::Response& res) {
  if (!is_own_authority(req.get_header_value("Host"), port)) {
    refuse(res, 403, "this server answers only to its own loopback address");
    return false;
  }
  if (options.require_secret && req.path != "/_ui/enter" &&
      !same_secret(cookie_value(req.get_header_value("Cookie"), kCookie), cookie)) {
    refuse(res, 403, "this page belongs to the window that opened it");
    return false;
  }
  if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin") &&
      !is_own_origin(req.get_header_value("Origin"), port)) {
    refuse(res, 403, "requests from other origins are refused");
    return false;
  }
  return true;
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
    return admit(req, res) ? R::Unhandled : R::Handled;
  });

  http.Get("/_ui/enter", [this](const httplib::Request& req, httplib::Response& res) {
    if (!options.require_secret || !same_secret(req.get_param_value("key"), secret)) {
      refuse(res, 403, "this page belongs to the window that opened it");
      return;
    }
    res.status = 303;
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Location", "/");
  });

  http.Post("/_ui/event", [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/json", 0) != 0) {
      send(res, {415, "application/json", R"({"error": "events are sent as application/json"})"});
      return;
    }
    send(res, dispatcher->event(req.body));
  });

  http.Post("/_ui/close", [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    if (req.body.size() <= 64) dispatcher->close(req.body);
    res.status = 204;
  });

  // An open page says every few minutes that it is still there, so a visit
  // left idle in a window or tab is not mistaken for one that is gone.
  http.Post("/_ui/alive", [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    res.status = req.body.size() <= 64 && dispatcher->keep_alive(req.body) ? 204 : 404;
  });

  http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    if (!app.find(req.path)) {
      refuse(res, 404, "no page here");
      return;
    }
    if (req.method == "HEAD") {
      res.status = 200;
      res.set_header("Content-Type", "text/html; charset=utf-8");
      return;
    }
    std::string nonce = detail::random_hex(16);
    auto opened = dispatcher->open(req.path, detail::Dispatcher::Form::Html, nonce);
    if (opened.reply.content_type.rfind("text/html", 0) == 0) {
      res.set_header("Content-Security-Policy", detail::content_security_policy(nonce));
    }
    send(res, opened.reply);
  });

  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
    refuse(res, 500, detail::failure_message(failure));
  });
}

Server::Server(const App& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {}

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
  if (s.options.require_secret) {
    s.secret = detail::random_hex(24);
    s.cookie = detail::random_hex(24);
  }
  detail::Limits limits;
  limits.title = s.options.title;
  limits.lang = s.app.lang();
  limits.max_visits = s.options.max_visits;
  limits.idle_timeout = s.options.visit_idle_timeout;
  s.dispatcher = std::make_unique<detail::Dispatcher>(s.app, limits);

  s.http.new_task_queue = [] { return new ConnectionPool(128); };
  s.http.set_tcp_nodelay(true);
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
  // would let a second process listen on our port and take our requests.
  s.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  s.http.set_keep_alive_max_count(10000);
  s.http.set_keep_alive_timeout(2);  // also bounds how long stop() waits for idle connections
  s.http.set_read_timeout(30);
  s.http.set_write_timeout(30);
  s.http.set_payload_max_length(8 << 20);
  s.install_routes();

  errno = 0;
  int port = s.options.port;
  bool bound = port == 0 ? (port = s.http.bind_to_any_port(host)) > 0 : s.http.bind_to_port(host, port);
  if (!bound) {
    int err = errno;
    s.dispatcher.reset();
    throw Error("cannot listen on " + s.options.host + " port " + std::to_string(s.options.port) +
                (err ? std::string(": ") + std::strerror(err) : std::string()));
  }
  s.http.widen_backlog();
  s.port = port;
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
  if (!impl_->options.require_secret) return url();
  return url() + "_ui/enter?key=" + impl_->secret;
}

std::size_t Server::live_visits() const {
  return impl_->dispatcher ? impl_->dispatcher->live_visits() : 0;
}

}  // namespace kestrova::ui
