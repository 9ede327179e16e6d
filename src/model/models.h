// The list of models that a model service offers: GET {base_url}/models, as
// OpenAI-compatible services answer it.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/chat.h"

namespace kestrova::model {

// The model list could not be had. Carries the message and the failure that
// led to it as its cause. Messages never hold the API key.
class ModelListError : public std::runtime_error {
 public:
  ModelListError(const std::string& message, std::exception_ptr cause)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// Sends GET to base_url without its trailing "/" followed by "/models", with
// "Authorization: Bearer <api_key>", and returns the "id" of every element of
// the answer's "data" array, sorted bytewise, each once. Elements without a
// text "id" are passed over; an empty "data" gives an empty list.
//
// The URL rules, time-out, TLS checking and key masking are those of chat():
// `timeout` bounds the connection attempt and every single wait.
//
// Throws, before any connection is made, std::invalid_argument when base_url
// has no scheme ("://"), timeout is not a positive finite number, or api_key
// holds a character that an HTTP header cannot carry.
// Throws ModelListError
//   "Model list request failed: <description>" for every failure of the
//       exchange, with an HttpError as cause (a refused status keeps the
//       answer's body, masked, in HttpError::body()), and for a body that is
//       not UTF-8 or not JSON, with json::Utf8Error or json::ParseError;
//   "Unexpected model list shape: <document as single-line JSON>" when the
//       answer is not an object with a "data" array; the cause is an
//       AnswerShapeError holding the document.
std::vector<std::string> list_models(std::string_view base_url, std::string_view api_key,
                                     double timeout = DEFAULT_CHAT_TIMEOUT);

}  // namespace kestrova::model
