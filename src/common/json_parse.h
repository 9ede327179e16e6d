// Reading JSON text into a Value.
//
// Text is first checked as UTF-8 (Utf8Error), then parsed strictly as JSON
// (ParseError). A leading UTF-8 byte-order mark makes the text not JSON.
// Objects keep the text's member order; a duplicate key keeps its first
// place and takes the later value.
#pragma once

#include <stdexcept>
#include <string_view>

#include "common/json.h"

namespace kestrova::json {

// The text is not valid UTF-8.
class Utf8Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text is valid UTF-8 but not well-formed JSON.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether text is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Parses one JSON document. Throws Utf8Error or ParseError.
Value parse(std::string_view text);

}  // namespace kestrova::json
