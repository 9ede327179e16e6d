// The client for a model service that speaks the OpenAI-compatible
// chat-completions protocol: one POST per call, over a connection of its own.
#pragma once

#include <exception>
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

}  // namespace kestrova::model
