// Starting and stopping the page server: the listening socket, the gate that
// holds connections until their head has arrived, the workers that answer
// them through the front, and the routes behind it.
#include "ui/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

#include "ui/connection_gate.h"
#include "ui/http_front.h"
#include "ui/internal.h"
#include "ui/listener.h"
#include "ui/request_parser.h"
#include "ui/request_rules.h"
#include "ui/server_routes.h"
#include "ui/worker_pool.h"

namespace kestrova::ui {

namespace {

// Thousands of idle connections must not run the process out of descriptors:
// the soft limit goes up to what the hard limit allows. Returns the limit.
std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
             ? static_cast<std::size_t>(limit.rlim_cur)
             : 65536;
}

}  // namespace

struct Server::Impl {
  const App& app;
  ServerOptions options;
  std::unique_ptr<detail::Dispatcher> dispatcher;
  std::unique_ptr<detail::ServerRoutes> routes;
  std::unique_ptr<detail::WorkerPool> workers;
  std::unique_ptr<detail::ConnectionGate> gate;
  std::unique_ptr<detail::Listener> listener;
  detail::FrontOptions front;
  std::atomic<bool> serving{false};
  std::atomic<int> port{0};
  std::string secret;      // window mode: opens the door once per launch, in the first URL
  std::string visit_host;  // browser mode: the launch's own host name (see AccessRules)
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool running = false;
  bool started = false;

  Impl(const App& a, ServerOptions o) : app(a), options(std::move(o)) {}

  // Answers the requests of a connection whose head has arrived (or whose
  // held request is to be looked at again), then gives it back to the gate:
  // to wait for its next request, or parked while its answer waits.
  void serve(std::unique_ptr<detail::Connection> connection) {
    using Next = detail::Served::Next;
    for (;;) {
      detail::Served served;
      try {
        served = detail::serve_connection(
            *connection, front, [this](detail::Exchange& e, detail::HttpResponse& r) { return routes->route(e, r); },
            serving);
      } catch (...) {
        served = {};  // nothing sensible can follow on this connection
      }
      if (served.next != Next::Park) {
        gate->finish(std::move(connection), served.next == Next::Keep);
        return;
      }
      // Back at once when there is news already: looked at again here.
      connection = gate->park(std::move(connection), served.hold.due, std::move(served.hold.news));
      if (!connection) return;
    }
  }
};

Server::Server(const App& app, ServerOptions options) : impl_(std::make_unique<Impl>(app, std::move(options))) {}

Server::~Server() { stop(); }

int Server::start() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (s.started) throw Error("a page server starts once");
    s.started = true;
  }
  if (!detail::is_loopback_host(s.options.host)) {
    throw Error("the page server listens on the loopback interface only, not on \"" + s.options.host + "\"");
  }
  try {
    s.listener = std::make_unique<detail::Listener>(s.options.host == "localhost" ? "127.0.0.1" : s.options.host,
                                                    s.options.port);
  } catch (const std::system_error& e) {
    const int err = e.code().value();
    std::string where = "cannot listen on " + s.options.host + " port " + std::to_string(s.options.port);
    if (err == EADDRINUSE) throw Error(where + ": another program holds this port; stop it, then start again");
    throw Error(where + ": " + std::strerror(err));
  }
  const int port = s.listener->port();
  s.port = port;

  detail::AccessRules rules;
  rules.port = port;
  rules.require_secret = s.options.require_secret;
  rules.token = s.options.token;
  rules.cookie_name = "kestrova_ui_" + std::to_string(port);  // one per port: cookies do not tell ports apart
  rules.cookie = detail::random_hex(24);  // what the door (or, in browser mode, the token) hands out
  // 130 random bits: no other page can name the host its cookie belongs to.
  if (!rules.token.empty()) rules.visit_host = "k-" + detail::random_base32(26) + ".localhost";
  s.visit_host = rules.visit_host;
  if (s.options.require_secret) s.secret = detail::random_hex(24);

  detail::Limits limits;
  limits.title = s.options.title;
  limits.lang = s.app.lang();
  limits.max_visits = s.options.max_visits;
  limits.idle_timeout = s.options.visit_idle_timeout;
  limits.poll_hold = s.options.poll_hold;
  s.dispatcher = std::make_unique<detail::Dispatcher>(s.app, limits);
  s.routes = std::make_unique<detail::ServerRoutes>(
      s.app, *s.dispatcher, detail::ServerRoutes::Config{std::move(rules), s.secret, s.options.max_body});
  s.front.max_body = s.options.max_body;
  s.front.default_headers = detail::default_headers();

  const std::size_t descriptors = raise_descriptor_limit();
  detail::ConnectionGate::Limits gate_limits;
  // Room for the connections being served and everything else the process opens.
  gate_limits.max_pending = std::clamp<std::size_t>(descriptors / 2, 16, 4096);
  gate_limits.max_pending_per_peer = std::max<std::size_t>(gate_limits.max_pending * 3 / 8, 8);
  s.workers = std::make_unique<detail::WorkerPool>(128);
  s.gate = std::make_unique<detail::ConnectionGate>(gate_limits, [&s](std::unique_ptr<detail::Connection> c) {
    auto held = std::make_shared<std::unique_ptr<detail::Connection>>(std::move(c));
    s.workers->enqueue([&s, held] { s.serve(std::move(*held)); });
  });
  // A held poll goes back to a worker when the work it waits on reports.
  s.dispatcher->on_news([&s] { s.gate->wake(); });
  {
    std::lock_guard lock(s.mutex);
    s.running = true;
  }
  s.serving = true;
  // The socket listens already: connections made from here on wait in its
  // backlog until the listener's thread takes them.
  s.listener->start([&s](int fd) { s.gate->admit(fd); });
  return port;
}

void Server::stop() {
  Impl& s = *impl_;
  s.serving = false;
  if (s.listener) s.listener->stop();
  if (s.gate) s.gate->stop();
  if (s.workers) s.workers->shutdown();
  if (s.dispatcher) {
    s.dispatcher->shutdown();
    s.routes.reset();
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

std::string Server::visit_url() const {
  if (impl_->visit_host.empty()) return url();
  return "http://" + impl_->visit_host + ":" + std::to_string(impl_->port) + "/";
}

std::string Server::entry_url() const {
  if (impl_->options.require_secret) return url() + "_ui/enter?key=" + impl_->secret;
  if (!impl_->options.token.empty()) return url() + "?token=" + detail::encode_query_param(impl_->options.token);
  return url();
}

std::size_t Server::live_visits() const { return impl_->dispatcher ? impl_->dispatcher->live_visits() : 0; }

}  // namespace kestrova::ui
