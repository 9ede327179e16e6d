// The reader of loop settings files, and the research memory built with what
// it reads: whatever a file holds, reading never throws, what is read writes
// back and reads the same, and the memory of a project with those settings
// stays within its budget.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/engine.h"
#include "fuzz_home.h"
#include "research/loop_settings.h"
#include "research/memory.h"

namespace research = kestrova::research;
namespace engine = kestrova::engine;
namespace json = kestrova::json;

namespace {

// A project of a few iterations whose indices the notes may name.
const engine::ProjectState& project() {
  static const engine::ProjectState p = [] {
    engine::ProjectState q("proj-000000000001", "physics", "condensed_matter", "T");
    q.research_mode = "loop";
    q.loop_config = engine::loop_config_to_dict(engine::LoopEngine{}.create_config(5, "p < 0.05"));
    json::Array its;
    for (int i = 1; i <= 40; ++i) {
      engine::Iteration it(i, "2025-03-01T09:30:00Z");
      it.abduction.selected_hypothesis = std::string(static_cast<std::size_t>(i) * 7, 'h');
      it.induction.hypothesis_status = "supported";
      it.induction.confidence = 0.9;
      its.push_back(engine::iteration_to_dict(it));
    }
    q.iterations = std::move(its);
    return q;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const research::LoopSettings s = research::parse_loop_settings(text);
  std::string written;
  try {
    written = json::dump(json::Value(s.to_dict()), json::Style::Indented);
  } catch (const json::Utf8Error&) {
    return 0;  // a reason that is not UTF-8 cannot be written, and is refused then
  }
  if (!(research::parse_loop_settings(written) == s)) kestrova::fuzzing::fail("loop settings do not read back");
  const std::string memory = research::research_memory(project(), s);
  if (memory.size() > s.memory_budget) kestrova::fuzzing::fail("the research memory passed its budget");
  return 0;
}
