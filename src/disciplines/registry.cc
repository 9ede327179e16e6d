/*
 * Keeps the discipline records in one table and answers queries on it. The queries that read the
 * table first call _ensure_loaded, which fills it once by running source_ for each name in
 * _MODULE_NAMES. Disciplines are handed out as references to the table's own records, so a result
 * is good only while the registry lives and the record is not replaced.
 */
#include "disciplines/registry.h"

#include <algorithm>

#include "common/text.h"
#include "disciplines/definitions.h"
#include "disciplines/quoted_literal.h"

namespace kestrova::disciplines {

// Construction only stores the source; parsing waits for the first query that needs the table.
DisciplineRegistry registry;

// A repeated id replaces the record but keeps its place: x, y, x leaves the second x before y.
// Records are held by pointer because their const fields rule out assignment, and their addresses
// survive the growth of records_.
void DisciplineRegistry::ConfigMap::put(DisciplineConfig config) {
  auto record = std::make_unique<const DisciplineConfig>(std::move(config));
  auto it = position_.find(record->id);
  if (it != position_.end()) {
    records_[it->second] = std::move(record);
    return;
  }
  position_.emplace(record->id, records_.size());
  records_.push_back(std::move(record));
}

const DisciplineConfig* DisciplineRegistry::ConfigMap::find(std::string_view id) const {
  auto it = position_.find(id);
  return it == position_.end() ? nullptr : records_[it->second].get();
}

std::vector<DisciplineRef> DisciplineRegistry::ConfigMap::in_order() const {
  std::vector<DisciplineRef> out;
  out.reserve(records_.size());
  for (const auto& record : records_) out.emplace_back(*record);
  return out;
}

DisciplineRegistry::DisciplineRegistry() : DisciplineRegistry(&builtin_definition) {}

DisciplineRegistry::DisciplineRegistry(DefinitionSource source) : source_(std::move(source)) {}

void DisciplineRegistry::_ensure_loaded() {
  if (_loaded) return;
  for (std::string_view name : _MODULE_NAMES) {
    try {
      _configs.put(source_(name));
    } catch (...) {
      // A definition that cannot be produced is left out; the others still load.
    }
  }
  // Set even when some definitions failed, so those are not tried again.
  _loaded = true;
}

namespace {

bool category_then_id(const DisciplineConfig& a, const DisciplineConfig& b) {
  // std::string compares bytes as unsigned, which orders UTF-8 by code point.
  if (a.category != b.category) return a.category < b.category;
  return a.id < b.id;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::vector<DisciplineRef> DisciplineRegistry::list_all() {
  _ensure_loaded();
  std::vector<DisciplineRef> out = _configs.in_order();
  // Reorders only the references, not the table. Ids are unique there, so no two entries tie.
  std::sort(out.begin(), out.end(),
            [](DisciplineRef a, DisciplineRef b) { return category_then_id(a.get(), b.get()); });
  return out;
}

std::vector<DisciplineRef> DisciplineRegistry::by_category(std::string_view category) {
  _ensure_loaded();
  // Only the query is upper-cased, so "b" finds records stored under "B". They come in table
  // order, not sorted by id.
  const std::string wanted = text::to_upper(category);
  std::vector<DisciplineRef> out;
  for (DisciplineRef config : _configs.in_order())
    if (config.get().category == wanted) out.push_back(config);
  return out;
}

// The counts are written in, not taken from the table, so nothing is loaded here and a left-out
// definition does not change them.
std::vector<Category> DisciplineRegistry::categories() const {
  return {
      {"A", "Foundation Sciences", "基础科学", 4},
      {"B", "Security Sciences", "安全科学", 5},
      {"C", "Interdisciplinary Sciences", "交叉科学", 3},
  };
}

const DisciplineConfig& DisciplineRegistry::get(std::string_view discipline_id) {
  _ensure_loaded();
  if (const DisciplineConfig* config = _configs.find(discipline_id)) return *config;

  // Every known id, in ascending text order (byte order of UTF-8 is code point order).
  std::vector<std::string_view> ids;
  // The views point into the table's records, which stay in place while the message is built.
  for (DisciplineRef config : _configs.in_order()) ids.push_back(config.get().id);
  std::sort(ids.begin(), ids.end());
  std::string known;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) known += ", ";
    known += ids[i];
  }
  throw UnknownDisciplineError("Unknown discipline " + quoted_literal(discipline_id) + ". Known: " + known);
}

std::vector<DirectionMatch> DisciplineRegistry::search_direction(std::string_view query) {
  _ensure_loaded();
  // An empty query matches every direction, since find returns 0 for an empty needle. Each
  // matching direction adds its own entry, so a discipline can appear several times.
  const std::string needle = text::to_lower(query);
  std::vector<DirectionMatch> out;
  for (DisciplineRef config : _configs.in_order()) {
    for (const ResearchDirection& direction : config.get().research_directions) {
      // Each name is read only when the tests before it failed.
      if (contains(text::to_lower(direction.id), needle) || contains(text::to_lower(direction.name_in("en")), needle) ||
          contains(direction.name_in("zh"), needle))
        out.emplace_back(config, direction.id);
    }
  }
  return out;
}

}  // namespace kestrova::disciplines
