// kestrova-cli: the research engine and the discipline catalogue from the
// command line, over the same files as the window and the browser page.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/output.h"
#include "common/version.h"

namespace {

// One line on standard error; what it quotes from a project, a model or the
// command line cannot drive the terminal.
void report(std::string_view where, std::string message) {
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  std::string line = "kestrova-cli";
  if (!where.empty()) line += " " + std::string(where);
  line += ": " + kestrova::cli::terminal_text(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrova::cli;
  const std::string_view name = argc > 1 ? argv[1] : "";
  try {
    if (argc < 2) throw UsageError("no command given (see kestrova-cli --help)");
    if (name == "--help" || name == "-h" || name == "help") {
      print(overall_help());
      return 0;
    }
    if (name == "--version") {
      print("kestrova-cli " KESTROVA_VERSION "\n");
      return 0;
    }
    const Command* command = find_command(name);
    if (!command) throw UsageError("unknown command '" + std::string(name) + "' (see kestrova-cli --help)");
    return command->run(Argv(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const UsageError& e) {
    const bool known = find_command(name) != nullptr;
    report(known ? name : "",
           std::string(e.what()) + (known ? " (see kestrova-cli " + std::string(name) + " --help)" : ""));
    return 2;
  } catch (const std::exception& e) {
    report(name, e.what());
    return 1;
  } catch (...) {
    report(name, "unexpected failure");
    return 1;
  }
}
