#include "desktop/config/chat.h"

#include <httplib.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <memory>

#include "common/json_parse.h"
#include "common/json_write.h"

namespace kestrova::desktop {

namespace {

// Where the request goes, taken apart from the request URL.
struct _Endpoint {
  std::string scheme;  // lower case
  std::string host;
  int port = 0;
  std::string target;  // path and query sent in the request line
};

// The HTTP client waits in whole milliseconds: a shorter time-out would turn
// into no wait at all.
constexpr double kShortestTimeout = 0.001;

std::string _request_url(std::string_view base_url) {
  const std::size_t last = base_url.find_last_not_of('/');
  std::string url(last == std::string_view::npos ? std::string_view() : base_url.substr(0, last + 1));
  url += "/chat/completions";
  return url;
}

// Hides every occurrence of the key (raw and as escaped inside a JSON string)
// in a description or document that a failure message shows. A key shorter
// than a real one could be is left alone: hiding it would garble ordinary
// text while protecting nothing.
constexpr std::size_t kShortestMaskedKey = 8;

std::string _masked(std::string text, std::string_view key) {
  if (key.size() < kShortestMaskedKey) return text;
  const std::string quoted = json::quote(key);
  const std::string escaped = quoted.substr(1, quoted.size() - 2);
  for (std::string_view k : {std::string_view(escaped), key}) {
    for (std::size_t pos = text.find(k); pos != std::string::npos; pos = text.find(k, pos + 3))
      text.replace(pos, k.size(), "***");
  }
  return text;
}

[[noreturn]] void _fail(const std::string& description, std::string_view key, std::exception_ptr cause) {
  throw LLMError("LLM call failed: " + _masked(description, key), std::move(cause));
}

[[noreturn]] void _fail_http(const std::string& description, std::string_view key, int status = 0) {
  const std::string text = _masked(description, key);
  _fail(text, key, std::make_exception_ptr(HttpError(text, status)));
}

// Splits the request URL; faults of the URL past its scheme are failures of
// the exchange, as the HTTP layer would report them.
_Endpoint _endpoint(const std::string& url, std::string_view key) {
  const std::size_t sep = url.find("://");
  _Endpoint ep;
  for (char c : url.substr(0, sep)) ep.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ep.scheme != "http" && ep.scheme != "https")
    _fail_http("no HTTP client for the scheme \"" + url.substr(0, sep) + "\" of " + url, key);

  const std::size_t auth_begin = sep + 3;
  std::size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string::npos) auth_end = url.size();
  const std::string authority = url.substr(auth_begin, auth_end - auth_begin);
  // The URL itself is left out here: it holds credentials.
  if (authority.find('@') != std::string::npos) _fail_http("user information in the base URL is not supported", key);

  std::string port_text;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) _fail_http("invalid IPv6 host in " + url, key);
    ep.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') _fail_http("invalid host in " + url, key);
      port_text = authority.substr(close + 2);
      if (port_text.empty()) _fail_http("invalid port in " + url, key);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    ep.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) _fail_http("invalid port in " + url, key);
    }
  }
  if (ep.host.empty()) _fail_http("no host in " + url, key);

  ep.port = ep.scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    const char* first = port_text.data();
    const char* last = first + port_text.size();
    auto [ptr, ec] = std::from_chars(first, last, ep.port);
    if (ec != std::errc() || ptr != last || ep.port < 1 || ep.port > 65535 || port_text.front() == '+')
      _fail_http("invalid port in " + url, key);
  }

  ep.target = url.substr(auth_end);
  ep.target = ep.target.substr(0, ep.target.find('#'));  // a fragment is not sent
  if (ep.target.empty() || ep.target.front() != '/') ep.target.insert(0, "/");
  return ep;
}

