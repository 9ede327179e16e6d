/*
 * Turns a loose JSON value into words: type_phrase names its type for error messages, and
 * text_form gives its content as text. Both switch on the value's type and keep no state.
 */
#include "engine/loop_values.h"

#include "common/json_write.h"
#include "i18n/catalogue.h"

namespace kestrova::engine {

std::string type_phrase(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null:
      return "null";
    case json::Value::Type::Bool:
      return i18n::tr("a boolean");
    case json::Value::Type::Int:
    case json::Value::Type::UInt:
      return i18n::tr("an integer");
    case json::Value::Type::Real:
      return i18n::tr("a real number");
    case json::Value::Type::String:
      return i18n::tr("a string");
    case json::Value::Type::Array:
      return i18n::tr("an array");
    case json::Value::Type::Object:
      return i18n::tr("an object");
  }
  // The switch has no default, so compilers that warn about unhandled enumerators can flag a newly
  // added type.
  return i18n::tr("an unknown value");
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
    // A text comes back without quotes, but one inside an array or object keeps its JSON quotes,
    // since the whole container is dumped.
    case json::Value::Type::String:
      return v.as_string();
    case json::Value::Type::Array:
    case json::Value::Type::Object:
      return json::dump(v, json::Style::SingleLine);
  }
  return "";
}

}  // namespace kestrova::engine
