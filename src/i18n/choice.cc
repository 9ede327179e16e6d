/*
 * Settles the language a program starts in and keeps the switch's choice on disk.
 * starting_language tries its sources in turn and stops at the first that answers. A language
 * named outright goes through named, which throws if it is not spoken, whereas the locale and the
 * saved file merely give way to the next source. saved_language and save_language must agree on
 * choice_path and the "language" member.
 */
#include "i18n/choice.h"

#include <filesystem>
#include <string>

#include "common/files.h"
#include "common/json.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "i18n/catalogue.h"

namespace kestrova::i18n {

namespace {

std::filesystem::path choice_path() { return files::data_dir() / "language.json"; }

// tr words this in the interface language set at that moment, which is kDefaultLanguage until
// set_language has been called.
std::string unknown_message(std::string_view given) {
  return fill(tr(
                  // TRANSLATORS: written in English; 中文 names the language in its own words.
                  "unknown language \"{0}\": choose en (English) or zh (中文)"),
              {given});
}

Language named(std::string_view given) {
  std::optional<Language> language = parse_language(given);
  if (!language) throw UnknownLanguage(given);
  return *language;
}

}  // namespace

UnknownLanguage::UnknownLanguage(std::string_view given) : std::invalid_argument(unknown_message(given)) {}

std::optional<Language> saved_language() {
  try {
    std::error_code ec;
    const std::filesystem::path path = choice_path();
    if (!platform::env().exists(path, true, ec)) return std::nullopt;
    const json::Value value = json::parse(files::read_file(path));
    const json::Value* member = value.is_object() ? value.as_object().find("language") : nullptr;
    if (!member || !member->is_string()) return std::nullopt;
    return parse_language(member->as_string());
  } catch (const std::exception&) {
    // A damaged or unreadable file counts as no choice, so it cannot keep the program from
    // starting.
    return std::nullopt;
  }
}

void save_language(Language language) {
  const json::Value object(json::Object{{"language", json::Value(std::string(code(language)))}});
  const std::filesystem::path path = choice_path();
  platform::env().create_directories(path.parent_path());
  files::write_file_atomic(path, json::dump(object, json::Style::Indented) + "\n",
                           std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

Language starting_language(std::optional<std::string_view> option, bool follow_locale) {
  // An option given as an empty text still counts as given and throws, unlike an empty
  // KESTROVA_LANG, which is skipped.
  if (option) return named(*option);
  if (std::optional<std::string> chosen = platform::env().variable("KESTROVA_LANG"); chosen && !chosen->empty())
    return named(*chosen);
  if (follow_locale) {
    // A locale such as fr_FR.UTF-8 yields no value here, and the saved choice decides.
    if (std::optional<Language> from_locale = language_from_locale_variables()) return *from_locale;
  }
  return saved_language().value_or(kDefaultLanguage);
}

}  // namespace kestrova::i18n
