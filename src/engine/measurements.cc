/*
 * Keeps a project's named numeric measurements, each tied to an iteration by number and timestamp,
 * in a JSON file in the project's folder. load_measurements reads the file through
 * parse_measurements, callers change the list with record and remove, and write_measurements
 * replaces the file with the to_dict form. check_measurement holds the rules for one entry, and
 * both record and parsing go through it, so a file edited by hand meets the same limits as a new
 * entry.
 */
#include "engine/measurements.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/project.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

// Read and write for the owner only; group and others get no access.
constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes of 0x80 and above are negative and would count as below 0x20.
    // The cast lets non-ASCII UTF-8 text pass.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool same_iteration(const Measurement& m, std::int64_t iteration, std::string_view timestamp) {
  return m.iteration == iteration && m.timestamp == timestamp;
}

}  // namespace

fs::path measurements_path(std::string_view project_id) { return project_folder(project_id) / "measurements.json"; }

// Throws std::invalid_argument at the first rule broken and changes nothing. The empty name has to
// be refused before the white space test, because front() and back() need at least one character.
void check_measurement(const Measurement& m) {
  const std::string quoted = json::quote(m.name);
  if (m.name.empty()) throw std::invalid_argument(i18n::tr("A measurement needs a name"));
  if (m.name.size() > kMeasurementNameBytes)
    throw std::invalid_argument(i18n::fill(i18n::tr("The measurement name {0} is longer than {1} bytes"),
                                           {quoted, std::to_string(kMeasurementNameBytes)}));
  if (m.name.find_first_of("/,") != std::string::npos || has_control(m.name))
    throw std::invalid_argument(
        i18n::fill(i18n::tr("The measurement name {0} holds \"/\", \",\" or a control character"), {quoted}));
  if (is_space(m.name.front()) || is_space(m.name.back()))
    throw std::invalid_argument(
        i18n::fill(i18n::tr("The measurement name {0} starts or ends with white space"), {quoted}));
  if (!json::is_valid_utf8(m.name) || !json::is_valid_utf8(m.unit))
    throw std::invalid_argument(i18n::fill(i18n::tr("The measurement {0} is not valid UTF-8"), {quoted}));
  // JSON has no way to write NaN or infinity, so such a value could not be stored as a number.
  if (!std::isfinite(m.value))
    throw std::invalid_argument(i18n::fill(i18n::tr("The value of {0} is not a finite number"), {quoted}));
  if (m.unit.size() > kMeasurementUnitBytes || has_control(m.unit))
    throw std::invalid_argument(
        i18n::fill(i18n::tr("The unit of {0} is longer than {1} bytes or holds a control character"),
                   {quoted, std::to_string(kMeasurementUnitBytes)}));
  if (m.iteration < 1)
    throw std::invalid_argument(
        i18n::fill(i18n::tr("Iterations count from 1, not {0}"), {std::to_string(m.iteration)}));
}

// Each name appears once, in the order it was first recorded, not sorted.
std::vector<std::string> Measurements::names() const {
  std::vector<std::string> out;
  for (const Measurement& m : entries)
    if (std::find(out.begin(), out.end(), m.name) == out.end()) out.push_back(m.name);
  return out;
}

// Iteration, timestamp and name together are the key. A second measurement with the same key
// replaces value and unit and keeps its place in the list; a different timestamp makes it a new
// entry. The check runs first, so a refused measurement leaves the list untouched.
void Measurements::record(Measurement m) {
  check_measurement(m);
  for (Measurement& e : entries) {
    if (same_iteration(e, m.iteration, m.timestamp) && e.name == m.name) {
      e = std::move(m);
      return;
    }
  }
  entries.push_back(std::move(m));
}

// Returns false, with the list unchanged, when no entry has this iteration, timestamp and name.
bool Measurements::remove(std::int64_t iteration, std::string_view timestamp, std::string_view name) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const Measurement& m) {
    return same_iteration(m, iteration, timestamp) && m.name == name;
  });
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

