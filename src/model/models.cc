/*
 * Fetches the ids of the models a service offers, as a sorted list without duplicates. Arguments
 * are checked first and faults there are std::invalid_argument; failures of the exchange, the
 * parsing or the answer's shape become a ModelListError with a masked message and the original
 * exception as its cause.
 */
#include "model/models.h"

#include <algorithm>
#include <cmath>

#include "common/json_parse.h"
#include "common/json_write.h"

namespace kestrova::model {

namespace {

// Call this only from inside a catch block: std::current_exception() is null elsewhere, and
// failure_lines needs the cause to explain the failure.
[[noreturn]] void _fail(const std::string& description, std::string_view key) {
  throw ModelListError("Model list request failed: " + http::mask_key(description, key), std::current_exception());
}

// The returned reference points into doc, which must outlive it. The errors hold their own copy of
// the document.
const json::Array& _data(const json::Value& doc) {
  const json::Value* data = doc.is_object() ? doc.as_object().find("data") : nullptr;
  if (!data) throw AnswerShapeError("the answer has no \"data\"", doc);
  if (!data->is_array()) throw AnswerShapeError("\"data\" is not an array", doc);
  return data->as_array();
}

}  // namespace

std::vector<std::string> list_models(std::string_view base_url, std::string_view api_key, double timeout) {
  const std::string url = http::service_url(base_url, "/models");
  if (url.find("://") == std::string::npos)
    throw std::invalid_argument("the base URL has no scheme; expected one like https://host/v1");
  if (!std::isfinite(timeout) || timeout <= 0.0)
    throw std::invalid_argument("the time-out must be a positive number of seconds");
  if (!http::header_safe(api_key))
    throw std::invalid_argument("the API key holds a line break or another control character");

  json::Value doc;
  try {
    // Keep makes a refused answer's body travel in the HttpError, where failure_lines looks for
    // the service's message.
    const std::string body = http::exchange({"GET", url, {{"Authorization", "Bearer " + std::string(api_key)}}, {}},
                                            api_key, timeout, http::RefusedBody::Keep);
    doc = json::parse(body);
  } catch (const HttpError& e) {
    _fail(e.what(), api_key);
  } catch (const json::Utf8Error& e) {
    _fail("the answer from " + url + " is not valid UTF-8: " + e.what(), api_key);
  } catch (const json::ParseError& e) {
    _fail("the answer from " + url + " is not JSON: " + e.what(), api_key);
  }

  std::vector<std::string> ids;
  try {
    for (const json::Value& model : _data(doc)) {
      const json::Value* id = model.is_object() ? model.as_object().find("id") : nullptr;
      // Entries without a text id are skipped, so a "data" array holding none gives an empty list
      // and no error.
      if (id && id->is_string()) ids.push_back(id->as_string());
    }
  } catch (const AnswerShapeError&) {
    throw ModelListError(
        "Unexpected model list shape: " + http::mask_key(json::dump(doc, json::Style::SingleLine), api_key),
        std::current_exception());
  }
  // unique drops only neighbouring repeats, hence the sort first: b, a, b becomes a, b.
  // check_model_list also searches by this order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace kestrova::model
