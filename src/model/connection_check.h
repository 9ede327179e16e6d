// Testing a connection to a model service and saying what failed and which
// setting to check: the Base URL, the API key or the model. The lines are
// worded in the interface language (i18n::language()) when they are made:
// Chinese, as quoted here, by default. A description that the HTTP layer
// gives (a certificate's fault, say) is passed on in its own words.
//
// Every line is plain text for a label, never markup: texts that a service
// sent (its error message) are passed on as text, with the API key masked,
// line breaks and other control characters turned into spaces and the length
// bounded, so that each stays one line.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "model/chat.h"

namespace kestrova::model {

// What a check sent: the model list, or one short chat message.
enum class ConnectionProbe { ModelList, Chat };

struct ConnectionReport {
  bool ok = false;
  // What the page shows, one line each. On success the first starts with
  // "✅"; on failure the first starts with "❌" and says what failed, the
  // second what to check, and a third, when the service's answer carried
  // one, "服务的说明：" followed by its error message.
  std::vector<std::string> lines;
  // The ids of the service's models, sorted, after a successful model list.
  std::vector<std::string> models;
};

// GET {base_url}/models (list_models) with the key. On success the lines are
// "✅ 连接成功，服务提供 N 个模型", followed by a note when the list is
// empty, or when `model` is not empty and not in the list (a misspelt model
// name shows here, before a research run is refused).
ConnectionReport check_model_list(std::string_view base_url, std::string_view api_key, std::string_view model,
                                  double timeout = DEFAULT_CHAT_TIMEOUT);

// One short user message to the model (chat), for services that offer no
// model list. On success the line is "✅ 连接成功，模型“<model>”回答了测试消息".
ConnectionReport check_chat(std::string_view base_url, std::string_view api_key, std::string_view model,
                            double timeout = DEFAULT_CHAT_TIMEOUT);

// The lines of a failed check: `failure` is what list_models (a
// ModelListError) or chat (an LLMError) threw. The kind of failure is read
// from the causes they carry (HttpError::kind() and status(), a JSON parse
// failure, AnswerShapeError), never from message texts:
//   404, or an answer that is not JSON: the Base URL probably lacks its
//       version path (/v1); for a chat, 400 and 404 may also mean the model;
//   401, 403: the service refused the key;
//   refused connection, unknown host, time-out, a dropped connection:
//       nothing answers at that address;
//   a certificate failure: the service's certificate is not trusted;
//   other statuses, TLS, address and shape failures with their own lines.
// The service's "error.message" (or a text "error") is added from the body
// of a refused model list, or from a chat answer that held no "choices"; a
// refused chat answer's body is not read (see chat). Any other exception is
// rethrown.
std::vector<std::string> failure_lines(const std::exception_ptr& failure, ConnectionProbe probe,
                                       std::string_view api_key);

}  // namespace kestrova::model
