// The research language of a project as the front ends show and change it
// (engine/research_language.h keeps it): the language its console and
// command-line runs speak to the model in and its report is written in.
// A project that never chose one follows the interface language
// (i18n::language()), and so is Chinese by default, as every project was
// before it could choose. The page at "/" speaks to the model as it always
// has, whatever either language is.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/project.h"
#include "i18n/language.h"

namespace kestrova::research {

struct ResearchLanguage {
  i18n::Language language = i18n::kDefaultLanguage;  // the language in force
  bool chosen = false;                               // false: it follows the interface
  friend bool operator==(const ResearchLanguage&, const ResearchLanguage&) = default;
};

// The project's research language in force now: its choice, or the interface
// language. Throws what engine::read_research_language throws.
ResearchLanguage research_language(std::string_view project_id);

// The language of the project's report: its choice, or English, the report's
// own language, for a project that never chose one.
i18n::Language report_language(std::string_view project_id);

// The choice (none: follow the interface) applied to the head of the project
// inside research::change_head, under the project's lock: keeps it beside the
// project file, and mirrors it into head.locale ("en" or "zh"; "en" again for
// none), which change_head then saves. The file beside the project decides:
// a save of the head that fails leaves the choice made, the project file's
// locale member as it was. Throws file-system failures, nothing changed.
void choose_research_language(engine::ProjectState& head, std::optional<i18n::Language> choice);

// The same change made through change_head. Returns the language in force
// afterwards. Throws what change_head throws (engine::ProjectNotFoundError,
// engine::ProjectBusy, ...).
ResearchLanguage set_research_language(std::string_view project_id, std::optional<i18n::Language> choice);

// A word that names no choice of a research language.
class UnknownResearchLanguage : public std::invalid_argument {
 public:
  explicit UnknownResearchLanguage(std::string_view word);
};

// The choice a word names: "en" or "zh" that language, "auto" none (follow
// the interface). Throws UnknownResearchLanguage for anything else.
std::optional<i18n::Language> research_language_choice(std::string_view word);

}  // namespace kestrova::research
