/*
 * Tests the path from JSON text to discipline record, first with small hand-written documents and
 * then with the definitions built into the program. The parser tests fix which members are
 * required, what the omitted ones become and how an error names its place. The later tests load
 * the built-in texts one by one and hold their content to stricter rules than the parser does. The
 * last test reads the process-wide registry, where a definition that failed to load would show up
 * only as a missing record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/json_parse.h"
#include "disciplines/definition_texts.h"
#include "disciplines/definitions.h"
#include "disciplines/registry.h"

namespace kestrova::disciplines {
namespace {

// --- reading a definition --------------------------------------------------

TEST(ParseDefinition, ReadsEveryFieldAndDefaultsTheOmittedOnes) {
  const DisciplineConfig config = parse_definition(R"({
    "id": "optics",
    "category": "A",
    "category_name": {"en": "Foundation Sciences", "zh": "基础科学"},
    "name": {"en": "Optics", "zh": "光学"},
    "emoji": "🔦",
    "tagline": {"en": "Light", "zh": "光"},
    "research_directions": [
      {"id": "lasers", "name": {"en": "Lasers", "zh": "激光"}, "description": {"en": "L", "zh": "激"}}
    ],
    "tools": [{"name": "Zemax"}, {"name": "Meep", "url": "https://meep.example/", "description": "FDTD"}],
    "data_sources": [{"name": "RefractiveIndex"}, {"name": "X", "access": "registration"}],
    "metrics": ["efficiency"],
    "engine_skills": ["simulation"],
    "ontology_domains": ["photonics"],
    "methodology_notes": {"z": "last", "a": "first"}
  })");
  // The text lists the methodology notes as z then a, and this record lists them as a then z, so
  // the order of members in the JSON must not affect the result. Zemax and RefractiveIndex give
  // only a name, which exercises the defaults for url, description and access.
  const DisciplineConfig expected{
      .id = "optics",
      .category = "A",
      .category_name = {{"en", "Foundation Sciences"}, {"zh", "基础科学"}},
      .name = {{"en", "Optics"}, {"zh", "光学"}},
      .emoji = "🔦",
      .tagline = {{"en", "Light"}, {"zh", "光"}},
      .research_directions = {{.id = "lasers",
                               .name = {{"en", "Lasers"}, {"zh", "激光"}},
                               .description = {{"en", "L"}, {"zh", "激"}}}},
      .tools = {{.name = "Zemax"}, {.name = "Meep", .url = "https://meep.example/", .description = "FDTD"}},
      .data_sources = {{.name = "RefractiveIndex"}, {.name = "X", .access = "registration"}},
      .metrics = {"efficiency"},
      .engine_skills = {"simulation"},
      .ontology_domains = {"photonics"},
      .methodology_notes = {{"a", "first"}, {"z", "last"}},
  };
  EXPECT_EQ(config, expected);

  // These six members are the required ones. Empty objects and empty strings are accepted, because
  // parsing checks presence and type, not content; even a name without "en" or "zh" gets through
  // here.
  const DisciplineConfig minimal =
      parse_definition(R"({"id": "x", "category": "C", "category_name": {}, "name": {}, "emoji": "", "tagline": {}})");
  EXPECT_EQ(minimal, (DisciplineConfig{
                         .id = "x", .category = "C", .category_name = {}, .name = {}, .emoji = "", .tagline = {}}));
}

TEST(ParseDefinition, RejectsDocumentsThatAreNotDefinitions) {
  // Holds the required members other than "id". A case that appends it is complete apart from the
  // one problem it plants, so the expected message cannot be caused by something else.
  const std::string head =
      R"("category": "A", "category_name": {}, "name": {"en": "X", "zh": "X"}, "emoji": "", "tagline": {})";
  struct Case {
    std::string text;
    std::string message;
  };
  // Messages give the path to the bad value, with dots between members and zero-based indexes in
  // brackets. In ["a", null] the null is therefore metrics[1], and a number used as the English
  // name of the first direction is research_directions[0].name.en.
  const Case cases[] = {
      {"[]", "definition: expected an object, found array"},
      {"{" + head + "}", "definition: missing required member \"id\""},
      {R"({"id": "x", "category": "A", "category_name": {}, "name": {}, "emoji": ""})",
       "definition: missing required member \"tagline\""},
      {R"({"id": 7, )" + head + "}", "definition member id: expected a string, found integer"},
      {R"({"id": "x", "category": "A", "category_name": {}, "name": "X", "emoji": "", "tagline": {}})",
       "definition member name: expected an object, found string"},
      {R"({"id": "x", "research_direction": [], )" + head + "}",
       "definition: unexpected member \"research_direction\""},
      {R"({"id": "x", "research_directions": {}, )" + head + "}",
       "definition member research_directions: expected an array, found object"},
      {R"({"id": "x", "research_directions": [{"id": "d", "name": {"en": 1}, "description": {}}], )" + head + "}",
       "definition member research_directions[0].name.en: expected a string, found integer"},
      {R"({"id": "x", "research_directions": [{"id": "d", "name": {}}], )" + head + "}",
       "definition member research_directions[0]: missing required member \"description\""},
      {R"({"id": "x", "tools": [{"name": "t"}, {"url": "https://t/"}], )" + head + "}",
       "definition member tools[1]: missing required member \"name\""},
      {R"({"id": "x", "data_sources": [{"name": "d", "licence": "cc"}], )" + head + "}",
       "definition member data_sources[0]: unexpected member \"licence\""},
      {R"({"id": "x", "metrics": ["a", null], )" + head + "}",
       "definition member metrics[1]: expected a string, found null"},
      {R"({"id": "x", "methodology_notes": {"k": []}, )" + head + "}",
       "definition member methodology_notes.k: expected a string, found array"},
  };
  for (const Case& c : cases) {
    try {
      parse_definition(c.text);
      // Reached only if parsing succeeds. It records a failure without leaving the loop, so the
      // remaining cases still run; an exception of another type would not be caught below and
      // would end the test.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DefinitionError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
  // Text that is not valid JSON, here because of the trailing comma, is reported with the JSON
  // parser's own error type rather than as a DefinitionError.
  EXPECT_THROW(parse_definition(R"({"id": "x",})"), json::ParseError);
  // The byte 0xff cannot occur in UTF-8. An ordinary literal is used because a raw string would
  // keep the escape as four plain characters.
  EXPECT_THROW(parse_definition("{\"id\": \"\xff\"}"), json::Utf8Error);
}

TEST(BuiltinDefinitions, UnknownNameIsADefinitionError) {
  // The text lookup reports an unknown name with an empty optional, while the parsing lookup below
  // turns the same case into an exception.
  EXPECT_FALSE(builtin_definition_text("astrology").has_value());
  EXPECT_FALSE(builtin_definition_text("").has_value());
  try {
    builtin_definition("astrology");
    ADD_FAILURE() << "no failure";
  } catch (const DefinitionError& e) {
    EXPECT_STREQ(e.what(), "no built-in discipline definition named 'astrology'");
  }
}

TEST(BuiltinDefinitions, ARegistryOverTextsSkipsTheBrokenOnes) {
  const std::map<std::string, std::string, std::less<>> texts = {
      {"mathematics", R"({"id": "mathematics", "category": "A", "category_name": {},
                          "name": {"en": "M", "zh": "数"}, "emoji": "", "tagline": {}})"},
      {"physics", R"({"id": "physics", "category": "A")"},                   // truncated
      {"chemistry", R"({"id": "chemistry", "category": "A", "name": {}})"},  // fields missing
  };
  // Names without an entry make texts.at throw std::out_of_range, which the registry has to skip
  // just like the two parse failures, leaving one record. The local registry hides the
  // process-wide one of the same name.
  DisciplineRegistry registry([&](std::string_view name) { return parse_definition(texts.at(std::string(name))); });
  ASSERT_EQ(registry.list_all().size(), 1u);
  EXPECT_EQ(registry.list_all()[0].get().id, "mathematics");
}

// --- the shipped definitions -----------------------------------------------

bool has_cjk(const std::string& s) {
  // Any code point in U+4E00..U+9FFF is written with the lead byte E4..E9.
  for (unsigned char c : s)
    if (c >= 0xe4 && c <= 0xe9) return true;
  return false;
}

void expect_bilingual(const LocalizedText& text, const std::string& where) {
  // ASSERT_TRUE returns from this helper only, so the at() calls below are not reached with a
  // missing key, and the caller carries on with its next check. Such a return needs a void
  // function.
  ASSERT_TRUE(text.contains("en") && text.contains("zh")) << where << " lacks \"en\" or \"zh\"";
  EXPECT_FALSE(text.at("en").empty()) << where;
  EXPECT_TRUE(has_cjk(text.at("zh"))) << where << " has no Chinese text";
}

void expect_https(const std::string& url, const std::string& where) {
  // regex_match must cover the whole string, so plain http, a host without a dot, an upper-case
  // letter in the host, a port number or a space in the path all fail. Being static, the pattern
  // is compiled once.
  static const std::regex https(R"(https://[a-z0-9.-]+\.[a-z]{2,}(/\S*)?)");
  EXPECT_TRUE(std::regex_match(url, https)) << where << ": " << url;
}

TEST(ShippedDefinitions, ExactlyTheTwelveNamesAreBuiltIn) {
  std::vector<std::string> names;
  for (const DefinitionText& d : definition_texts()) names.emplace_back(d.name);
  std::vector<std::string> expected(_MODULE_NAMES.begin(), _MODULE_NAMES.end());
  std::sort(expected.begin(), expected.end());
  // Only the expected list is sorted, so definition_texts() must itself be in name order.
  // Comparing whole vectors also catches a missing, extra or repeated name.
  EXPECT_EQ(names, expected);
}

TEST(ShippedDefinitions, EachLoadsAndIsCompleteContent) {
  // Words are joined by single underscores and the first character is a letter: "quantum_optics"
  // passes, while "a__b", "a_" and "2d_x" do not.
  static const std::regex snake_case("[a-z][a-z0-9]*(_[a-z0-9]+)*");
  static const std::set<std::string> access_kinds = {"open", "registration", "restricted", "subscription",
                                                     "commercial"};
  const std::vector<Category> table = registry.categories();
  for (std::size_t i = 0; i < _MODULE_NAMES.size(); ++i) {
    const std::string name(_MODULE_NAMES[i]);
    SCOPED_TRACE(name);
    // The optional lets the record be created inside the try block and used after it. A definition
    // that fails to load is reported and passed over, so the others are still checked.
    std::optional<DisciplineConfig> loaded;
    try {
      loaded.emplace(builtin_definition(name));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const DisciplineConfig& c = *loaded;
    EXPECT_EQ(c.id, name);
    // The position in the name list fixes the category: 0 to 3 take the first row, 4 to 8 the
    // second and 9 to 11 the third. Reordering the names therefore requires a change here.
    const Category& category = table[i < 4 ? 0 : i < 9 ? 1 : 2];
    EXPECT_EQ(c.category, category.id);
    EXPECT_EQ(c.category_name, (LocalizedText{{"en", category.en}, {"zh", category.zh}}));
    expect_bilingual(c.name, "name");
    expect_bilingual(c.tagline, "tagline");
    EXPECT_FALSE(c.emoji.empty());

    EXPECT_GE(c.research_directions.size(), 6u);
    std::set<std::string> direction_ids;
    for (const ResearchDirection& d : c.research_directions) {
      EXPECT_TRUE(std::regex_match(d.id, snake_case)) << d.id;
      // insert() returns false in second when the id is already in the set, which is how
      // duplicates are found here and for tools and data sources below.
      EXPECT_TRUE(direction_ids.insert(d.id).second) << "duplicate direction " << d.id;
      expect_bilingual(d.name, d.id + " name");
      expect_bilingual(d.description, d.id + " description");
    }

    EXPECT_GE(c.tools.size(), 5u);
    std::set<std::string> tool_names;
    for (const Tool& t : c.tools) {
      EXPECT_TRUE(tool_names.insert(t.name).second) << "duplicate tool " << t.name;
      expect_https(t.url, t.name);
      EXPECT_FALSE(t.description.empty()) << t.name;
    }
    EXPECT_GE(c.data_sources.size(), 5u);
    std::set<std::string> source_names;
    for (const DataSource& s : c.data_sources) {
      EXPECT_TRUE(source_names.insert(s.name).second) << "duplicate data source " << s.name;
      expect_https(s.url, s.name);
      EXPECT_TRUE(access_kinds.contains(s.access)) << s.name << ": " << s.access;
      EXPECT_FALSE(s.description.empty()) << s.name;
    }

    EXPECT_FALSE(c.metrics.empty());
    EXPECT_FALSE(c.engine_skills.empty());
    EXPECT_FALSE(c.ontology_domains.empty());
    EXPECT_FALSE(c.methodology_notes.empty());
    for (const std::string& s : c.engine_skills) EXPECT_TRUE(std::regex_match(s, snake_case)) << s;
    for (const std::string& s : c.ontology_domains) EXPECT_TRUE(std::regex_match(s, snake_case)) << s;
  }
}

TEST(ShippedDefinitions, TheProcessRegistryHoldsAllTwelveInTheirCategories) {
  const std::vector<DisciplineRef> all = registry.list_all();
  // The registry skips definitions that fail to load, so the count is what reveals a lost one. The
  // category sizes below, 4 + 5 + 3, add up to the same twelve.
  ASSERT_EQ(all.size(), 12u);
  for (DisciplineRef c : all) EXPECT_NO_THROW(c.get().label()) << c.get().id;
  EXPECT_EQ(registry.by_category("A").size(), 4u);
  EXPECT_EQ(registry.by_category("B").size(), 5u);
  EXPECT_EQ(registry.by_category("C").size(), 3u);
  EXPECT_EQ(registry.get("mathematics").label(), "📐 Mathematics / 数学");
}

}  // namespace
}  // namespace kestrova::disciplines
