// Measured results of a project's iterations: numbers with a name and a unit
// (a yield of 82.5 %, a cycle life of 410 cycles), kept beside the project
// file in ~/.kestrova-science/projects/<id>/measurements.json
// (measurements_path), an indented JSON object, bits 600, never in the
// project file:
//
//   {
//     "measurements": [
//       {"iteration": 3, "timestamp": "2025-03-01T09:30:00Z", "name": "产率", "value": 82.5, "unit": "%"}
//     ]
//   }
//
// "iteration" is the iteration's number (its place among the stored
// iterations, from 1, as the iteration page's address names it) and
// "timestamp" its timestamp when measured: a measurement belongs to the
// iteration of both, so a loop started anew, whose iterations count from 1
// again, does not take over the measurements of the one before. An
// iteration holds at most one measurement of a name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engine/project_outline.h"

namespace kestrova::engine {

// <projects>/<project_id>/measurements.json. Creates nothing but the
// projects directory; throws as project_folder does.
std::filesystem::path measurements_path(std::string_view project_id);

// A measurements file that does not read as described above; the message
// names the file and what is wrong.
class MeasurementsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest name and unit, in bytes.
inline constexpr std::size_t kMeasurementNameBytes = 80;
inline constexpr std::size_t kMeasurementUnitBytes = 32;

struct Measurement {
  std::int64_t iteration = 0;  // the iteration's number, from 1
  std::string timestamp;       // the iteration's timestamp
  std::string name;
  double value = 0;
  std::string unit;  // "" for none
  friend bool operator==(const Measurement&, const Measurement&) = default;
};

// Refuses, with std::invalid_argument saying why, a measurement whose name
// is empty or longer than kMeasurementNameBytes, holds "/", "," or a control
// character, or has white space at either end (a name must name a column of
// the iteration table and a download's path); a value that is not a finite
// number; a unit longer than kMeasurementUnitBytes or holding a control
// character; an iteration number below 1.
void check_measurement(const Measurement& m);

struct Measurements {
  std::vector<Measurement> entries;  // in the order recorded

  // The names measured, each once, in the order first recorded.
  std::vector<std::string> names() const;
  // Records m (checked as check_measurement checks it), in place of the
  // measurement of the same name of the same iteration when there is one.
  void record(Measurement m);
  // Removes the measurement of that name of the iteration; returns whether
  // there was one.
  bool remove(std::int64_t iteration, std::string_view timestamp, std::string_view name);
  // The measurements of each stored iteration (same number and timestamp),
  // by place, in the order recorded; pointers into entries.
  std::vector<std::vector<const Measurement*>> by_iteration(const std::vector<IterationOutline>& iterations) const;

  json::Object to_dict() const;
  friend bool operator==(const Measurements&, const Measurements&) = default;
};

// Reads a measurements text. Throws MeasurementsFileError for text that is
// not such an object or an entry that does not read as a measurement.
Measurements parse_measurements(std::string_view text, std::string_view file_name = "measurements.json");

// The project's measurements; none when it has no measurements file. Throws
// MeasurementsFileError as parse_measurements does; file-system failures
// propagate.
Measurements load_measurements(std::string_view project_id);

// Writes the measurements whole and atomically (the project's folder made
// when missing). The caller holds the project's lock.
void write_measurements(std::string_view project_id, const Measurements& measurements);

}  // namespace kestrova::engine
