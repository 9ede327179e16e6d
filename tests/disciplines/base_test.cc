/*
 * Checks the plain records that describe a discipline and the label built from one. Partly filled
 * records show which defaults the omitted fields take, and pairs differing in a single field show
 * that equality takes it into account. The label tests compare whole strings, so spacing counts,
 * and expect an exception when one of the two names is absent.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "disciplines/base.h"
#include "support/in_english.h"

namespace kestrova::disciplines {
namespace {

// The list fields are left out so that they keep their defaults. The id is fixed because the error
// text quotes it.
DisciplineConfig named(LocalizedText name, std::string emoji = "🧬") {
  return DisciplineConfig{
      .id = "biology",
      .category = "A",
      .category_name = {{"en", "Foundation Sciences"}, {"zh", "基础科学"}},
      .name = std::move(name),
      .emoji = std::move(emoji),
      .tagline = {{"en", "Life"}, {"zh", "生命"}},
  };
}

TEST(Records, OmittedFieldsTakeTheirDefaults) {
  const DataSource source{.name = "PubChem"};
  EXPECT_EQ(source.url, "");
  EXPECT_EQ(source.access, "open");
  EXPECT_EQ(source.description, "");

  const Tool tool{.name = "RDKit"};
  EXPECT_EQ(tool.url, "");
  EXPECT_EQ(tool.description, "");

  const DisciplineConfig config = named({{"en", "Biology"}, {"zh", "生物学"}});
  EXPECT_TRUE(config.research_directions.empty());
  EXPECT_TRUE(config.tools.empty());
  EXPECT_TRUE(config.data_sources.empty());
  EXPECT_TRUE(config.metrics.empty());
  EXPECT_TRUE(config.engine_skills.empty());
  EXPECT_TRUE(config.ontology_domains.empty());
  EXPECT_TRUE(config.methodology_notes.empty());
}

TEST(Records, EqualWhenAllFieldsAreEqual) {
  // Writing out the default access value compares equal to omitting it.
  EXPECT_EQ((DataSource{.name = "GEO", .access = "open"}), (DataSource{.name = "GEO"}));
  EXPECT_NE((DataSource{.name = "GEO", .access = "registration"}), (DataSource{.name = "GEO"}));
  EXPECT_NE((Tool{.name = "BLAST", .description = "x"}), (Tool{.name = "BLAST"}));

  const ResearchDirection direction{.id = "x", .name = {{"en", "X"}}, .description = {}};
  EXPECT_EQ(direction, (ResearchDirection{.id = "x", .name = {{"en", "X"}}, .description = {}}));
  EXPECT_NE(direction, (ResearchDirection{.id = "x", .name = {{"en", "Y"}}, .description = {}}));

  const DisciplineConfig a = named({{"en", "Biology"}, {"zh", "生物学"}});
  const DisciplineConfig b = named({{"en", "Biology"}, {"zh", "生物学"}});
  EXPECT_EQ(a, b);
  // Every field set by the helper is copied from a, so the note is the sole difference that can
  // make the two unequal.
  const DisciplineConfig with_note{.id = a.id,
                                   .category = a.category,
                                   .category_name = a.category_name,
                                   .name = a.name,
                                   .emoji = a.emoji,
                                   .tagline = a.tagline,
                                   .methodology_notes = {{"rigor", "replicate"}}};
  EXPECT_NE(a, with_note);
}

TEST(Label, JoinsEmojiAndBothNamesExactlyAsStored) {
  struct Case {
    LocalizedText name;
    std::string emoji;
    std::string label;
  };
  // Nothing is trimmed or dropped: an empty emoji still leaves its separating space, and " biology
  // " after the emoji gives two spaces in a row. The French name is ignored. Present but empty
  // names are accepted, unlike absent ones.
  const Case cases[] = {
      {{{"en", "Biology"}, {"zh", "生物学"}}, "🧬", "🧬 Biology / 生物学"},
      {{{"en", "Biology"}, {"zh", "生物学"}}, "", " Biology / 生物学"},
      {{{"en", " biology "}, {"zh", "生物学 "}}, "🧬", "🧬  biology  / 生物学 "},
      {{{"en", "Ai Security"}, {"zh", "AI安全"}, {"fr", "Sécurité"}}, "🛡️", "🛡️ Ai Security / AI安全"},
      {{{"en", ""}, {"zh", ""}}, "🧬", "🧬  / "},
  };
  for (const Case& c : cases) EXPECT_EQ(named(c.name, c.emoji).label(), c.label) << c.label;
}

TEST(Label, FailsWithoutEnglishOrChineseName) {
  const kestrova::testing::InEnglish english;  // the message is checked in English
  EXPECT_THROW(named({{"zh", "生物学"}}).label(), std::out_of_range);
  EXPECT_THROW(named({{"en", "Biology"}}).label(), std::out_of_range);
  try {
    // The exception type is already checked above; this repeats the call to read its text, which
    // names the discipline id and the missing language.
    named({{"en", "Biology"}}).label();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "discipline 'biology' has no \"zh\" name");
  }
}

}  // namespace
}  // namespace kestrova::disciplines
