/*
 * Tests the discipline registry against a fake definition source that can supply, replace or fail
 * each definition and logs the names it is asked for. A test sets up the fake, hands its source to
 * a registry and then runs queries; the first query that needs records triggers one load of the
 * whole name list. Comparing the log with that list shows when loading happened and that it was
 * not repeated. The source points back at its fake, so the fake must stay in place for as long as
 * the registry may load. The remaining tests cover ordering, matching, error text and direction
 * search.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "disciplines/registry.h"

namespace kestrova::disciplines {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

ResearchDirection direction(std::string id, LocalizedText name) {
  return ResearchDirection{.id = std::move(id), .name = std::move(name), .description = {}};
}

ResearchDirection direction(std::string id, std::string en, std::string zh) {
  return direction(std::move(id), {{"en", std::move(en)}, {"zh", std::move(zh)}});
}

DisciplineConfig discipline(std::string id, std::string category, std::vector<ResearchDirection> directions = {}) {
  // Both names are copied from id before id is moved into the record below. Swapping these steps
  // could leave the names empty.
  LocalizedText name = {{"en", id}, {"zh", id}};
  return DisciplineConfig{
      .id = std::move(id),
      .category = std::move(category),
      .category_name = {},
      .name = std::move(name),
      .emoji = "",
      .tagline = {},
      .research_directions = std::move(directions),
  };
}

// Positions 0 to 3 are A, 4 to 8 are B and the rest C, which gives 4, 5 and 3 for the twelve
// names.
std::string category_of_position(std::size_t i) { return i < 4 ? "A" : i < 9 ? "B" : "C"; }

// A definition source for tests: definitions by name, each made on request,
// and the log of every name asked for. A name without a definition fails.
class FakeDefinitions {
 public:
  using Maker = std::function<DisciplineConfig()>;

  // Each of the twelve names supplies a discipline of that id, in the
  // category of its position (four A, five B, three C).
  static FakeDefinitions standard() {
    FakeDefinitions fake;
    for (std::size_t i = 0; i < _MODULE_NAMES.size(); ++i) {
      const std::string name(_MODULE_NAMES[i]);
      fake.set(name, discipline(name, category_of_position(i)));
    }
    return fake;
  }

  void set(const std::string& name, DisciplineConfig config) {
    // The lambda keeps its own copy of the record and returns a fresh copy on each call.
    // insert_or_assign lets a test override one entry of standard(); a plain insert would keep the
    // old one.
    makers_.insert_or_assign(name, [config] { return config; });
  }
  void set(const std::string& name, Maker maker) { makers_.insert_or_assign(name, std::move(maker)); }
  void remove(const std::string& name) { makers_.erase(name); }

  DefinitionSource source() {
    // Captures the address of this object, not its contents. Changes made to the fake after the
    // registry is built are therefore still seen, provided loading has not happened yet.
    return [this](std::string_view name) {
      // Logged before the lookup, so names that turn out to have no definition appear in the log
      // too.
      calls.emplace_back(name);
      // The std::less<> comparator of the map allows a search by string_view without building a
      // std::string.
      auto it = makers_.find(name);
      if (it == makers_.end()) throw std::runtime_error("no definition named " + std::string(name));
      return it->second();
    };
  }

  std::vector<std::string> calls;

 private:
  std::map<std::string, Maker, std::less<>> makers_;
};

std::vector<std::string> ids(const std::vector<DisciplineRef>& configs) {
  std::vector<std::string> out;
  for (DisciplineRef c : configs) out.push_back(c.get().id);
  return out;
}

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<DirectionMatch>& matches) {
  std::vector<std::pair<std::string, std::string>> out;
  // The id is copied out of the referenced record, so expected results can be written as plain
  // strings.
  for (const auto& [config, direction_id] : matches) out.emplace_back(config.get().id, direction_id);
  return out;
}

std::string get_failure(DisciplineRegistry& registry, std::string_view id) {
  try {
    // Only UnknownDisciplineError is turned into its message. If get() succeeds, the failure is
    // recorded and an empty string returned; any other exception goes on to the calling test.
    registry.get(id);
  } catch (const UnknownDisciplineError& e) {
    return e.what();
  }
  ADD_FAILURE() << "get(" << id << ") did not fail";
  return "";
}

// The names in load order. A log equal to this list means that each name was requested exactly
// once, in sequence.
const std::vector<std::string> kAllNames(_MODULE_NAMES.begin(), _MODULE_NAMES.end());

// --- loading ---------------------------------------------------------------

TEST(RegistryLoad, NothingIsLoadedUntilAQueryNeedsIt) {
  FakeDefinitions fake = FakeDefinitions::standard();
  DisciplineRegistry registry(fake.source());
  EXPECT_THAT(registry.categories(), ElementsAre(Category{"A", "Foundation Sciences", "基础科学", 4},
                                                 Category{"B", "Security Sciences", "安全科学", 5},
                                                 Category{"C", "Interdisciplinary Sciences", "交叉科学", 3}));
  // The category table is available without loading, so the source has not been asked for
  // anything.
  EXPECT_THAT(fake.calls, IsEmpty());
}

TEST(RegistryLoad, EveryLoadingQueryLoadsOnceInListOrder) {
  // An unknown id also counts as a loading query, since the registry must load before it can tell
  // that the id is missing. That entry handles its own exception so that the loops below can run
  // it like the others.
  const std::vector<std::pair<const char*, std::function<void(DisciplineRegistry&)>>> queries = {
      {"list_all", [](DisciplineRegistry& r) { r.list_all(); }},
      {"by_category", [](DisciplineRegistry& r) { r.by_category("A"); }},
      {"get", [](DisciplineRegistry& r) { r.get("physics"); }},
      {"get unknown", [](DisciplineRegistry& r) { EXPECT_THROW(r.get("nope"), UnknownDisciplineError); }},
      {"search_direction", [](DisciplineRegistry& r) { r.search_direction("x"); }},
  };
  for (const auto& [label, query] : queries) {
    SCOPED_TRACE(label);
    FakeDefinitions fake = FakeDefinitions::standard();
    // Each query gets a new registry, so each takes a turn at being the first and has to trigger
    // the load itself. Running the whole set afterwards must leave the log unchanged.
    DisciplineRegistry registry(fake.source());
    query(registry);
    EXPECT_EQ(fake.calls, kAllNames);
    for (const auto& [other_label, other] : queries) other(registry);
    EXPECT_EQ(fake.calls, kAllNames) << "loaded again";
  }
}

TEST(RegistryLoad, FailingDefinitionsAreSkippedAndNeverRetried) {
  FakeDefinitions fake = FakeDefinitions::standard();
  fake.remove("physics");                                                            // cannot be found
  fake.set("biology", []() -> DisciplineConfig { throw std::logic_error("bad"); });  // fails while produced
  // Throwing an int means that the registry cannot rely on catching std::exception alone.
  fake.set("iot", []() -> DisciplineConfig { throw 42; });                           // not even an exception
  DisciplineRegistry registry(fake.source());

  EXPECT_EQ(ids(registry.by_category("A")), (std::vector<std::string>{"mathematics", "chemistry"}));
  EXPECT_EQ(ids(registry.by_category("C")), (std::vector<std::string>{"biomedicine", "quantum_science"}));
  // Twelve names less the three failures.
  EXPECT_EQ(registry.list_all().size(), 9u);
  EXPECT_THROW(registry.get("physics"), UnknownDisciplineError);
  // Several queries have run by now, yet the failed names appear once each, so a failure is
  // remembered as much as a success.
  EXPECT_EQ(fake.calls, kAllNames);
  // The counts of the category table do not follow the records.
  EXPECT_EQ(registry.categories()[0].count, 4);
}

TEST(RegistryLoad, NothingLoadedLeavesAnEmptyRegistry) {
  FakeDefinitions fake;
  DisciplineRegistry registry(fake.source());
  EXPECT_THAT(registry.list_all(), IsEmpty());
  EXPECT_THAT(registry.by_category("A"), IsEmpty());
  // An empty query matches any direction, so an empty result here means that there are no records
  // to search.
  EXPECT_THAT(registry.search_direction(""), IsEmpty());
  EXPECT_EQ(get_failure(registry, "physics"), "Unknown discipline 'physics'. Known: ");
  EXPECT_EQ(fake.calls, kAllNames);
  // A definition that appears later is not picked up: there is no reload.
  fake = FakeDefinitions::standard();
  // The assignment replaces the contents of the fake but not its address, so the source would now
  // supply twelve records if the registry asked again.
  EXPECT_THAT(registry.list_all(), IsEmpty());
}

TEST(RegistryLoad, RecordsAreStoredUnderTheirOwnIdAndALaterDuplicateWinsInPlace) {
  FakeDefinitions fake = FakeDefinitions::standard();
  fake.set("mathematics", discipline("logic", "A"));
  // The names "cryptography" and "encryption" now both yield the id cryptography. The two collapse
  // into one record, giving 11 in total, and the single direction checked below shows that the
  // later one was kept.
  fake.set("encryption", discipline("cryptography", "B", {direction("fhe", "FHE", "同态加密")}));
  DisciplineRegistry registry(fake.source());

  EXPECT_EQ(registry.list_all().size(), 11u);
  EXPECT_THROW(registry.get("mathematics"), UnknownDisciplineError);
  EXPECT_EQ(registry.get("logic").id, "logic");
  ASSERT_EQ(registry.get("cryptography").research_directions.size(), 1u);
  EXPECT_EQ(ids(registry.by_category("B")),
            (std::vector<std::string>{"cryptography", "information_security", "ai_security", "blockchain"}));
  EXPECT_EQ(pairs(registry.search_direction("")),
            (std::vector<std::pair<std::string, std::string>>{{"cryptography", "fhe"}}));
}

// --- queries ---------------------------------------------------------------

// Definitions whose load order differs from the sorted order.
FakeDefinitions unordered_definitions() {
  // Names not set here have no definition and are skipped. The ids differ from the names that
  // supply them, so a mix-up between the two would show in the results.
  FakeDefinitions fake;
  fake.set("mathematics", discipline("zeta", "A"));
  fake.set("physics", discipline("betamax", "C"));
  fake.set("chemistry", discipline("ångström", "A"));
  fake.set("biology", discipline("Zulu", "A"));
  fake.set("cryptography", discipline("beta", "C"));
  fake.set("encryption", discipline("alpha", "B"));
  fake.set("information_security", discipline("lower", "b"));
  fake.set("ai_security", discipline("eszett", "SS"));
  return fake;
}

TEST(RegistryQueries, ListAllSortsByCategoryThenIdInCodePointOrder) {
  FakeDefinitions fake = unordered_definitions();
  DisciplineRegistry registry(fake.source());
  // Categories compare as plain text, so "B", "C", "SS" and "b" follow "A" in that order. Within
  // A, "Z" (U+005A) comes before "z" (U+007A) and "å" (U+00E5); within C, beta precedes betamax
  // because it is a prefix of it.
  EXPECT_THAT(ids(registry.list_all()),
              ElementsAre("Zulu", "zeta", "ångström", "alpha", "beta", "betamax", "eszett", "lower"));
}

TEST(RegistryQueries, ByCategoryUpperCasesTheArgumentOnly) {
  FakeDefinitions fake = unordered_definitions();
  DisciplineRegistry registry(fake.source());
  struct Case {
    std::string category;
    std::vector<std::string> ids;
  };
  // The argument is not trimmed, so " a" becomes " A" and equals no stored category. An empty
  // argument matches nothing; it does not mean all categories.
  const Case cases[] = {
      {"A", {"zeta", "ångström", "Zulu"}},  // load order, not sorted
      {"a", {"zeta", "ångström", "Zulu"}},
      {"B", {"alpha"}},
      {"b", {"alpha"}},  // the record stored as "b" matches no argument
      {"C", {"betamax", "beta"}},
      {"ß", {"eszett"}},  // full case mapping: "ß" upper-cases to "SS"
      {"", {}},
      {"D", {}},
      {" a", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(registry.by_category(c.category)), c.ids) << c.category;
}

TEST(RegistryQueries, CategoriesIsAFreshCopy) {
  // Only categories() is called in this test, and it does not run the source, so the temporary
  // fake need not outlive this line.
  DisciplineRegistry registry(FakeDefinitions().source());
  std::vector<Category> table = registry.categories();
  table[0].count = 99;
  table.pop_back();
  EXPECT_EQ(registry.categories().size(), 3u);
  EXPECT_EQ(registry.categories()[0].count, 4);
}

TEST(RegistryQueries, GetMatchesIdsExactly) {
  FakeDefinitions fake = unordered_definitions();
  DisciplineRegistry registry(fake.source());
  EXPECT_EQ(registry.get("ångström").id, "ångström");
  // Known ids in plain text order, whatever their categories.
  const std::string known = ". Known: Zulu, alpha, beta, betamax, eszett, lower, zeta, ångström";
  struct Case {
    std::string id;
    std::string message;
  };
  // The requested id is quoted in the message as given: one with a single quote switches to double
  // quotes, and one with both kinds stays in single quotes with the inner one escaped. The
  // trailing space in "zeta " shows that ids are not trimmed.
  const Case cases[] = {
      {"Zeta", "Unknown discipline 'Zeta'" + known},
      {"zeta ", "Unknown discipline 'zeta '" + known},
      {"", "Unknown discipline ''" + known},
      {"o'brien", "Unknown discipline \"o'brien\"" + known},
      {"a'b\"c", "Unknown discipline 'a\\'b\"c'" + known},
      {"zeta\n", "Unknown discipline 'zeta\\n'" + known},
      {"量子\u00a0", "Unknown discipline '量子\\xa0'" + known},
  };
  for (const Case& c : cases) EXPECT_EQ(get_failure(registry, c.id), c.message) << c.id;
}

TEST(RegistryQueries, ResultsReferToTheRegistrysOwnRecords) {
  FakeDefinitions fake = FakeDefinitions::standard();
  fake.set("physics", discipline("physics", "A", {direction("optics", "Optics", "光学")}));
  DisciplineRegistry registry(fake.source());
  // Addresses are compared rather than contents, because an equal copy would pass a value
  // comparison. The pointer stays usable across the later queries since they do not load again.
  const DisciplineConfig* physics = &registry.get("physics");
  EXPECT_EQ(&registry.get("physics"), physics);
  for (DisciplineRef c : registry.list_all()) {
    if (c.get().id == "physics") {
      EXPECT_EQ(&c.get(), physics);
    }
  }
  // Index 1 is physics because by_category keeps load order, in which mathematics comes first.
  EXPECT_EQ(&registry.by_category("A")[1].get(), physics);
  // at() throws if the search finds nothing, where [] would read past the end of the vector.
  EXPECT_EQ(&registry.search_direction("optics").at(0).first.get(), physics);
}

// --- direction search ------------------------------------------------------

class DirectionSearch : public ::testing::Test {
 protected:
  DirectionSearch() {
    // The definition named mathematics supplies the id physics, and the one named physics supplies
    // biology. Sorted by id, biology would come first; the expected results begin with physics, so
    // the search follows load order.
    fake_.set("mathematics", discipline("physics", "A",
                                        {
                                            direction("quantum_optics", "Quantum Optics", "量子光学"),
                                            direction("lattice_gauge", "Lattice Gauge Theory", "格点qcd"),
                                            direction("nanostructures", "Nucleic Acid Origami", "DNA纳米结构"),
                                        }));
    fake_.set("physics", discipline("biology", "A",
                                    {
                                        direction("optogenetics", "Optogenetics", "光遗传学"),
                                        direction("quantum_biology", "Quantum Biology", "量子生物学"),
                                    }));
    // A discipline without directions, which must add nothing to the results, even for an empty
    // query.
    fake_.set("chemistry", discipline("empty", "A"));
  }

  FakeDefinitions fake_;
  // Declared after fake_ because its initialiser uses it. Both members exist before the
  // constructor body runs, so the definitions are set after the registry has its source; this
  // works only because loading waits for the first query.
  DisciplineRegistry registry_{fake_.source()};
};

TEST_F(DirectionSearch, MatchesIdThenEnglishNameThenChineseNameOncePerDirection) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string query;
    Pairs expected;
  };
  // "opt" is found in both the id and the English name of quantum_optics, yet that direction is
  // listed once. "QCD" is lower-cased and then found in "格点qcd", whereas "DNA" becomes "dna" and
  // misses "DNA纳米结构".
  const Case cases[] = {
      {"",
       {{"physics", "quantum_optics"},
        {"physics", "lattice_gauge"},
        {"physics", "nanostructures"},
        {"biology", "optogenetics"},
        {"biology", "quantum_biology"}}},
      {"quantum", {{"physics", "quantum_optics"}, {"biology", "quantum_biology"}}},
      {"QUANTUM", {{"physics", "quantum_optics"}, {"biology", "quantum_biology"}}},
      {"Gauge THEORY", {{"physics", "lattice_gauge"}}},  // English name only
      {"origami", {{"physics", "nanostructures"}}},
      {"光", {{"physics", "quantum_optics"}, {"biology", "optogenetics"}}},  // Chinese name only
      {"qcd", {{"physics", "lattice_gauge"}}},                               // lower-case Latin in a Chinese name
      {"QCD", {{"physics", "lattice_gauge"}}},
      {"DNA", {}},  // the query is lower-cased, the Chinese name is not
      {"dna", {}},
      {"opt", {{"physics", "quantum_optics"}, {"biology", "optogenetics"}}},
      {"quantum optics", {{"physics", "quantum_optics"}}},  // the id has "_", the English name " "
      {"relativity", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pairs(registry_.search_direction(c.query)), c.expected) << c.query;
}

TEST(DirectionSearchLookup, AMissingNameFailsOnlyWhenTheSearchReachesIt) {
  enum Outcome { kMatch, kNoMatch, kFails };
  struct Case {
    LocalizedText name;
    std::string query;
    Outcome outcome;
  };
  // The id here is "partial_names", tried before the English and Chinese names. "PARTIAL" matches
  // it after lower-casing, so the empty name map does no harm. The query "x" occurs in none of the
  // three, so all are read and the result is an ordinary miss.
  const Case cases[] = {
      {{}, "PARTIAL", kMatch},                      // the id decides; no name is read
      {{{"zh", "无英文"}}, "无", kFails},           // the English name is read and missing
      {{{"en", "No Chinese"}}, "chinese", kMatch},  // the English name decides
      {{{"en", "No Chinese"}}, "量子", kFails},     // the Chinese name is read and missing
      {{{"en", "No Chinese"}, {"zh", "缺"}}, "x", kNoMatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    FakeDefinitions fake;
    fake.set("mathematics", discipline("m", "A", {direction("partial_names", c.name)}));
    DisciplineRegistry registry(fake.source());
    switch (c.outcome) {
      case kMatch:
        EXPECT_EQ(registry.search_direction(c.query).size(), 1u);
        break;
      case kNoMatch:
        EXPECT_THAT(registry.search_direction(c.query), IsEmpty());
        break;
      case kFails:
        // Loading accepted the incomplete name, so the error comes from the search itself and
        // reaches the caller instead of being treated as no match.
        EXPECT_THROW(registry.search_direction(c.query), std::out_of_range);
        break;
    }
  }
}

}  // namespace
}  // namespace kestrova::disciplines
