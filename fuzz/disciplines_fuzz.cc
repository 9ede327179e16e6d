// The discipline registry's lookups with arbitrary ids, categories and
// queries: an unknown id fails only with UnknownDisciplineError, and every
// answer refers to a record the registry holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "disciplines/registry.h"
#include "fuzz_home.h"

namespace disciplines = kestrova::disciplines;
using kestrova::fuzzing::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto& registry = disciplines::registry;
  try {
    const auto& config = registry.get(text);
    if (config.id != text) fail("get answered with another discipline");
  } catch (const disciplines::UnknownDisciplineError&) {
  }
  for (const auto& d : registry.by_category(text)) {
    if (&registry.get(d.get().id) != &d.get()) fail("by_category answered with a record get does not know");
  }
  for (const auto& [discipline, direction] : registry.search_direction(text)) {
    if (&registry.get(discipline.get().id) != &discipline.get()) fail("search answered with an unknown record");
    if (direction.empty()) fail("search answered with an empty direction id");
  }
  return 0;
}
