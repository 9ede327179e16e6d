/*
 * Resolves which language a project's research runs in and stores a changed choice. The stored
 * choice is looked up by project id; where there is none, the two readers fall back differently,
 * to the interface language for runs and to English for the report. A change runs inside
 * change_head.
 */
#include "research/research_language.h"

#include "engine/research_language.h"
#include "i18n/catalogue.h"
#include "research/project_change.h"

namespace kestrova::research {

ResearchLanguage research_language(std::string_view project_id) {
  if (const std::optional<i18n::Language> chosen = engine::read_research_language(project_id))
    return ResearchLanguage{*chosen, true};
  return ResearchLanguage{i18n::language(), false};
}

i18n::Language report_language(std::string_view project_id) {
  return engine::read_research_language(project_id).value_or(i18n::Language::En);
}

void choose_research_language(engine::ProjectState& head, std::optional<i18n::Language> choice) {
  engine::write_research_language(head.project_id, choice);
  head.locale = engine::locale_code(choice);
}

ResearchLanguage set_research_language(std::string_view project_id, std::optional<i18n::Language> choice) {
  change_head(project_id, [&](engine::ProjectState& head) {
    choose_research_language(head, choice);
    return true;
  });
  // Worked out from the argument, not read back, so none gives the interface language at this
  // moment.
  return choice ? ResearchLanguage{*choice, true} : ResearchLanguage{i18n::language(), false};
}

UnknownResearchLanguage::UnknownResearchLanguage(std::string_view word)
    : std::invalid_argument(i18n::fill(i18n::tr("unknown research language \"{0}\": choose en, zh or auto"), {word})) {}

std::optional<i18n::Language> research_language_choice(std::string_view word) {
  if (word == "auto") return std::nullopt;
  // The match is exact and case-sensitive: "en" is found, "EN" or an empty word reaches the throw.
  for (const i18n::Language language : i18n::kLanguages)
    if (word == i18n::code(language)) return language;
  throw UnknownResearchLanguage(word);
}

}  // namespace kestrova::research