// The result has one slot per iteration given, empty where nothing matches. The pointers lead into
// entries, so they hold only until that list is changed or destroyed.
std::vector<std::vector<const Measurement*>> Measurements::by_iteration(
    const std::vector<IterationOutline>& iterations) const {
  std::vector<std::vector<const Measurement*>> out(iterations.size());
  for (const Measurement& m : entries) {
    const auto place = static_cast<std::size_t>(m.iteration - 1);
    // The number alone is not enough: a measurement of iteration 2 goes to slot 1 only if the
    // iteration there also has its timestamp. Otherwise it is left out of the result but stays in
    // entries.
    if (place < iterations.size() && iterations[place].timestamp == m.timestamp) out[place].push_back(&m);
  }
  return out;
}

json::Object Measurements::to_dict() const {
  json::Array list;
  list.reserve(entries.size());
  for (const Measurement& m : entries) {
    json::Object o{{"iteration", static_cast<long long>(m.iteration)},
                   {"timestamp", m.timestamp},
                   {"name", m.name},
                   {"value", m.value}};
    // An empty unit is not written, and parsing reads a missing unit as empty, so the two forms
    // match.
    if (!m.unit.empty()) o.set("unit", m.unit);
    list.emplace_back(std::move(o));
  }
  return json::Object{{"measurements", std::move(list)}};
}

// One bad entry refuses the whole text with MeasurementsFileError, so a caller never gets a
// partial list. Messages give the entry's place counted from 1.
Measurements parse_measurements(std::string_view text, std::string_view file_name) {
  const std::string file(file_name);
  json::Value doc;
  try {
    doc = json::parse(text);
  } catch (const std::exception& e) {
    throw MeasurementsFileError(i18n::fill(i18n::tr("{0} is not JSON: {1}"), {file, e.what()}));
  }
  const json::Value* list = doc.is_object() ? doc.as_object().find("measurements") : nullptr;
  if (!list || !list->is_array())
    throw MeasurementsFileError(i18n::fill(i18n::tr("{0} holds no array \"measurements\" in an object"), {file}));
  Measurements out;
  out.entries.reserve(list->as_array().size());
  std::size_t place = 0;
  for (const json::Value& v : list->as_array()) {
    ++place;
    const std::string where = i18n::fill(i18n::tr("{0}, measurement {1}: "), {file, std::to_string(place)});
    if (!v.is_object()) throw MeasurementsFileError(where + i18n::tr("not an object"));
    const json::Object& o = v.as_object();
    const json::Value* iteration = o.find("iteration");
    const json::Value* timestamp = o.find("timestamp");
    const json::Value* name = o.find("name");
    const json::Value* value = o.find("value");
    const json::Value* unit = o.find("unit");
    if (!iteration || !iteration->is_int() || !timestamp || !timestamp->is_string() || !name || !name->is_string() ||
        !value || !value->is_number() || (unit && !unit->is_string()))
      throw MeasurementsFileError(where + i18n::tr("needs a whole \"iteration\", text \"timestamp\" and \"name\", a "
                                                   "number \"value\" and, when present, a text \"unit\""));
    // The values follow the member order of Measurement, so reordering its fields means changing
    // this list too.
    Measurement m{iteration->as_int(), timestamp->as_string(), name->as_string(), value->as_real(),
                  unit ? unit->as_string() : std::string()};
    try {
      check_measurement(m);
    } catch (const std::invalid_argument& e) {
      // Rethrown as a file error, with the file and place put before the broken rule.
      throw MeasurementsFileError(where + e.what());
    }
    out.entries.push_back(std::move(m));
  }
  return out;
}

Measurements load_measurements(std::string_view project_id) {
  const fs::path path = measurements_path(project_id);
  std::error_code check;
  // A missing file means no measurements yet and gives an empty list. A failed check also returns
  // false, so the error code tells them apart; treating it as empty could lead a later write to
  // replace existing data.
  if (!platform::env().exists(path, true, check)) {
    if (check) throw fs::filesystem_error(i18n::tr("cannot check for the measurements"), path, check);
    return {};
  }
  return parse_measurements(files::read_file(path), path.string());
}

void write_measurements(std::string_view project_id, const Measurements& measurements) {
  const fs::path path = measurements_path(project_id);
  // The folder is created before the write, since the file goes inside it.
  platform::env().create_directory(path.parent_path(), fs::perms::owner_all);
  files::write_file_atomic(path, json::dump(json::Value(measurements.to_dict()), json::Style::Indented), kFileMode);
}

}  // namespace kestrova::engine
