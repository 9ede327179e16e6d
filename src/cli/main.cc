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
#include "platform/env.h"

namespace {

using namespace kestrova::cli;

// One line on standard error; what it quotes from a project, a model or the
// command line cannot drive the terminal.
void report(std::string_view where, std::string message) {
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
      throw UsageError("--fields: '" + std::string(name) + "' is not a member of its JSON output" +
                       did_you_mean(name, known) + "; members: " + list);
    }
    out.emplace_back(name);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

int run_command(const CommandDoc& command, int argc, char** argv) {
  const Args args = Args::parse(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), command);
  if (args.help()) {
    print(command_help(command));
    return 0;
  }
  set_output_mode(OutputMode{args.has("json") || args.has("fields"), chosen_fields(command, args)});
  if (find_option(command, "wait")) use_lock_wait(command.name, args);
  return command_function(command.name)(args);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view name = argc > 1 ? argv[1] : "";
  const CommandDoc* command = nullptr;
  try {
    if (argc < 2) {
      print(overall_help());
      throw UsageError("no command given");
    }
    if (name == "--help" || name == "-h") {
      print(overall_help());
      return 0;
    }
    if (name == "--version") {
      print("kestrova-cli " KESTROVA_VERSION "\n");
      return 0;
    }
    if (std::optional<std::string> home = kestrova::platform::env().variable("KESTROVA_HOME"); home && !home->empty())
      kestrova::files::use_data_dir(*home);
    kestrova::files::keep_data_dir_private();
    if (name == "__complete")
      return complete_values(std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
    command = find_command_doc(name);
    if (!command) {
      const std::vector<std::string_view> names = command_names();
      if (name.starts_with("-"))
        throw UsageError("unknown option '" + std::string(name) + "' (see kestrova-cli --help)");
      throw UsageError("unknown command '" + std::string(name) + "'" + did_you_mean(name, names) +
                       " (see kestrova-cli --help)");
    }
    return run_command(*command, argc, argv);
  } catch (const UsageError& e) {
    report(command ? name : "",
           std::string(e.what()) + (command ? " (see kestrova-cli " + std::string(name) + " --help)" : ""));
    return 2;
  } catch (const std::exception& e) {
    report(name, e.what());
    return 1;
  } catch (...) {
    report(name, "unexpected failure");
    return 1;
  }
}
