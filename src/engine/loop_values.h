// Helpers over loose JSON values of the Research Loop (internal to the engine).
#pragma once

#include <string>

#include "common/json.h"

namespace kestrova::engine {

// "null", "a boolean", "an integer", "a real number", "a string", "an array"
// or "an object", for messages.
std::string type_phrase(const json::Value& v);

// The text form of a value: a text as it is; a number as the JSON forms write
// it; true "True", false "False", null "None"; an array or object as its
// single-line JSON text.
std::string text_form(const json::Value& v);

}  // namespace kestrova::engine
