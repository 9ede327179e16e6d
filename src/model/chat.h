// The client for a model service that speaks the OpenAI-compatible
// chat-completions protocol: one POST per call, over a connection of its own.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"
#include "model/http_exchange.h"

namespace kestrova::model {

// A chat call failed. Carries the message and, where another failure led to
// it, that failure as its cause. The API key is masked in messages as chat()
// describes.
class LLMError : public std::runtime_error {
 public:
  explicit LLMError(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  // The failure that led to this one, or null.
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

inline constexpr double DEFAULT_CHAT_TIMEOUT = 60.0;

// Sends {"model": model, "messages": messages} (ASCII JSON form, messages
// unchanged) by POST to base_url without its trailing "/" followed by
// "/chat/completions", with "Content-Type: application/json" and
// "Authorization: Bearer <api_key>", and returns the value of
// choices[0].message.content of the answer, unchanged (text in practice, but
// whatever JSON value the service put there).
//
// `timeout` (seconds) bounds the connection attempt and every single wait to
// send or receive data, not the exchange as a whole. http and https serve;
// https verifies the certificate chain against the system's trust store and
// the host name. No retry, no connection reuse, redirects are not followed.
//
// Throws, before any connection is made:
//   std::invalid_argument  base_url has no scheme ("://"), timeout is not a
//                          finite number of at least 0.001 (the client waits
//                          in whole milliseconds, so a shorter time-out would
//                          be no wait at all), or api_key holds a character
//                          that an HTTP header cannot carry.
// Throws LLMError
//   "LLM call failed: <description>" for every failure of the exchange: an
//       unsupported scheme, a malformed host or port, name resolution, refused
//       connection, TLS failure, time-out, a status outside 200..299 ("401
//       Client Error: Unauthorized for url: <url>"; the body is neither read
//       nor shown), a body that is not UTF-8 or not JSON. The cause is an
//       HttpError (whose kind() tells refusal, unknown host, time-out,
//       certificate and the like apart), json::Utf8Error or json::ParseError.
//   "Unexpected LLM response shape: <document as single-line JSON>" when the
//       document lacks the path choices[0].message.content; the cause is an
//       AnswerShapeError naming the failed lookup and holding the document.
// Masking: wherever the description of a failure or the answer's document
// holds the API key, as sent or escaped as inside a JSON string, the message
// shows "***" in its place; the fixed texts that begin the messages are left
// as they are. A key shorter than 8 characters is not masked: no real key is
// that short, and hiding it would garble ordinary text. The messages of
// std::invalid_argument never show the key.
//
// A stop requested through `stop` ends the exchange at once with an LLMError
// ("LLM call failed: ..."), whatever it was waiting for.
json::Value chat(std::string_view base_url, std::string_view api_key, std::string_view model,
                 const json::Array& messages, double timeout = DEFAULT_CHAT_TIMEOUT, const std::stop_token& stop = {});

// The token counts an answer's "usage" reported; a count that is missing or
// not an integer is none.
struct TokenUsage {
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
  std::optional<std::int64_t> total_tokens;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Where a chat call failed.
enum class ChatFailure {
  None,     // it did not
  Request,  // refused before anything was sent (chat() throws std::invalid_argument)
  Http,     // the HTTP exchange (see ChatRecord::http_failure)
  NotUtf8,  // the answer's body is not UTF-8
  NotJson,  // the answer's body is not JSON
  Shape,    // the answer lacks choices[0].message.content
};

// One chat call as it went, for a record of it. Nothing here holds the API
// key unless the service put it into its answer; the key itself travels only
// in the Authorization header, which is not kept.
struct ChatRecord {
  std::string url;                  // where the request went
  std::string request_body;         // the body exactly as sent; "" when nothing was sent
  int status = 0;                   // the answer's HTTP status; 0 when none came
  std::string response_body;        // the body of a 2xx answer as received; a refused status's is never read
  json::Value content;              // choices[0].message.content, when the answer had it
  std::optional<TokenUsage> usage;  // when the answer held a "usage" object
  std::optional<std::string> system_fingerprint;  // the answer's, when a text
  std::optional<std::string> answered_model;      // the answer's "model", when a text
  ChatFailure failure = ChatFailure::None;
  HttpFailure http_failure = HttpFailure::Other;  // for ChatFailure::Http
  std::string message;                            // the failure's message, as chat() throws it
  std::exception_ptr error;                       // what chat() throws for this call

  bool ok() const { return failure == ChatFailure::None; }
};

// The name of a record's failure for records and scripts: "" when none;
// "status", "refused", "unknown_host", "timeout", "dropped", "tls",
// "certificate", "bad_address", "other" for the HTTP exchange; "not_utf8",
// "not_json", "shape", "request".
std::string_view failure_kind(const ChatRecord& record);

// The call chat() makes, recorded instead of thrown: never throws for a
// failure of the call (its exception is kept in error, with the same
// message), only for want of memory. chat() is this call with the error
// thrown and the content returned.
ChatRecord chat_exchange(std::string_view base_url, std::string_view api_key, std::string_view model,
                         const json::Array& messages, double timeout = DEFAULT_CHAT_TIMEOUT,
                         const std::stop_token& stop = {});

}  // namespace kestrova::model
