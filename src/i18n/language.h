// The languages the program speaks, and which one it speaks now.
//
// Chinese is the program's own language: every text is written in the code
// as the program shows it by default, and the message catalogue
// (i18n/catalogue.h) gives the English. The interface language is one for
// the whole process: the pages and the command line read it whenever they
// put a text together, so a change shows on the next page built or the next
// line printed.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrova::i18n {

enum class Language { Zh, En };

inline constexpr std::array<Language, 2> kLanguages{Language::Zh, Language::En};

// The language when nobody has chosen one.
inline constexpr Language kDefaultLanguage = Language::Zh;

// "zh", "en": the code the options, the environment and the files use.
std::string_view code(Language language);

// The BCP 47 tag of <html lang> and of lang attributes: "zh-CN", "en".
std::string_view tag(Language language);

// The language's own name, as a switch offers it: "中文", "English".
std::string_view own_name(Language language);

// The language a code, a tag or a locale name names: "en", "en_GB.UTF-8",
// "en-US", "zh", "zh_CN", "zh-Hans-CN", "zh_TW.UTF-8" (case ignored). No value
// for anything else, "C" and "POSIX" included.
std::optional<Language> parse_language(std::string_view text);

// The language the locale variables ask for, in the order gettext reads them:
// LANGUAGE (a colon-separated list, its first language spoken here wins),
// then the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
// No value when they name none spoken here (unset, "C", "POSIX", another
// language). LANGUAGE counts only while the locale named by the others is
// not "C" or "POSIX", as gettext has it.
std::optional<Language> language_from_locale_variables();

// The interface language of the process (kDefaultLanguage until set).
// Thread-safe.
Language language();
void set_language(Language language);

}  // namespace kestrova::i18n
