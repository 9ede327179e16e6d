#include "model/http_exchange.h"

#include <httplib.h>
#include <netdb.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <memory>

#include "common/host_port.h"
#include "common/json_write.h"

namespace kestrova::model::http {

namespace {

// Where the request goes, taken apart from the request URL.
struct Endpoint {
  std::string scheme;  // lower case
  std::string host;
  int port = 0;
  std::string target;  // path and query sent in the request line
};

[[noreturn]] void _fail(const std::string& description, std::string_view key, HttpFailure kind, int status = 0,
                        std::string body = {}) {
  throw HttpError(mask_key(description, key), kind, status, mask_key(std::move(body), key));
}

// Splits the request URL; faults of the URL past its scheme are failures of
// the exchange, as the HTTP layer would report them.
Endpoint _endpoint(const std::string& url, std::string_view key) {
  const auto bad = [&](const std::string& description) { _fail(description, key, HttpFailure::BadAddress); };
  const std::size_t sep = url.find("://");
  Endpoint ep;
  for (char c : url.substr(0, sep)) ep.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ep.scheme != "http" && ep.scheme != "https")
    bad("no HTTP client for the scheme \"" + url.substr(0, sep) + "\" of " + url);

  const std::size_t auth_begin = sep + 3;
  std::size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string::npos) auth_end = url.size();
  const std::string authority = url.substr(auth_begin, auth_end - auth_begin);
  // The URL itself is left out here: it holds credentials.
  if (authority.find('@') != std::string::npos) bad("user information in the base URL is not supported");

  std::optional<net::HostPort> split = net::split_host_port(authority);
  if (!split) bad((authority.find(']') == std::string::npos ? "invalid IPv6 host in " : "invalid host in ") + url);
  ep.host = std::move(split->host);
  if (ep.host.empty()) bad("no host in " + url);

  ep.port = ep.scheme == "https" ? 443 : 80;
  if (split->port) {
    const std::optional<int> port = net::parse_port(*split->port);
    if (!port) bad("invalid port in " + url);
    ep.port = *port;
  }

  ep.target = url.substr(auth_end);
  ep.target = ep.target.substr(0, ep.target.find('#'));  // a fragment is not sent
  if (ep.target.empty() || ep.target.front() != '/') ep.target.insert(0, "/");
  return ep;
}

std::string _seconds(double t) {
  std::string s = json::real_text(t);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s + " s";
}

std::string _status_description(int status, const std::string& reason, const std::string& url) {
  const char* kind = status >= 400 && status < 500   ? "Client Error"
                     : status >= 500 && status < 600 ? "Server Error"
                     : status >= 300 && status < 400 ? "Redirection"
                                                     : "Unexpected Status";
  std::string out = std::to_string(status) + " " + kind;
  if (!reason.empty()) out += ": " + reason;
  return out + " for url: " + url;
}

// Whether the host name resolves. The HTTP layer reports a failed lookup and
// a refused connection alike; asking the resolver again tells them apart.
bool _resolves(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found) ::freeaddrinfo(found);
  return rc == 0;
}

// The kind of a failure without an answer. A read or write failure counts as
// a time-out when its exchange lasted at least the time-out: the HTTP layer
// reports an expired wait and a broken connection with the same code.
HttpFailure _transport_kind(httplib::Error err, const Endpoint& ep, double timeout, double elapsed) {
  using httplib::Error;
  switch (err) {
    case Error::Connection:
      return _resolves(ep.host) ? HttpFailure::Refused : HttpFailure::UnknownHost;
    case Error::ConnectionTimeout:
      return HttpFailure::Timeout;
    case Error::Read:
    case Error::Write:
      return elapsed >= timeout ? HttpFailure::Timeout : HttpFailure::Dropped;
    case Error::SSLConnection:
      return HttpFailure::Tls;
    case Error::SSLServerVerification:
      return HttpFailure::Certificate;
    default:
      return HttpFailure::Other;
  }
}

