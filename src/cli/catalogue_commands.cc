// disciplines, directions, search.
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "disciplines/registry.h"

namespace kestrova::cli {

namespace {

// A language the text lacks gives an empty string, so a table cell stays blank instead of the
// command failing.
std::string in(const disciplines::LocalizedText& text, const std::string& language) {
  auto it = text.find(language);
  return it == text.end() ? "" : it->second;
}

// JSON output carries every language the text has, while the direction tables pick English and
// Chinese through in().
json::Object names(const disciplines::LocalizedText& text) {
  json::Object out;
  for (const auto& [language, name] : text) out.set(language, name);
  return out;
}

}  // namespace

int cmd_disciplines(const Args& args) {
  args.expect_positional(0);
  const auto all = disciplines::registry.list_all();
  if (json_output()) {
    json::Array out;
    // Here "directions" is a count, not a list of directions; the cast settles which integer type
    // the JSON value is built from.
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
    rows.push_back({d.id, d.category, std::to_string(d.research_directions.size()), d.label()});
  print(table({"ID", "CATEGORY", "DIRECTIONS", "NAME"}, rows));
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
  std::vector<Row> rows;
  for (const disciplines::ResearchDirection& r : d.research_directions)
    rows.push_back({r.id, in(r.name, "en"), in(r.name, "zh")});
  print(table({"ID", "NAME", "中文"}, rows));
  return 0;
}

int cmd_search(const Args& args) {
  args.expect_positional(1);
  // Each match pairs a wrapped reference to a discipline, hence the get() calls, with only the id
  // of a direction. Both output forms therefore look the name up again among that discipline's
  // directions.
  const auto matches = disciplines::registry.search_direction(args.positional()[0]);
  if (json_output()) {
    json::Array out;
    for (const auto& [discipline, direction_id] : matches) {
      json::Object name;
      // The scan does not stop at a hit, so if two directions shared an id the last would supply
      // the name. Without a hit, name stays an empty object.
      for (const disciplines::ResearchDirection& r : discipline.get().research_directions)
        if (r.id == direction_id) name = names(r.name);
      out.emplace_back(json::Object{{"discipline", discipline.get().id}, {"direction", direction_id}, {"name", name}});
    }
    print_json(out);
    return 0;
  }
  std::vector<Row> rows;
  for (const auto& [discipline, direction_id] : matches) {
    std::string name;
    // The separator is added whatever in() returns, so a direction with only a Chinese name shows
    // as " / " followed by that name.
    for (const disciplines::ResearchDirection& r : discipline.get().research_directions)
      if (r.id == direction_id) name = in(r.name, "en") + " / " + in(r.name, "zh");
    rows.push_back({discipline.get().id, direction_id, name});
  }
  print(table({"DISCIPLINE", "DIRECTION", "NAME"}, rows));
  return 0;
}

}  // namespace kestrova::cli
