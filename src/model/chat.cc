/*
 * Carries one chat-completions call from argument checks through the HTTP exchange and JSON
 * parsing to the content lookup, filling a ChatRecord on the way. chat_exchange turns a failure at
 * any of these stages into a stored exception, and chat either rethrows that exception or returns
 * the content. The stages run in a fixed order and the first failure ends the call, so the fields
 * already filled show how far it got. Descriptions of exchange and parse failures, and the
 * document shown for a wrong shape, pass through the key mask before they are stored.
 */
#include "model/chat.h"

#include <cmath>

#include "common/json_parse.h"
#include "common/json_write.h"

namespace kestrova::model {

namespace {

std::string _request_url(std::string_view base_url) { return http::service_url(base_url, "/chat/completions"); }

// The HTTP client waits in whole milliseconds: a shorter time-out would turn
// into no wait at all.
constexpr double kShortestTimeout = 0.001;

std::string _masked(std::string text, std::string_view key) { return http::mask_key(std::move(text), key); }

// The prefix is joined on after masking, so the mask can alter only the description. Callers pass
// the exception they are handling as the cause, and control never comes back to them.
[[noreturn]] void _fail(const std::string& description, std::string_view key, std::exception_ptr cause) {
  throw LLMError("LLM call failed: " + _masked(description, key), std::move(cause));
}

bool _header_safe(std::string_view value) { return http::header_safe(value); }

// Walks arrays and objects recursively, testing object keys as well as values, and stops at the
// first invalid text. Numbers, booleans and null hold no text and pass.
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

// The lookup of choices[0].message.content; throws AnswerShapeError naming
// the step that fails.
const json::Value& _content(const json::Value& doc) {
  // This lambda always throws, so each line after a check may use the pointer or element that the
  // check has just established.
  const auto fail = [&](const std::string& step) { throw AnswerShapeError(step, doc); };
  if (!doc.is_object()) fail(std::string("the answer is a JSON ") + json::type_name(doc.type()));
  const json::Value* choices = doc.as_object().find("choices");
  if (!choices) fail("the answer has no \"choices\"");
  // The emptiness test must come before front(), which is undefined on an empty array.
  if (!choices->is_array() || choices->as_array().empty()) fail("\"choices\" is not a non-empty array");
  const json::Value& first = choices->as_array().front();
  // A first choice that is not an object gives a null pointer here, and so ends in the same
  // failure as an object without the member.
  const json::Value* message = first.is_object() ? first.as_object().find("message") : nullptr;
  if (!message) fail("the first choice has no \"message\"");
  const json::Value* content = message->is_object() ? message->as_object().find("content") : nullptr;
  if (!content) fail("the message has no \"content\"");
  return *content;
}

// The members of the answer that a record keeps beside its content.
void _details(const json::Value& doc, ChatRecord& record) {
  // A document that is not an object leaves the details unset without an error; _content reports
  // it afterwards.
  if (!doc.is_object()) return;
  const json::Object& answer = doc.as_object();
  if (const json::Value* usage = answer.find("usage"); usage && usage->is_object()) {
    // Each count is judged by itself: a usage object with prompt_tokens 12 and total_tokens "20"
    // keeps the 12 and leaves the total empty.
    const auto count = [&](std::string_view key) -> std::optional<std::int64_t> {
      const json::Value* v = usage->as_object().find(key);
      if (!v || !v->is_int()) return std::nullopt;
      return v->as_int();
    };
    record.usage = TokenUsage{count("prompt_tokens"), count("completion_tokens"), count("total_tokens")};
  }
  if (const json::Value* f = answer.find("system_fingerprint"); f && f->is_string())
    record.system_fingerprint = f->as_string();
  if (const json::Value* m = answer.find("model"); m && m->is_string()) record.answered_model = m->as_string();
}

// Keeps the exception being handled as the record's failure.
void _failed(ChatRecord& record, ChatFailure failure, const std::exception& e) {
  record.failure = failure;
  record.message = e.what();
  // Must run inside a catch block: elsewhere std::current_exception gives null, and chat, which
  // tests only this pointer, would return content instead of throwing.
  record.error = std::current_exception();
}

}  // namespace

std::string_view failure_kind(const ChatRecord& record) {
  switch (record.failure) {
    case ChatFailure::None:
      return "";
    case ChatFailure::Request:
      return "request";
    case ChatFailure::NotUtf8:
      return "not_utf8";
    case ChatFailure::NotJson:
      return "not_json";
    case ChatFailure::Shape:
      return "shape";
    case ChatFailure::Http:
      // Only an HTTP failure goes on to the second switch. http_failure starts as Other, so
      // reading it for another outcome would name a failure that did not happen.
      break;
  }
  switch (record.http_failure) {
    case HttpFailure::Status:
      return "status";
    case HttpFailure::Refused:
      return "refused";
    case HttpFailure::UnknownHost:
      return "unknown_host";
    case HttpFailure::Timeout:
      return "timeout";
    case HttpFailure::Dropped:
      return "dropped";
    case HttpFailure::Tls:
      return "tls";
    case HttpFailure::Certificate:
      return "certificate";
    case HttpFailure::BadAddress:
      return "bad_address";
    case HttpFailure::Other:
      return "other";
  }
  return "other";
}

ChatRecord chat_exchange(std::string_view base_url, std::string_view api_key, std::string_view model,
                         const json::Array& messages, double timeout, const std::stop_token& stop) {
  ChatRecord record;
  // Building the request: faults here are the caller's.
  record.url = _request_url(base_url);
  const std::string& url = record.url;
  std::string body;
  try {
    if (url.find("://") == std::string::npos)
      throw std::invalid_argument("the base URL has no scheme; expected one like https://host/v1");
    // NaN compares false with everything and would slip past the range test alone, hence isfinite.
    // A time-out of 0.001 passes, 0.0005 does not.
    if (!std::isfinite(timeout) || timeout < kShortestTimeout)
      throw std::invalid_argument("the time-out must be a number of seconds of at least 0.001");
    if (!_header_safe(api_key))
      throw std::invalid_argument("the API key holds a line break or another control character");
    json::Object body_doc{{"model", std::string(model)}, {"messages", messages}};
    // The model name and all message texts are checked before serialising, so bad bytes end as a
    // Request failure with nothing sent. The check works on a copy, which leaves body_doc whole to
    // be moved from below.
    if (!_utf8_texts(json::Value(body_doc)))
      throw std::invalid_argument("the request holds text that is not valid UTF-8");
    body = json::dump(json::Value(std::move(body_doc)), json::Style::Ascii);
  } catch (const std::invalid_argument& e) {
    _failed(record, ChatFailure::Request, e);
    return record;
  }

  // Exchange.
  record.request_body = body;
  // Two try levels are needed because an exception thrown in a handler is not caught by its
  // sibling handlers. The inner level wraps the HttpError as the cause of an LLMError, and the
  // outer one stores that LLMError.
  try {
    try {
      // The body is moved into the request here, so the record's copy has to be taken earlier.
      http::Response answer = http::exchange_response(
          {"POST",
           url,
           {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(api_key)}},
           std::move(body)},
          api_key, timeout, http::RefusedBody::Skip, stop);
      record.status = answer.status;
      record.response_body = std::move(answer.body);
    } catch (const HttpError& e) {
      // A refused status such as 401 arrives as an exception and not as a response, so the record
      // takes its status from there.
      record.status = e.status();
      record.http_failure = e.kind();
      _fail(e.what(), api_key, std::current_exception());
    }
  } catch (const LLMError& e) {
    _failed(record, ChatFailure::Http, e);
    return record;
  }

