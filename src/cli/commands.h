// The subcommands of kestrova-cli. Each takes its own argv (argv[0] names the
// subcommand), writes its result to standard output and returns the exit
// status; failures are exceptions (UsageError for exit status 2, anything
// else for 1), reported by main.
#pragma once

#include <span>
#include <string_view>

namespace kestrova::cli {

using Argv = std::span<char* const>;

struct Command {
  std::string_view name;
  std::string_view usage;    // "show ID [--json]"
  std::string_view summary;  // one line
  int (*run)(Argv argv);
};

// Every subcommand, in the order the overall help lists them.
std::span<const Command> commands();

// The command of that name, or nullptr.
const Command* find_command(std::string_view name);

// Project store: projects, show, create, export.
int cmd_projects(Argv argv);
int cmd_show(Argv argv);
int cmd_create(Argv argv);
int cmd_export(Argv argv);
// Workflow: task, advance, micro-loop.
int cmd_task(Argv argv);
int cmd_advance(Argv argv);
int cmd_micro_loop(Argv argv);
// Research Loop: loop (start, status, converge, redirect), results, run.
int cmd_loop(Argv argv);
int cmd_results(Argv argv);
int cmd_run(Argv argv);
// Receipts of model calls: calls, verify.
int cmd_calls(Argv argv);
int cmd_verify(Argv argv);
// Discipline catalogue: disciplines, directions, search.
int cmd_disciplines(Argv argv);
int cmd_directions(Argv argv);
int cmd_search(Argv argv);

}  // namespace kestrova::cli
