// help, version, and the values the shell completions offer.
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/suggest.h"
#include "cli/table.h"
#include "common/version.h"
#include "disciplines/registry.h"
#include "engine/project_overview.h"
#include "engine/task_catalogue.h"
#include "i18n/catalogue.h"
#include "model/profiles.h"

namespace kestrova::cli {

namespace {

// The summary is for people, in the interface language; the rest is the same in every language.
json::Object command_json(const CommandDoc& c) {
  // summary is looked up in the message catalogue here, while name and usage go out untouched;
  // usage keeps its line breaks for commands with several forms.
  return json::Object{{"name", c.name}, {"usage", c.usage}, {"summary", i18n::tr(i18n::language(), c.summary)}};
}

}  // namespace

int cmd_help(const Args& args) {
  // One command name at most, so "help loop start" is refused for the word "start" before anything
  // is printed.
  if (args.positional().size() > 1) throw unexpected_argument(args.positional()[1]);
  if (args.positional().empty()) {
    if (json_output()) {
      json::Array out;
      for (const CommandDoc& c : command_docs()) out.emplace_back(command_json(c));
      print_json(out);
      return 0;
    }
    print(overall_help());
    return 0;
  }
  const std::string& name = args.positional()[0];
  const CommandDoc* c = find_command_doc(name);
  if (!c) {
    // Every known name is gathered only once the lookup has failed, as the candidates for the
    // suggestion.
    std::vector<std::string_view> names;
    for (const CommandDoc& d : command_docs()) names.push_back(d.name);
    // {1} follows {0} without a space because the hint brings its own or is empty: "help rn" ends
    // in "unknown command 'rn' (did you mean 'run'?)".
    throw UsageError(i18n::fill(i18n::tr("unknown command '{0}'{1}"), {name, did_you_mean(name, names)}));
  }
  if (json_output()) {
    // Still an array, with one element, so that a script reads the same shape with and without a
    // command name.
    print_json(json::Array{command_json(*c)});
    return 0;
  }
  print(command_help(*c));
  return 0;
}

int cmd_version(const Args& args) {
  args.expect_positional(0);
  if (json_output()) {
    print_json(json::Object{{"program", "kestrova-cli"}, {"version", KESTROVA_VERSION}});
    return 0;
  }
  // The literals are joined at compile time, so KESTROVA_VERSION has to be a macro that expands to
  // a string literal.
  print("kestrova-cli " KESTROVA_VERSION "\n");
  return 0;
}

// Prints one value per line for the kind named in argv[0]; an unknown or absent kind prints
// nothing and still returns 0. For "directions" argv[1] may name a discipline, and without it the
// directions of all disciplines are given.
int complete_values(std::span<char* const> argv) {
  const std::string_view kind = argv.empty() ? "" : argv[0];
  // Declared outside the try block, so that what was gathered before an exception is still
  // printed.
  std::string out;
  try {
    if (kind == "projects") {
      std::vector<engine::UnreadableProject> unreadable;
      // The order scan_overviews() returns is ignored: ids come out as the files are read, and
      // files passed over are not reported.
      engine::scan_overviews([&](const engine::OverviewView& p) { out += std::string(p.project_id) + "\n"; },
                             unreadable);
    } else if (kind == "tasks") {
      for (const engine::TaskDef& t : engine::ALL_TASKS) out += std::string(t.id) + "\n";
    } else if (kind == "statuses") {
      for (std::string_view s : kKnownStatuses) out += std::string(s) + "\n";
    } else if (kind == "disciplines") {
      for (const disciplines::DisciplineConfig& d : disciplines::registry.list_all()) out += d.id + "\n";
    } else if (kind == "directions") {
      for (const disciplines::DisciplineConfig& d : disciplines::registry.list_all())
        if (argv.size() < 2 || d.id == argv[1])
          for (const disciplines::ResearchDirection& r : d.research_directions) out += r.id + "\n";
    } else if (kind == "profiles") {
      for (const model::Profile& p : model::load_profiles().items) out += p.name + "\n";
    } else if (kind == "commands") {
      for (const CommandDoc& c : command_docs()) out += std::string(c.name) + "\n";
    }
  } catch (const std::exception&) {
    // A completion offers what it can; a shell has no place for an error.
  }
  print(out);
  return 0;
}

}  // namespace kestrova::cli
