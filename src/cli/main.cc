// kestrova-cli: the research engine and the discipline catalogue from the
// command line, over the same files as the window and the browser page.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/lock_wait.h"
#include "cli/output.h"
#include "cli/suggest.h"
#include "cli/table.h"
#include "common/files.h"
#include "common/version.h"
#include "i18n/catalogue.h"
#include "i18n/choice.h"
#include "platform/env.h"

namespace {

using namespace kestrova::cli;
namespace i18n = kestrova::i18n;

// One line on standard error; what it quotes from a project, a model or the
// command line cannot drive the terminal.
void report(std::string_view where, std::string message) {
  // Runs before the escaping, because terminal_text either keeps a line break or spells it out,
  // depending on keep_lines; as blanks, a message of several lines still reads as one report line.
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  std::string line = "kestrova-cli";
  if (!where.empty()) line += " " + std::string(where);
  line += ": " + terminal_text(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (const CommandDoc& c : command_docs()) out.push_back(c.name);
  return out;
}

// --fields a,b: each name must be a member of what the command prints.
std::vector<std::string> chosen_fields(const CommandDoc& command, const Args& args) {
  std::vector<std::string> out;
  const std::optional<std::string> given = args.value("fields");
  if (!given) return out;
  const std::string action = args.positional().empty() ? std::string() : args.positional()[0];
  const JsonDoc* doc = find_json_doc(command, action);
  std::vector<std::string_view> known;
  if (doc)
    for (std::string_view rest = doc->fields; !rest.empty();) {
      const std::size_t blank = rest.find(' ');
      known.push_back(rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
  std::string_view rest = *given;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::string list;
      for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      throw UsageError(i18n::fill(i18n::tr("--fields: '{0}' is not a member of its JSON output{1}; members: {2}"),
                                  {name, did_you_mean(name, known), list}));
    }
    out.emplace_back(name);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// The options every command takes that main reads before the command does:
// --lang, the language of whatever is said next, and --utc.
struct Globals {
  std::optional<std::string> lang;
  bool lang_missing = false;  // --lang ended the command line
  bool utc = false;
};

// Takes --lang LANG, --lang=LANG and --utc off the front of the command line
// (given before the command's name).
Globals leading_globals(std::vector<char*>& words) {
  Globals out;
  while (words.size() > 1) {
    const std::string_view word = words[1];
    if (word == "--utc") {
      out.utc = true;
      words.erase(words.begin() + 1);
    } else if (word.starts_with("--lang=")) {
      out.lang = std::string(word.substr(7));
      words.erase(words.begin() + 1);
    } else if (word == "--lang") {
      if (words.size() < 3) {
        out.lang_missing = true;
        words.erase(words.begin() + 1);
      } else {
        out.lang = words[2];
        words.erase(words.begin() + 1, words.begin() + 3);
      }
    } else {
      break;
    }
  }
  return out;
}

// The last --lang among the command's own words, before "--": what the
// command's parse will find, so that even its refusals are said in it.
void later_lang(const std::vector<char*>& words, Globals& globals) {
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--") break;
    if (word.starts_with("--lang=")) {
      globals.lang = std::string(word.substr(7));
    } else if (word == "--lang") {
      if (i + 1 == words.size()) {
        globals.lang_missing = true;
      } else {
        globals.lang = words[++i];
      }
    }
  }
}

// The language when the one asked for is not spoken: whatever would have been
// chosen without it.
i18n::Language fallback_language() {
  try {
    return i18n::starting_language(std::nullopt, true);
  } catch (const i18n::UnknownLanguage&) {
    return i18n::language_from_locale_variables().value_or(i18n::saved_language().value_or(i18n::kDefaultLanguage));
  }
}

// Sets the interface language from --lang, KESTROVA_LANG, the locale and the
// pages' choice; throws UnknownLanguage, in the language otherwise chosen,
// for one not spoken.
void choose_language(const std::optional<std::string>& lang) {
  try {
    i18n::set_language(i18n::starting_language(lang, true));
  } catch (const i18n::UnknownLanguage&) {
    i18n::set_language(fallback_language());
    throw i18n::UnknownLanguage(lang ? *lang : kestrova::platform::env().variable("KESTROVA_LANG").value_or(""));
  }
}

bool leading_utc = false;

int run_command(const CommandDoc& command, std::span<char* const> words) {
  const Args args = Args::parse(words, command);
  if (const std::optional<std::string> lang = args.value("lang")) choose_language(lang);
  if (args.help()) {
    print(command_help(command));
    return 0;
  }
  set_output_mode(
      OutputMode{args.has("json") || args.has("fields"), chosen_fields(command, args), leading_utc || args.has("utc")});
  if (find_option(command, "wait")) use_lock_wait(command.name, args);
  return command_function(command.name)(args);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> words(argv, argv + argc);
  const CommandDoc* command = nullptr;
  std::string name;
  try {
    // The data folder first: the pages' choice of language is kept there.
    if (std::optional<std::string> home = kestrova::platform::env().variable("KESTROVA_HOME"); home && !home->empty())
      kestrova::files::use_data_dir(*home);
    // Then the language, before anything is said.
    Globals globals = leading_globals(words);
    later_lang(words, globals);
    leading_utc = globals.utc;
    choose_language(globals.lang);
    if (globals.lang_missing) throw UsageError(i18n::fill(i18n::tr("option '--{0}' needs a value"), {"lang"}));
    name = words.size() > 1 ? words[1] : "";
    if (words.size() < 2) {
      print(overall_help());
      throw UsageError(i18n::tr("no command given"));
    }
    if (name == "--help" || name == "-h") {
      print(overall_help());
      return 0;
    }
    if (name == "--version") {
      print("kestrova-cli " KESTROVA_VERSION "\n");
      return 0;
    }
    kestrova::files::keep_data_dir_private();
    if (name == "__complete") return complete_values(std::span<char* const>(words.data() + 2, words.size() - 2));
    command = find_command_doc(name);
    if (!command) {
      const std::vector<std::string_view> names = command_names();
      if (name.starts_with("-"))
        throw UsageError(i18n::fill(i18n::tr("unknown option '{0}' (see kestrova-cli --help)"), {name}));
      throw UsageError(i18n::fill(i18n::tr("unknown command '{0}'{1} (see kestrova-cli --help)"),
                                  {name, did_you_mean(name, names)}));
    }
    return run_command(*command, std::span<char* const>(words.data() + 1, words.size() - 1));
  } catch (const UsageError& e) {
    report(command ? name : "",
           command ? i18n::fill(i18n::tr("{0} (see kestrova-cli {1} --help)"), {e.what(), name}) : e.what());
    return 2;
  } catch (const i18n::UnknownLanguage& e) {
    report(command ? name : "", e.what());
    return 2;
  } catch (const std::exception& e) {
    report(name, e.what());
    return 1;
  } catch (...) {
    report(name, i18n::tr("unexpected failure"));
    return 1;
  }
}
