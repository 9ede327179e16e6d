// The reader of stored times, which tables of the command line show in local
// time: whatever a file holds in a time's place, it is either not read as a
// time and shown as it is, or it is a moment that the store's own form of it
// names again, and shown as a date in each language.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_home.h"
#include "i18n/local_time.h"

namespace i18n = kestrova::i18n;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> millis = i18n::stored_time_millis(text);
  for (i18n::Language language : i18n::kLanguages) {
    const std::string shown = i18n::local_time_text(text, language);
    if (!millis && shown != text) kestrova::fuzzing::fail("a text that is no time was changed");
    if (millis && shown.empty()) kestrova::fuzzing::fail("a time was shown as nothing");
  }
  if (millis && text.size() >= 19) {
    // The same moment without its fraction reads as the whole second.
    const std::string whole = std::string(text.substr(0, 19)) + "+00:00";
    const std::optional<double> second = i18n::stored_time_millis(whole);
    if (!second || *second > *millis || *millis - *second >= 1000)
      kestrova::fuzzing::fail("the fraction moved the time beyond its second");
  }
  return 0;
}
