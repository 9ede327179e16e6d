// Recording and removing the measured results of a stored iteration
// (engine/measurements.h), under the project's lock, the same way from the
// iteration page and the command line. The project file is never written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/measurements.h"

namespace kestrova::research {

// Records the measurement name = value (unit) of the project's stored
// iteration number (from 1), in place of one of the same name, and returns
// it as stored. Throws engine::ProjectNotFoundError for a project that is not
// there, engine::LoopDataError for an iteration it does not hold,
// std::invalid_argument as engine::check_measurement does, and
// engine::MeasurementsFileError for a measurements file that does not read
// (which is then left as it is).
engine::Measurement record_measurement(std::string_view project_id, std::int64_t number, std::string name, double value,
                                       std::string unit = {});

// Removes the measurement of that name of the iteration; returns whether it
// had one. Throws as record_measurement, but for the checks of a measurement.
bool remove_measurement(std::string_view project_id, std::int64_t number, std::string_view name);

}  // namespace kestrova::research
