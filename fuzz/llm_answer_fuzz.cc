// Extraction of the structured answer from an arbitrary model reply: it never
// throws, and what it returns is an object the writer can render.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_write.h"
#include "model/answer.h"

namespace json = kestrova::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Object answer = kestrova::model::parse_llm_json(text);
  (void)json::dump(json::Value(std::move(answer)), json::Style::SingleLine);
  return 0;
}
