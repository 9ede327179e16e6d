// Reading JSON text into a Value.
//
// Text is first checked as UTF-8 (Utf8Error), then parsed strictly as JSON
// (ParseError). A leading UTF-8 byte-order mark makes the text not JSON.
// Objects keep the text's member order; a duplicate key keeps its first
// place and takes the later value.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "common/json.h"

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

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

// The max_depth to give a simdjson parser so that it reads every document the
// writers can write: simdjson counts the level of an innermost scalar as well.
inline constexpr std::size_t kParserMaxDepth = kMaxDepth + 1;

// Whether text is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Parses one JSON document nested at most kMaxDepth deep. Throws Utf8Error or
// ParseError. Buffers sized for a large document are given back when the
// parse ends; the calling thread keeps only those of small documents.
Value parse(std::string_view text);

// A value simdjson has parsed, as parse() gives it (members in their order, a
// repeated key's last value in its first place): for readers that walk a
// document with simdjson themselves and turn only parts of it into values.
Value from_element(simdjson::dom::element e);

namespace testing {
// Capacity in bytes that the calling thread's parser keeps between calls.
std::size_t retained_parser_capacity();
}  // namespace testing

}  // namespace kestrova::json
