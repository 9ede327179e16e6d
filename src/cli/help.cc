#include "cli/help.h"

#include "cli/commands.h"
#include "cli/output.h"

namespace kestrova::cli {

std::string command_help(std::string_view name) {
  const Command* c = find_command(name);
  if (!c) return "";
  return "usage: kestrova-cli " + std::string(c->usage) + "\n\n" + std::string(c->summary) + "\n";
}

std::string overall_help() {
  std::string out = "usage: kestrova-cli COMMAND [ARGS]   (kestrova-cli COMMAND --help for one command)\n\n";
  for (const Command& c : commands()) out += "  kestrova-cli " + std::string(c.usage) + "\n";
  out += "\nOptions: --json prints one JSON document; --help; --version.\n";
  out += "Exit status: 0 success, 1 the operation failed, 2 wrong usage, 3 a run got no structured answer\n";
  out += "(the model answered in prose; nothing was recorded, the call's receipt keeps the answer).\n";
  return out;
}

bool print_help_if_asked(const Args& args, std::string_view name) {
  if (!args.help()) return false;
  print(command_help(name));
  return true;
}

}  // namespace kestrova::cli
