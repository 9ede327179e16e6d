// The reader of calls logs: whatever a log holds, reading and checking it
// never throws, every whole line is either a receipt or unreadable, a break
// lies within the lines, and a receipt read back from its own line is the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_write.h"
#include "fuzz_home.h"
#include "research/receipts.h"

namespace research = kestrova::research;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const research::CallsLog log = research::parse_calls(text);
  if (log.receipts.size() + log.unreadable.size() != log.lines)
    kestrova::fuzzing::fail("a whole line is neither a receipt nor unreadable");
  if (log.torn_tail != (!text.empty() && text.back() != '\n')) kestrova::fuzzing::fail("torn tail misreported");

  const research::ChainCheck check = research::verify_chain(text);
  if (check.first_broken && (*check.first_broken < 1 || *check.first_broken > log.lines))
    kestrova::fuzzing::fail("the first broken line lies outside the log");
  if (check.intact() && !log.unreadable.empty()) kestrova::fuzzing::fail("an intact chain with an unreadable line");

  for (const research::Receipt& r : log.receipts) {
    std::string line;
    try {
      line = r.line();
    } catch (const kestrova::json::DepthError&) {
      continue;  // sampling parameters nested deeper than the writer goes
    }
    const research::CallsLog again = research::parse_calls(line + "\n");
    if (again.receipts.size() != 1 || !(again.receipts[0] == r))
      kestrova::fuzzing::fail("a receipt does not read back");
  }
  return 0;
}
