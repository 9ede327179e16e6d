/*
 * Turns a loose JSON value into words, either naming its type for error messages or giving its
 * content for display.
 */
#include "engine/loop_values.h"

#include "common/json_write.h"

namespace kestrova::engine {

std::string type_phrase(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null:
      return "null";
    case json::Value::Type::Bool:
      return "a boolean";
    // Signed and unsigned storage share one phrase, since the difference means nothing to a
    // reader.
    case json::Value::Type::Int:
    case json::Value::Type::UInt:
      return "an integer";
    case json::Value::Type::Real:
      return "a real number";
    case json::Value::Type::String:
      return "a string";
    case json::Value::Type::Array:
      return "an array";
    case json::Value::Type::Object:
      return "an object";
  }
  return "an unknown value";
}

std::string text_form(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null:
      return "None";
    case json::Value::Type::Bool:
      return v.as_bool() ? "True" : "False";
    case json::Value::Type::Int:
      return std::to_string(v.as_int());
    case json::Value::Type::UInt:
      return std::to_string(v.as_uint());
    case json::Value::Type::Real:
      return json::real_text(v.as_real());
    case json::Value::Type::String:
      return v.as_string();
    case json::Value::Type::Array:
    case json::Value::Type::Object:
      // Values nested in an array or object keep JSON spelling: true alone reads True, but [true]
      // holds true, and strings inside keep their quotes.
      return json::dump(v, json::Style::SingleLine);
  }
  return "";
}

}  // namespace kestrova::engine
