// One HTTP request to a model service, as the chat client and the model list
// make it: a connection of its own, a time-out on every wait, certificates and
// host names checked for https, the API key kept out of every failure text.
#pragma once

#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kestrova::model {

// Why an HTTP exchange failed, for callers that explain failures to people
// rather than show the description.
enum class HttpFailure {
  Status,       // the service answered with a status outside 200..299
  Refused,      // no connection: the host resolved but refused or could not be reached
  UnknownHost,  // the host name does not resolve
  Timeout,      // connecting, or waiting for data, took longer than the time-out
  Dropped,      // the connection broke before the answer was read, within the time-out
  Tls,          // the TLS handshake failed (not a certificate question: a plain-http port, say)
  Certificate,  // the certificate chain is not trusted, or it does not name the host
  BadAddress,   // the URL past its scheme is unusable: an unsupported scheme, no host, a bad port, user information
  Other,        // anything else (the trust store could not be loaded, decompression, ...)
};

// A failure of the HTTP exchange. what() is a description in English that
// never holds the API key. status() is the answer's status for
// HttpFailure::Status and 0 otherwise; body() is the refused answer's body
// (masked) when the caller asked to keep it, else empty.
class HttpError : public std::runtime_error {
 public:
  HttpError(const std::string& message, HttpFailure kind, int status = 0, std::string body = {})
      : std::runtime_error(message), kind_(kind), status_(status), body_(std::move(body)) {}
  HttpFailure kind() const noexcept { return kind_; }
  int status() const noexcept { return status_; }
  const std::string& body() const noexcept { return body_; }

 private:
  HttpFailure kind_;
  int status_;
  std::string body_;
};

// An answer that is JSON but lacks what the caller looks for. what() names the
// failed step; document() is the whole answer.
class AnswerShapeError : public std::out_of_range {
 public:
  AnswerShapeError(const std::string& message, json::Value document)
      : std::out_of_range(message), document_(std::move(document)) {}
  const json::Value& document() const noexcept { return document_; }

 private:
  json::Value document_;
};

namespace http {

// base_url with every trailing "/" removed, followed by path ("/models").
// Nothing else in the base URL is changed or checked.
std::string service_url(std::string_view base_url, std::string_view path);

// Whether an HTTP header can carry value: no control character but tab.
bool header_safe(std::string_view value);

// text with every occurrence of key, raw and as escaped inside a JSON string,
// replaced by "***". Keys shorter than 8 bytes are left alone: hiding them
// would garble ordinary text while protecting nothing.
std::string mask_key(std::string text, std::string_view key);

struct Request {
  std::string method;  // "GET", "POST"
  std::string url;     // with a scheme ("://"); the caller has checked that
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What to do with the body of an answer whose status lies outside 200..299.
enum class RefusedBody {
  Skip,  // close the connection without reading it
  Keep,  // read it and hand it on in HttpError::body()
};

// Sends the request over a connection of its own and returns the whole body
// of a 2xx answer (bytes as sent, no character set applied). `timeout`
// (seconds, positive and finite, checked by the caller) bounds the connection
// attempt and every single wait to send or receive data. https verifies the
// chain against the system's trust store (SSL_CERT_FILE / SSL_CERT_DIR as
// OpenSSL reads them) and the host name. Redirects are not followed. SIGPIPE
// from a peer that hangs up is kept from ending the process.
//
// Throws HttpError, its message masked with `api_key`: for a status outside
// 200..299 "<status> Client Error: <reason> for url: <url>" (Server Error,
// Redirection, Unexpected Status by range), for other failures a description
// naming the host or URL ("could not connect to 127.0.0.1:9 (Connection)").
//
// A stop requested through `stop` while the exchange waits shuts its
// connection down, so the call ends at once with an HttpError instead of
// waiting out the time-out; a stop requested before the call starts makes it
// fail without connecting.
std::string exchange(const Request& request, std::string_view api_key, double timeout,
                     RefusedBody refused_body = RefusedBody::Skip, const std::stop_token& stop = {});

// A 2xx answer: its status and whole body.
struct Response {
  int status = 0;
  std::string body;
};

// exchange(), telling the status of the answer beside its body.
Response exchange_response(const Request& request, std::string_view api_key, double timeout,
                           RefusedBody refused_body = RefusedBody::Skip, const std::stop_token& stop = {});

}  // namespace http
}  // namespace kestrova::model
