// disciplines, directions, search.
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "disciplines/registry.h"
#include "i18n/catalogue.h"

namespace kestrova::cli {

namespace {

// A language without a text gives an empty string, so a missing translation leaves a blank table
// cell and does not stop the command.
std::string in(const disciplines::LocalizedText& text, const std::string& language) {
  auto it = text.find(language);
  return it == text.end() ? "" : it->second;
}

// The interface language's code, and the other's.
std::string own_code() { return std::string(i18n::code(i18n::language())); }
// Counts on there being two languages: whatever is not English has English as its other.
std::string other_code() { return i18n::language() == i18n::Language::En ? "zh" : "en"; }

// Keeps the texts of all languages under their codes, so JSON output does not depend on the
// interface language.
json::Object names(const disciplines::LocalizedText& text) {
  json::Object out;
  for (const auto& [language, name] : text) out.set(language, name);
  return out;
}

}  // namespace

// JSON carries the name in every language it has, the table just the one in the interface
// language. Both give the number of directions; their ids come from cmd_directions.
int cmd_disciplines(const Args& args) {
  args.expect_positional(0);
  const auto all = disciplines::registry.list_all();
  if (json_output()) {
    json::Array out;
    for (const disciplines::DisciplineConfig& d : all)
      out.emplace_back(json::Object{{"id", d.id},
                                    {"category", d.category},
                                    {"name", names(d.name)},
                                    {"emoji", d.emoji},
                                    {"label", d.label()},
                                    {"directions", static_cast<long long>(d.research_directions.size())}});
    print_json(out);
    return 0;
  }
  std::vector<Row> rows;
  rows.reserve(all.size());
  for (const disciplines::DisciplineConfig& d : all)
    rows.push_back(
        {d.id, d.category, std::to_string(d.research_directions.size()), d.emoji + " " + in(d.name, own_code())});
  print(table({i18n::trc("column", "ID"), i18n::trc("column", "CATEGORY"), i18n::trc("column", "DIRECTIONS"),
               i18n::trc("column", "NAME")},
              rows));
  return 0;
}

int cmd_directions(const Args& args) {
  args.expect_positional(1);
  const disciplines::DisciplineConfig& d = disciplines::registry.get(args.positional()[0]);
  if (json_output()) {
    json::Array out;
    for (const disciplines::ResearchDirection& r : d.research_directions)
      out.emplace_back(json::Object{{"id", r.id}, {"name", names(r.name)}});
    print_json(out);
    return 0;
  }
  // The name in the interface language, then in the other, headed by that
  // language's own name.
  std::vector<Row> rows;
  for (const disciplines::ResearchDirection& r : d.research_directions)
    rows.push_back({r.id, in(r.name, own_code()), in(r.name, other_code())});
  // Makes the same choice as other_code(), which fills the column under this heading. The two must
  // change together, or the heading would name a different language from the cells below it.
  const i18n::Language other = i18n::language() == i18n::Language::En ? i18n::Language::Zh : i18n::Language::En;
  print(table({i18n::trc("column", "ID"), i18n::trc("column", "NAME"), std::string(i18n::own_name(other))}, rows));
  return 0;
}

// A match holds a discipline and the id of a direction, but no name, so both output paths look the
// name up among that discipline's directions.
int cmd_search(const Args& args) {
  args.expect_positional(1);
  const auto matches = disciplines::registry.search_direction(args.positional()[0]);
  if (json_output()) {
    json::Array out;
    for (const auto& [discipline, direction_id] : matches) {
      // Stays an empty object when no direction has the matched id. The scan does not stop at a
      // hit, so if an id occurred twice the last one's names would be kept.
      json::Object name;
      for (const disciplines::ResearchDirection& r : discipline.get().research_directions)
        if (r.id == direction_id) name = names(r.name);
      out.emplace_back(json::Object{{"discipline", discipline.get().id}, {"direction", direction_id}, {"name", name}});
    }
    print_json(out);
    return 0;
  }
  std::vector<Row> rows;
  for (const auto& [discipline, direction_id] : matches) {
    // Both languages share one cell here, own language first. The slash is written even if one of
    // the names is missing; without a matching id the cell is empty.
    std::string name;
    for (const disciplines::ResearchDirection& r : discipline.get().research_directions)
      if (r.id == direction_id) name = in(r.name, own_code()) + " / " + in(r.name, other_code());
    rows.push_back({discipline.get().id, direction_id, name});
  }
  print(
      table({i18n::trc("column", "DISCIPLINE"), i18n::trc("column", "DIRECTION"), i18n::trc("column", "NAME")}, rows));
  return 0;
}

}  // namespace kestrova::cli
