// Which language a program starts in, and the choice the language switch
// keeps.
//
// The switch on the pages keeps its choice in <data folder>/language.json,
// {"language": "en"}, a file of its own (owner-only) beside the settings
// file, whose form it leaves alone.
#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>

#include "i18n/language.h"

namespace kestrova::i18n {

// A language given as an option or in KESTROVA_LANG that the program does not
// speak. The message names it and the languages spoken.
class UnknownLanguage : public std::invalid_argument {
 public:
  explicit UnknownLanguage(std::string_view given);
};

// The language the switch last chose; no value when it never chose, or when
// the file cannot be read or names no language spoken here (the switch
// writes it again when next used).
std::optional<Language> saved_language();

// Keeps language as the switch's choice. Throws std::filesystem::filesystem_error
// naming the file when it cannot be written.
void save_language(Language language);

// Where the language comes from when a program starts, first first:
//   option          --lang, when given
//   KESTROVA_LANG   when set and not empty
//   the locale      LANGUAGE, LC_ALL, LC_MESSAGES, LANG (language_from_locale_variables),
//                   only with follow_locale: the command line's, not the pages'
//   the saved choice
//   kDefaultLanguage
// Throws UnknownLanguage when the option or KESTROVA_LANG names another.
Language starting_language(std::optional<std::string_view> option, bool follow_locale);

}  // namespace kestrova::i18n
