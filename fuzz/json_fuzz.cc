// The JSON reader on arbitrary bytes, and each writer form read back: a
// document that parses must come back equal from all three text forms.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "fuzz_home.h"

namespace json = kestrova::json;
using kestrova::fuzzing::fail;

// Takes the verdict of is_valid_utf8 before parsing and holds parse to it, so each outcome, either
// error or a document, is checked against the encoding. A parsed document is then dumped and read
// again once per style.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool utf8 = json::is_valid_utf8(text);
  json::Value doc;
  try {
    doc = json::parse(text);
  } catch (const json::Utf8Error&) {
    if (utf8) fail("parse reported invalid UTF-8 for valid UTF-8");
    return 0;
  } catch (const json::ParseError&) {
    // Encoding outranks syntax: an open brace followed by byte 0xFF has both faults and must end
    // in Utf8Error.
    if (!utf8) fail("parse reported a syntax error for invalid UTF-8");
    return 0;
  }
  if (!utf8) fail("parse accepted invalid UTF-8");
  for (json::Style style : {json::Style::Indented, json::Style::SingleLine, json::Style::Ascii}) {
    std::string written = json::dump(doc, style);
    if (style == json::Style::Ascii) {
      // Unsigned, because a signed char would turn 0x80 and above negative and pass the test. DEL,
      // 0x7f, is refused too.
      for (unsigned char c : written) {
        if (c >= 0x7f) fail("the ASCII form holds a byte outside ASCII");
      }
    }
    if (style != json::Style::Indented && written.find('\n') != std::string::npos) {
      fail("a single-line form holds a line break");
    }
    json::Value back;
    try {
      back = json::parse(written);
    } catch (const std::exception&) {
      fail("a written form does not read back");
    }
    if (!(back == doc)) fail("a written form reads back as another value");
  }
  return 0;
}
