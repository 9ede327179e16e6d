// The Research Loop records' conversions on arbitrary JSON objects: from_dict
// fails only with LoopDataError, and to_dict / from_dict round-trip.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json_parse.h"
#include "engine/loop_records.h"
#include "fuzz_home.h"

namespace engine = kestrova::engine;
namespace json = kestrova::json;
using kestrova::fuzzing::fail;

// Parses the input once and feeds the same object to both record types. The loop configuration is
// converted outside any try block, so it has to accept every object: an exception there,
// LoopDataError included, ends the run. Iterations may refuse a candidate with LoopDataError,
// which moves on to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json::Value doc;
  try {
    doc = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  if (!doc.is_object()) return 0;
  const json::Object& object = doc.as_object();

  engine::LoopConfig config = engine::loop_config_from_dict(object);
  json::Object config_dict = engine::loop_config_to_dict(config);
  if (config_dict.size() != 4) fail("a loop configuration object without four members");
  if (!(engine::loop_config_from_dict(config_dict) == config)) fail("a loop configuration changes on a round trip");

  // Iteration objects are often nested in a document: try the top level and
  // each object member.
  std::vector<const json::Object*> candidates{&object};
  // Goes one level down: {"a": {"b": {}}} yields the whole object and a, but not b. The pointers
  // refer into doc, which stays unchanged until the return.
  for (const auto& m : object) {
    if (m.value.is_object()) candidates.push_back(&m.value.as_object());
  }
  for (const json::Object* candidate : candidates) {
    try {
      engine::Iteration it = engine::iteration_from_dict(*candidate);
      json::Object dict = engine::iteration_to_dict(it);
      // fail aborts instead of throwing, so the handlers below cannot swallow it.
      if (dict.size() != 6) fail("an iteration object without six members");
      if (!(engine::iteration_from_dict(dict) == it)) fail("an iteration changes on a round trip");
      try {
        (void)it.index_number();
      } catch (const engine::LoopDataError&) {
        // Refusal is acceptable for any index that is not an integer.
        if (it.index.is_int()) fail("index_number refused an integer index");
      }
    } catch (const engine::LoopDataError&) {
    }
  }
  return 0;
}
