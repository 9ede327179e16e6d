// The reader of measurements files: whatever a file holds, reading either
// refuses it with MeasurementsFileError or gives measurements that pass the
// checks, write back and read the same, and find their iterations without
// reading past them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_write.h"
#include "engine/measurements.h"
#include "fuzz_home.h"

namespace engine = kestrova::engine;
namespace json = kestrova::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  engine::Measurements m;
  try {
    m = engine::parse_measurements(text);
  } catch (const engine::MeasurementsFileError&) {
    return 0;
  }
  for (const engine::Measurement& e : m.entries) engine::check_measurement(e);
  const std::string written = json::dump(json::Value(m.to_dict()), json::Style::Indented);
  if (!(engine::parse_measurements(written) == m)) kestrova::fuzzing::fail("measurements do not read back");
  std::vector<engine::IterationOutline> iterations(3);
  for (engine::IterationOutline& it : iterations) it.timestamp = "2025-03-01T09:30:00Z";
  const auto by = m.by_iteration(iterations);
  if (by.size() != iterations.size()) kestrova::fuzzing::fail("measurements by iteration lost a place");
  return 0;
}
