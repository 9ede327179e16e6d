// The reader of micro-loop logs from their end: whatever a log holds and
// however it is paged and read in pieces, a page holds the lines that a plain
// split of the whole text gives, newest first, and says rightly whether older
// ones are left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/micro_loop.h"
#include "fuzz_home.h"

namespace engine = kestrova::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first bytes choose the page and the pieces; the rest is the log.
  const std::size_t skip = data[0] % 16;
  const std::size_t count = data[1] % 16;
  const std::size_t piece = 1 + data[2] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

  std::vector<std::string> lines;  // newest first, empty ones left out
  for (std::size_t end = text.size();;) {
    const std::size_t nl = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    if (end > start) lines.push_back(text.substr(start, end - start));
    if (nl == std::string::npos) break;
    end = nl;
  }
  const engine::MicroLoopPage page = engine::micro_loop_page_of(
      text.size(), [&](std::uint64_t offset, std::size_t length) { return text.substr(offset, length); }, skip, count,
      piece);
  const std::size_t expected = skip >= lines.size() ? 0 : std::min(count, lines.size() - skip);
  if (page.lines.size() != expected) kestrova::fuzzing::fail("the page holds another number of lines");
  for (std::size_t i = 0; i < expected; ++i) {
    const engine::MicroLoopLine& line = page.lines[i];
    if (line.size != lines[skip + i].size()) kestrova::fuzzing::fail("a line's length is wrong");
    if (!line.cut && line.text != lines[skip + i]) kestrova::fuzzing::fail("a line is not the log's");
    if (line.cut && lines[skip + i].rfind(line.text, 0) != 0) kestrova::fuzzing::fail("a cut line is not its start");
  }
  if (page.older != (skip + expected < lines.size())) kestrova::fuzzing::fail("older lines are told wrongly");
  return 0;
}
