/*
 * Checks how the interface language is found at start. save_language keeps a choice in
 * language.json under the data folder and saved_language reads it back; starting_language weighs
 * that choice against an option, the KESTROVA_LANG variable and the locale, and falls back to
 * Chinese. The tests run in a temporary home, and those that depend on variables install a
 * VariablesEnv before the call.
 */
#include "i18n/choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "i18n/variables_env.h"
#include "support/temp_home.h"

namespace kestrova::i18n {
namespace {

namespace fs = std::filesystem;
using testing::TempHomeTest;

class ChoiceTest : public TempHomeTest {};

TEST_F(ChoiceTest, TheSwitchsChoiceIsKeptInAFileOfItsOwn) {
  EXPECT_EQ(saved_language(), std::nullopt);
  save_language(Language::En);
  EXPECT_EQ(saved_language(), Language::En);
  const fs::path file = home_.data_dir() / "language.json";
  EXPECT_EQ(testing::read_text(file), "{\n  \"language\": \"en\"\n}\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  save_language(Language::Zh);
  EXPECT_EQ(saved_language(), Language::Zh);
  // The choice must not end up in the desktop configuration as well.
  EXPECT_FALSE(fs::exists(home_.data_dir() / "desktop-config.json"));
}

// A damaged file here is no error: it reads just like a missing one, so it cannot keep a program
// from starting.
TEST_F(ChoiceTest, AFileThatNamesNoLanguageIsNoChoice) {
  for (const char* text : {"", "{", "[]", "{\"language\": 3}", "{\"language\": \"fr\"}", "{\"lang\": \"en\"}"}) {
    testing::write_text(home_.data_dir() / "language.json", text);
    EXPECT_EQ(saved_language(), std::nullopt) << text;
  }
}

TEST_F(ChoiceTest, TheOptionThenTheVariableThenTheLocaleThenTheChoice) {
  save_language(Language::En);
  struct Case {
    std::optional<std::string_view> option;
    std::map<std::string, std::string> variables;
    // When false, LANG and its kin are left out of the decision.
    bool follow_locale;
    Language language;
  };
  // VariablesEnv hides the real environment, so each table repeats HOME to keep lookups inside the
  // temporary home.
  const std::string home = home_.path().string();
  // An empty KESTROVA_LANG counts as unset, so in the fourth case LANG decides for Chinese. In the
  // last case fr_FR names no language known here, and the saved English is used.
  const Case cases[] = {
      {std::nullopt, {{"HOME", home}}, true, Language::En},  // the saved choice
      {"zh", {{"HOME", home}, {"KESTROVA_LANG", "en"}}, true, Language::Zh},
      {std::nullopt, {{"HOME", home}, {"KESTROVA_LANG", "zh"}, {"LANG", "en_US.UTF-8"}}, true, Language::Zh},
      {std::nullopt, {{"HOME", home}, {"KESTROVA_LANG", ""}, {"LANG", "zh_CN.UTF-8"}}, true, Language::Zh},
      {std::nullopt, {{"HOME", home}, {"LANG", "zh_CN.UTF-8"}}, false, Language::En},  // pages ignore the locale
      {std::nullopt, {{"HOME", home}, {"LANG", "fr_FR.UTF-8"}}, true, Language::En},
  };
  for (const Case& c : cases) {
    testing::VariablesEnv env(c.variables);
    EXPECT_EQ(starting_language(c.option, c.follow_locale), c.language);
  }
}

TEST_F(ChoiceTest, NoChoiceAnywhereIsChinese) {
  // C.UTF-8 names no language and nothing has been saved, so only the built-in default is left.
  testing::VariablesEnv env({{"HOME", home_.path().string()}, {"LANG", "C.UTF-8"}});
  EXPECT_EQ(starting_language(std::nullopt, true), Language::Zh);
}

TEST_F(ChoiceTest, ALanguageNotSpokenHereIsRefusedByName) {
  // "C" is merely no answer when it comes from the locale, but as an explicit option it is
  // refused, and the message must repeat what was given.
  for (const char* given : {"fr", "english", "C"}) {
    try {
      starting_language(std::string_view(given), true);
      ADD_FAILURE() << given;
    } catch (const UnknownLanguage& e) {
      EXPECT_NE(std::string(e.what()).find(given), std::string::npos) << e.what();
    }
  }
  // The program's own variable is as strict as the option, even where the locale is not followed.
  testing::VariablesEnv env({{"HOME", home_.path().string()}, {"KESTROVA_LANG", "de"}});
  EXPECT_THROW(starting_language(std::nullopt, false), UnknownLanguage);
}

}  // namespace
}  // namespace kestrova::i18n
