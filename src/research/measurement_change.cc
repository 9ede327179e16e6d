/*
 * Adds and removes single measurements by reading the whole set of a project, changing it in
 * memory and writing it back. Both operations first require the project, then take its lock, and
 * under it look up the iteration's timestamp in the outline before the measurements are loaded.
 * That timestamp, beside the number, says which iteration a measurement belongs to.
 */
#include "research/measurement_change.h"

#include <utility>

#include "engine/loop_records.h"
#include "engine/project_lock.h"
#include "engine/project_outline.h"
#include "i18n/catalogue.h"
#include "research/project_change.h"

namespace kestrova::research {

namespace {

// The timestamp of stored iteration number, or LoopDataError.
std::string timestamp_of(std::string_view project_id, std::int64_t number) {
  const engine::ProjectOutline outline = engine::load_outline(project_id);
  const std::size_t count = outline.iterations.size();
  // Numbers count from 1, so with 3 iterations 1 to 3 pass; 0 must stop here because number - 1
  // would wrap to a huge index.
  if (number < 1 || static_cast<std::uint64_t>(number) > count)
    throw engine::LoopDataError(i18n::fill(i18n::tr("No iteration {0}: the project holds {1}"),
                                           {std::to_string(number), std::to_string(count)}));
  return outline.iterations[static_cast<std::size_t>(number - 1)].timestamp;
}

}  // namespace

engine::Measurement record_measurement(std::string_view project_id, std::int64_t number, std::string name, double value,
                                       std::string unit) {
  engine::Measurement m{number, {}, std::move(name), value, std::move(unit)};
  // A bad name, value or unit is refused before the lock and the files are touched; the timestamp
  // is still empty at this point.
  engine::check_measurement(m);
  require_project(project_id);
  // Held until return, so that the lookup, load and write form one step for others who take the
  // lock.
  const engine::ProjectLock lock(project_id);
  m.timestamp = timestamp_of(project_id, number);
  engine::Measurements all = engine::load_measurements(project_id);
  all.record(m);
  engine::write_measurements(project_id, all);
  return m;
}

bool remove_measurement(std::string_view project_id, std::int64_t number, std::string_view name) {
  require_project(project_id);
  const engine::ProjectLock lock(project_id);
  const std::string timestamp = timestamp_of(project_id, number);
  engine::Measurements all = engine::load_measurements(project_id);
  // With nothing removed the file is not rewritten.
  if (!all.remove(number, timestamp, name)) return false;
  engine::write_measurements(project_id, all);
  return true;
}

}  // namespace kestrova::research
