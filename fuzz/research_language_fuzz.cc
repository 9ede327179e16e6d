// The reader of a project's language.json: whatever the file holds, reading
// names a language or refuses the file with ResearchLanguageError, and a
// language read writes back as a file that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/research_language.h"
#include "fuzz_home.h"

namespace engine = kestrova::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrova::i18n::Language language;
  try {
    language = engine::parse_research_language(text, "language.json");
  } catch (const engine::ResearchLanguageError&) {
    return 0;
  }
  if (engine::parse_research_language(engine::research_language_text(language), "language.json") != language)
    kestrova::fuzzing::fail("a research language does not read back");
  return 0;
}