std::string _transport_description(httplib::Error err, const httplib::ClientImpl& client, const Endpoint& ep,
                                   const std::string& url, double timeout) {
  using httplib::Error;
  std::string out;
  switch (err) {
    case Error::Connection:
      out = "could not connect to " + ep.host + ":" + std::to_string(ep.port);
      break;
    case Error::ConnectionTimeout:
      out = "connecting to " + ep.host + ":" + std::to_string(ep.port) + " timed out after " + _seconds(timeout);
      break;
    case Error::Read:
      out = "reading the answer from " + url + " failed or timed out (no data within " + _seconds(timeout) + ")";
      break;
    case Error::Write:
      out = "sending the request to " + url + " failed or timed out";
      break;
    case Error::SSLConnection:
      out = "TLS handshake with " + ep.host + ":" + std::to_string(ep.port) + " failed";
      break;
    case Error::SSLLoadingCerts:
      out = "could not load the system's trusted certificates";
      break;
    case Error::SSLServerVerification: {
      const long result = static_cast<const httplib::SSLClient&>(client).get_openssl_verify_result();
      out = result == X509_V_OK
                ? "certificate of " + ep.host + " does not match the host name"
                : "certificate verification failed for " + ep.host + ": " + X509_verify_cert_error_string(result);
      break;
    }
    case Error::Compression:
      out = "could not decompress the answer from " + url;
      break;
    default:
      out = "request to " + url + " failed";
      break;
  }
  return out + " (" + httplib::to_string(err) + ")";
}

// Keeps a peer that closes the connection while the request is being written
// from ending the process with SIGPIPE: the signal is blocked for the calling
// thread during the exchange, and one raised meanwhile is taken off again.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

}  // namespace

std::string service_url(std::string_view base_url, std::string_view path) {
  const std::size_t last = base_url.find_last_not_of('/');
  std::string url(last == std::string_view::npos ? std::string_view() : base_url.substr(0, last + 1));
  url += path;
  return url;
}

bool header_safe(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

std::string mask_key(std::string text, std::string_view key) {
  constexpr std::size_t kShortestMaskedKey = 8;
  if (key.size() < kShortestMaskedKey) return text;
  const std::string quoted = json::quote(key);
  const std::string escaped = quoted.substr(1, quoted.size() - 2);
  for (std::string_view k : {std::string_view(escaped), key}) {
    for (std::size_t pos = text.find(k); pos != std::string::npos; pos = text.find(k, pos + 3))
      text.replace(pos, k.size(), "***");
  }
  return text;
}

std::string exchange(const Request& request, std::string_view api_key, double timeout, RefusedBody refused_body,
                     const std::stop_token& stop) {
  return exchange_response(request, api_key, timeout, refused_body, stop).body;
}

Response exchange_response(const Request& request, std::string_view api_key, double timeout, RefusedBody refused_body,
                           const std::stop_token& stop) {
  const std::string& url = request.url;
  const Endpoint ep = _endpoint(url, api_key);
  std::unique_ptr<httplib::ClientImpl> client;
  if (ep.scheme == "https") {
    auto tls = std::make_unique<httplib::SSLClient>(ep.host, ep.port);
    // Chain checked against the system's trust store (OpenSSL's default
    // verify paths), host name checked against the certificate.
    tls->enable_server_certificate_verification(true);
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>(ep.host, ep.port);
  }
  if (!client->is_valid()) _fail("could not set up the HTTP client for " + url, api_key, HttpFailure::Other);

  const double bounded = std::min(timeout, 1e9);
  const auto sec = static_cast<time_t>(bounded);
  const auto usec = static_cast<time_t>(std::llround((bounded - static_cast<double>(sec)) * 1e6));
  client->set_connection_timeout(sec, usec);
  client->set_read_timeout(sec, usec);
  client->set_write_timeout(sec, usec);

  httplib::Request req;
  req.method = request.method;
  req.path = ep.target;
  for (const auto& [name, value] : request.headers) req.headers.emplace(name, value);
  req.body = request.body;
  int status = 0;
  std::string reason;
  req.response_handler = [&](const httplib::Response& r) {
    status = r.status;
    reason = r.reason;
    return (status >= 200 && status <= 299) || refused_body == RefusedBody::Keep;
  };

  if (stop.stop_requested()) _fail("the request to " + url + " was cancelled", api_key, HttpFailure::Other);
  // Declared after the client, so it is gone before the client is.
  std::stop_callback on_stop(stop, [&client] { client->stop(); });

  const auto started = std::chrono::steady_clock::now();
  httplib::Result result = [&] {
    SigpipeGuard guard;
    return client->send(req);
  }();
  if (!result) {
    // A refused status ends the exchange before its body is read.
    if (result.error() == httplib::Error::Canceled && status != 0)
      _fail(_status_description(status, reason, url), api_key, HttpFailure::Status, status);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    _fail(_transport_description(result.error(), *client, ep, url, timeout), api_key,
          _transport_kind(result.error(), ep, timeout, elapsed));
  }
  if (result->status < 200 || result->status > 299)
    _fail(_status_description(result->status, result->reason, url), api_key, HttpFailure::Status, result->status,
          std::move(result->body));
  return Response{result->status, std::move(result->body)};
}

}  // namespace kestrova::model::http