  json::Value doc;
  try {
    try {
      doc = json::parse(record.response_body);  // the body's bytes as UTF-8, whatever the headers declare
    } catch (const json::Utf8Error& e) {
      // Set before _fail, which does not return; the outer handler reads the value back from the
      // record to tell the two parse failures apart.
      record.failure = ChatFailure::NotUtf8;
      _fail("the answer from " + url + " is not valid UTF-8: " + e.what(), api_key, std::current_exception());
    } catch (const json::ParseError& e) {
      record.failure = ChatFailure::NotJson;
      _fail("the answer from " + url + " is not JSON: " + e.what(), api_key, std::current_exception());
    }
  } catch (const LLMError& e) {
    _failed(record, record.failure, e);
    return record;
  }
  // Runs before the content lookup, so an answer of the wrong shape still has its usage and model
  // recorded.
  _details(doc, record);

  // Answer.
  try {
    try {
      // The content is copied, since _content returns a reference into doc, which ends with this
      // function.
      record.content = _content(doc);
    } catch (const AnswerShapeError&) {
      // The message shows the whole document; the lookup step that failed is kept only in the
      // cause, the AnswerShapeError still being handled here.
      throw LLMError("Unexpected LLM response shape: " + _masked(json::dump(doc, json::Style::SingleLine), api_key),
                     std::current_exception());
    }
  } catch (const LLMError& e) {
    _failed(record, ChatFailure::Shape, e);
  }
  return record;
}

json::Value chat(std::string_view base_url, std::string_view api_key, std::string_view model,
                 const json::Array& messages, double timeout, const std::stop_token& stop) {
  ChatRecord record = chat_exchange(base_url, api_key, model, messages, timeout, stop);
  // Rethrowing the stored pointer keeps the exception's own type, so callers can catch
  // std::invalid_argument apart from LLMError.
  if (record.error) std::rethrow_exception(record.error);
  // A member of a local variable is not moved implicitly on return, so without std::move the
  // content would be copied.
  return std::move(record.content);
}

}  // namespace kestrova::model
