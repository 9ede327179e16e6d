// The chart drawing on arbitrary values: every 8 bytes of the input are one
// double (whatever its bits: subnormals, the largest magnitudes, NaN and the
// infinities, which a chart refuses), the first byte chooses line or bar. A
// chart the page takes is drawn in bounded time, with no NaN or infinity in
// its markup.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_home.h"
#include "ui/internal.h"

namespace ui = kestrova::ui;
using kestrova::fuzzing::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8 * 4096 + 1) return 0;
  const ui::ChartKind kind = data[0] % 2 == 0 ? ui::ChartKind::Line : ui::ChartKind::Bar;
  std::vector<ui::ChartPoint> points;
  for (std::size_t at = 1; at + 8 <= size; at += 8) {
    double v = 0;
    std::memcpy(&v, data + at, sizeof v);
    points.push_back({std::to_string(points.size() + 1), v});
  }
  ui::Page page;
  const ui::Chart* chart = nullptr;
  try {
    chart = &page.chart("C", kind, points);
  } catch (const ui::Error&) {
    return 0;  // a value that is not a finite number
  }
  const std::string html = ui::detail::render_chart(*chart, "en");
  if (html.find("nan") != std::string::npos || html.find("inf") != std::string::npos)
    fail("a chart's markup holds a value that is not a number");
  return 0;
}
