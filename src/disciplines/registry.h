// The discipline registry: the catalogue's single point of access.
//
// It loads the twelve discipline definitions once, on the first query that
// needs them, keeps their records for the life of the process and answers
// queries over them. Query results refer to the registry's own records; they
// stay valid for as long as the registry lives.
//
// The registry is used from one thread and takes no lock.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disciplines/base.h"

namespace kestrova::disciplines {

// The discipline definition names, in load order.
inline constexpr std::array<std::string_view, 12> _MODULE_NAMES = {
    "mathematics",          "physics",     "chemistry",  "biology",     "cryptography", "encryption",
    "information_security", "ai_security", "blockchain", "biomedicine", "iot",          "quantum_science",
};

// get() was asked for an id that the registry does not hold.
class UnknownDisciplineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One row of the fixed category table.
struct Category {
  std::string id;  // "A", "B" or "C"
  std::string en;
  std::string zh;
  int count = 0;  // number of disciplines in the category

  friend bool operator==(const Category&, const Category&) = default;
};

// Produces the record of the definition with the given name; throws when the
// definition cannot be found or produced.
using DefinitionSource = std::function<DisciplineConfig(std::string_view name)>;

using DisciplineRef = std::reference_wrapper<const DisciplineConfig>;
// A discipline and the id of one of its research directions.
using DirectionMatch = std::pair<DisciplineRef, std::string>;

class DisciplineRegistry {
 public:
  // A registry over the definitions built into the program.
  DisciplineRegistry();
  // A registry over another source of definitions.
  explicit DisciplineRegistry(DefinitionSource source);

  DisciplineRegistry(const DisciplineRegistry&) = delete;
  DisciplineRegistry& operator=(const DisciplineRegistry&) = delete;

  // All disciplines, sorted by category, then by id (code point order).
  std::vector<DisciplineRef> list_all();

  // The disciplines whose category equals the upper-cased argument, in load
  // order.
  std::vector<DisciplineRef> by_category(std::string_view category);

  // The fixed category table: A, B and C with their names and counts. Loads nothing.
  std::vector<Category> categories() const;

  // The discipline stored under exactly this id.
  // Throws UnknownDisciplineError naming the id and every known id.
  const DisciplineConfig& get(std::string_view discipline_id);

  // Every research direction whose id or English name contains the
  // lower-cased query (both lower-cased), or whose Chinese name contains it as
  // stored; in load order, then direction order, at most once per direction.
  // Throws std::out_of_range when a direction lacks a name that the search reaches.
  std::vector<DirectionMatch> search_direction(std::string_view query);

 private:
  // Records in the order their ids were first stored; storing under a known
  // id replaces the record in place.
  class ConfigMap {
   public:
    void put(DisciplineConfig config);
    const DisciplineConfig* find(std::string_view id) const;
    std::vector<DisciplineRef> in_order() const;

   private:
    std::vector<std::unique_ptr<const DisciplineConfig>> records_;
    std::map<std::string, std::size_t, std::less<>> position_;
  };

  // Runs the load on the first call and does nothing afterwards.
  void _ensure_loaded();

  DefinitionSource source_;
  ConfigMap _configs;
  bool _loaded = false;
};

// The process-wide registry over the built-in definitions. Creating it loads nothing.
extern DisciplineRegistry registry;

}  // namespace kestrova::disciplines
