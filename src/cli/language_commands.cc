// locale: a project's research language, shown or chosen.
#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "i18n/catalogue.h"
#include "research/project_change.h"
#include "research/research_language.h"

namespace kestrova::cli {

namespace {

// JSON output gives only the language's code, while the text form adds the language's own name.
// Both say whether the project chose it.
void print_language(const std::string& id, const research::ResearchLanguage& in_force) {
  const std::string code(i18n::code(in_force.language));
  if (json_output()) {
    print_json(json::Object{{"project_id", id}, {"language", code}, {"chosen", in_force.chosen}});
    return;
  }
  print(i18n::fill(in_force.chosen ? i18n::tr("Research language: {0} ({1}), chosen")
                                   : i18n::tr("Research language: {0} ({1}), following the interface language"),
                   {i18n::own_name(in_force.language), code}) +
        "\n");
}

}  // namespace

// Turns the exception for an unknown word into a UsageError with the same message.
std::optional<i18n::Language> locale_choice(std::string_view word) {
  try {
    return research::research_language_choice(word);
  } catch (const research::UnknownResearchLanguage& e) {
    throw UsageError(e.what());
  }
}

int cmd_locale(const Args& args) {
  // Called for its error alone: positional()[0] below needs a first word.
  if (args.positional().empty()) args.expect_positional(1);
  if (args.positional().size() > 2) throw unexpected_argument(args.positional()[2]);
  const std::string& id = args.positional()[0];
  if (args.positional().size() == 1) {
    // The project is required first, so the language is looked up only for an id that passed.
    research::require_project(id);
    print_language(id, research::research_language(id));
    return 0;
  }
  // locale_choice runs as an argument, so an unknown word throws before set_research_language is
  // called.
  print_language(id, research::set_research_language(id, locale_choice(args.positional()[1])));
  return 0;
}

}  // namespace kestrova::cli
