// The reader of comparison files: whatever a file holds, it gives the
// comparisons or refuses the file with ComparisonError, and comparisons it
// gives are written and read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"
#include "fuzz_home.h"
#include "research/comparisons.h"

namespace research = kestrova::research;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<research::Comparison> comparisons;
  try {
    comparisons = research::parse_comparisons(text);
  } catch (const research::ComparisonError&) {
    return 0;
  }
  for (const research::Comparison& c : comparisons) {
    if (c.id.empty()) kestrova::fuzzing::fail("a comparison without an id");
    for (const auto& [label, rating] : c.ratings)
      if (!c.answer(label) || rating < research::kLeastRating || rating > research::kMostRating)
        kestrova::fuzzing::fail("a rating of no answer, or out of range");
  }
  if (research::parse_comparisons(research::comparisons_text(comparisons)) != comparisons)
    kestrova::fuzzing::fail("comparisons do not read back");
  return 0;
}
