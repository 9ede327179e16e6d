/*
 * Checks how a language is recognised, first from a single text by parse_language and then from
 * the locale variables by language_from_locale_variables. In both, nullopt means that no supported
 * language was named, which leaves the fallback to the caller. The second test swaps in a table of
 * variables for each case, so the locale of the machine has no influence.
 */
#include "i18n/language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "i18n/variables_env.h"

namespace kestrova::i18n {
namespace {

TEST(LanguageTest, CodesTagsAndLocaleNamesNameTheirLanguage) {
  struct Case {
    const char* text;
    std::optional<Language> language;
  };
  // Capitals do not matter, and region, script, encoding and modifier are passed over. The
  // language part must match as a whole, so "english" is not taken for "en".
  const Case cases[] = {
      {"en", Language::En},         {"EN", Language::En}, {"en_GB.UTF-8", Language::En}, {"en-US", Language::En},
      {"en_US@euro", Language::En}, {"zh", Language::Zh}, {"zh_CN.UTF-8", Language::Zh}, {"zh-Hans-CN", Language::Zh},
      {"zh_TW", Language::Zh},      {"C", std::nullopt},  {"POSIX", std::nullopt},       {"C.UTF-8", std::nullopt},
      {"fr_FR", std::nullopt},      {"", std::nullopt},   {"english", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_language(c.text), c.language) << c.text;
  // What code and tag write must be readable again, for every supported language.
  for (Language l : kLanguages) EXPECT_EQ(parse_language(code(l)), l);
  for (Language l : kLanguages) EXPECT_EQ(parse_language(tag(l)), l);
}

// As gettext reads them: LANGUAGE first, but only under a locale that is not
// C; then LC_ALL, LC_MESSAGES, LANG, the first that is set.
TEST(LanguageTest, LocaleVariablesAreReadInGettextsOrder) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<Language> language;
  };
  // An empty LC_ALL counts as unset and LANG decides. LANGUAGE is a list: in "fr:de:zh_CN:en" the
  // first supported entry is zh_CN, so the answer is Chinese. When the list holds none, as with
  // "fr" alone, the locale itself is used.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "en_US.UTF-8"}}, Language::En},
      {{{"LANG", "zh_CN.UTF-8"}}, Language::Zh},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "fr_FR.UTF-8"}}, std::nullopt},
      {{{"LANG", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, Language::En},
      {{{"LC_MESSAGES", "en_GB.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}}, Language::Zh},
      {{{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, Language::En},
      {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en"}}, Language::En},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:de:zh_CN:en"}}, Language::Zh},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr"}}, Language::En},
      {{{"LANGUAGE", "en"}}, std::nullopt},  // LANGUAGE is ignored under C
      {{{"LANG", "C"}, {"LANGUAGE", "en"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::VariablesEnv env(c.variables);
    // The cases have no names, so the variables are strung together to identify a failing one.
    std::string shown;
    for (const auto& [k, v] : c.variables) shown += k + "=" + v + " ";
    EXPECT_EQ(language_from_locale_variables(), c.language) << shown;
  }
}

}  // namespace
}  // namespace kestrova::i18n