// Characters an HTTP header value cannot carry: controls other than tab.
bool _header_safe(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool _utf8_texts(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::String:
      return json::is_valid_utf8(v.as_string());
    case json::Value::Type::Array:
      for (const auto& e : v.as_array())
        if (!_utf8_texts(e)) return false;
      return true;
    case json::Value::Type::Object:
      for (const auto& m : v.as_object())
        if (!json::is_valid_utf8(m.key) || !_utf8_texts(m.value)) return false;
      return true;
    default:
      return true;
  }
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

std::string _transport_description(httplib::Error err, const httplib::ClientImpl& client, const _Endpoint& ep,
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
class _SigpipeGuard {
 public:
  _SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~_SigpipeGuard() {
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
  _SigpipeGuard(const _SigpipeGuard&) = delete;
  _SigpipeGuard& operator=(const _SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// The lookup of choices[0].message.content; throws std::out_of_range naming
// the step that fails.
const json::Value& _content(const json::Value& doc) {
  if (!doc.is_object()) throw std::out_of_range(std::string("the answer is a JSON ") + json::type_name(doc.type()));
  const json::Value* choices = doc.as_object().find("choices");
  if (!choices) throw std::out_of_range("the answer has no \"choices\"");
  if (!choices->is_array() || choices->as_array().empty())
    throw std::out_of_range("\"choices\" is not a non-empty array");
  const json::Value& first = choices->as_array().front();
  const json::Value* message = first.is_object() ? first.as_object().find("message") : nullptr;
  if (!message) throw std::out_of_range("the first choice has no \"message\"");
  const json::Value* content = message->is_object() ? message->as_object().find("content") : nullptr;
  if (!content) throw std::out_of_range("the message has no \"content\"");
  return *content;
}

}  // namespace

json::Value chat(std::string_view base_url, std::string_view api_key, std::string_view model,
                 const json::Array& messages, double timeout) {
  // Building the request: faults here are the caller's.
  const std::string url = _request_url(base_url);
  if (url.find("://") == std::string::npos)
    throw std::invalid_argument("the base URL has no scheme; expected one like https://host/v1");
  if (!std::isfinite(timeout) || timeout < kShortestTimeout)
    throw std::invalid_argument("the time-out must be a number of seconds of at least 0.001");
  if (!_header_safe(api_key))
    throw std::invalid_argument("the API key holds a line break or another control character");
  json::Object body_doc{{"model", std::string(model)}, {"messages", messages}};
  if (!_utf8_texts(json::Value(body_doc))) throw std::invalid_argument("the request holds text that is not valid UTF-8");
  const std::string body = json::dump(json::Value(std::move(body_doc)), json::Style::Ascii);

  // Exchange.
  const _Endpoint ep = _endpoint(url, api_key);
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
  if (!client->is_valid()) _fail_http("could not set up the HTTP client for " + url, api_key);

  const double bounded = std::min(timeout, 1e9);
  const auto sec = static_cast<time_t>(bounded);
  const auto usec = static_cast<time_t>(std::llround((bounded - static_cast<double>(sec)) * 1e6));
  client->set_connection_timeout(sec, usec);
  client->set_read_timeout(sec, usec);
  client->set_write_timeout(sec, usec);

  httplib::Request req;
  req.method = "POST";
  req.path = ep.target;
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(api_key)}};
  req.body = body;
  int status = 0;
  std::string reason;
  // A refused status ends the exchange before its body is read.
  req.response_handler = [&](const httplib::Response& r) {
    status = r.status;
    reason = r.reason;
    return status >= 200 && status <= 299;
  };

  httplib::Result result = [&] {
    _SigpipeGuard guard;
    return client->send(req);
  }();
  if (!result) {
    if (result.error() == httplib::Error::Canceled && status != 0)
      _fail_http(_status_description(status, reason, url), api_key, status);
    _fail_http(_transport_description(result.error(), *client, ep, url, timeout), api_key);
  }

  json::Value doc;
  try {
    doc = json::parse(result->body);  // the body's bytes as UTF-8, whatever the headers declare
  } catch (const json::Utf8Error& e) {
    _fail("the answer from " + url + " is not valid UTF-8: " + e.what(), api_key, std::current_exception());
  } catch (const json::ParseError& e) {
    _fail("the answer from " + url + " is not JSON: " + e.what(), api_key, std::current_exception());
  }

  // Answer.
  try {
    return _content(doc);
  } catch (const std::out_of_range&) {
    throw LLMError("Unexpected LLM response shape: " + _masked(json::dump(doc, json::Style::SingleLine), api_key),
                   std::current_exception());
  }
}

}  // namespace kestrova::desktop
