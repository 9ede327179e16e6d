// The research language of a project: the language its runs of the console
// and the command line write their prompt and research memory in, ask the
// model to answer in, and its reports write their headings in.
//
// The choice is kept in <projects>/<id>/language.json beside the project
// file, {"language": "en"} (owner-only, written atomically), so it moves with
// the project's folder to the trash and back. The project file's own "locale"
// member cannot hold it: every project is written with "en" there, chosen or
// not. A choice is mirrored into that member ("en" or "zh") so that the file
// says it too; a project that never chose, or went back to following the
// interface, has no language.json and keeps "en" there.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "i18n/language.h"

namespace kestrova::engine {

// A language.json that does not hold a research language: not JSON, not an
// object, or its "language" member is missing, not a text or names no
// language spoken here. The message names the file.
class ResearchLanguageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// <projects>/<project_id>/language.json. Throws std::invalid_argument for an
// id that is not usable; creates nothing but the projects directory.
std::filesystem::path research_language_path(std::string_view project_id);

// The language a language.json's text names ("en", "zh"; any code, tag or
// locale name parse_language reads). Throws ResearchLanguageError naming
// `file` for anything else. Pure.
i18n::Language parse_research_language(std::string_view text, const std::filesystem::path& file);

// The text language.json holds for the language: {"language": "en"} and a
// newline, indented.
std::string research_language_text(i18n::Language language);

// The project's chosen research language; none when it never chose (no
// language.json). Throws ResearchLanguageError for a file that holds none,
// and file-system failures.
std::optional<i18n::Language> read_research_language(std::string_view project_id);

// Keeps the choice: writes language.json atomically, owner-only, or removes
// it for none (the project follows the interface language again). The caller
// holds the project's lock; the project file is left alone (its "locale"
// member is the caller's to mirror: locale_code). Throws file-system failures.
void write_research_language(std::string_view project_id, std::optional<i18n::Language> language);

// What the project file's "locale" member says of the choice: the language's
// code, or "en", the member's default, for none.
std::string locale_code(std::optional<i18n::Language> language);

}  // namespace kestrova::engine
