/*
 * Turns a subcommand's name into the function that runs it by comparing the whole name with the
 * rows of one fixed table, and gives nullptr for a name without a row, so a caller must test the
 * result before calling it.
 */
#include "cli/commands.h"

#include <array>
#include <utility>

namespace kestrova::cli {

namespace {

// A new command needs a row here besides its declaration in commands.h.
constexpr std::pair<std::string_view, CommandFunction> kFunctions[] = {
    {"projects", cmd_projects},
    {"show", cmd_show},
    {"create", cmd_create},
    {"task", cmd_task},
    {"advance", cmd_advance},
    {"micro-loop", cmd_micro_loop},
    {"loop", cmd_loop},
    {"run", cmd_run},
    {"compare", cmd_compare},
    {"choose", cmd_choose},
    {"rate", cmd_rate},
    {"scorecard", cmd_scorecard},
    {"calls", cmd_calls},
    {"verify", cmd_verify},
    {"results", cmd_results},
    {"measure", cmd_measure},
    {"export", cmd_export},
    {"locale", cmd_locale},
    {"disciplines", cmd_disciplines},
    {"directions", cmd_directions},
    {"search", cmd_search},
    {"config", cmd_config},
    {"profile", cmd_profile},
    {"help", cmd_help},
    {"version", cmd_version},
};

}  // namespace

CommandFunction command_function(std::string_view name) {
  for (const auto& [n, f] : kFunctions)
    if (n == name) return f;
  return nullptr;
}

}  // namespace kestrova::cli
