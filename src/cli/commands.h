// The subcommands of kestrova-cli. main parses each command line against the
// command table (cli/table.h) and hands the parsed arguments to the
// command's function, which writes its result to standard output and returns
// the exit status; failures are exceptions (UsageError for exit status 2,
// anything else for 1), reported by main.
#pragma once

#include <optional>
#include <string_view>

#include "cli/args.h"
#include "i18n/language.h"

namespace kestrova::cli {

using CommandFunction = int (*)(const Args& args);

// The function of the table's command of that name, or nullptr.
CommandFunction command_function(std::string_view name);

// Project store: projects, show, create, export.
int cmd_projects(const Args& args);
int cmd_show(const Args& args);
int cmd_create(const Args& args);
int cmd_export(const Args& args);
// A project's research language: locale.
int cmd_locale(const Args& args);
// The research language a word names ("en", "zh"; "auto": none); UsageError
// for any other.
std::optional<i18n::Language> locale_choice(std::string_view word);
// Workflow: task, advance, micro-loop.
int cmd_task(const Args& args);
int cmd_advance(const Args& args);
int cmd_micro_loop(const Args& args);
// Research Loop: loop (start, config, status, converge, redirect, mark), results, run.
int cmd_loop(const Args& args);
int cmd_results(const Args& args);
int cmd_measure(const Args& args);
int cmd_run(const Args& args);
// Several models asked at once, and each judged: compare, choose, rate, scorecard.
int cmd_compare(const Args& args);
int cmd_choose(const Args& args);
int cmd_rate(const Args& args);
int cmd_scorecard(const Args& args);
// Receipts of model calls: calls, verify.
int cmd_calls(const Args& args);
int cmd_verify(const Args& args);
// Discipline catalogue: disciplines, directions, search.
int cmd_disciplines(const Args& args);
int cmd_directions(const Args& args);
int cmd_search(const Args& args);
// Connection: config (show, set), profile (list, use, show).
int cmd_config(const Args& args);
int cmd_profile(const Args& args);
// The program: help, version.
int cmd_help(const Args& args);
int cmd_version(const Args& args);

// The candidates the shell completions offer for `kind` ("projects",
// "tasks", "statuses", "disciplines", "directions" [DISCIPLINE], "profiles",
// "commands"), one per line; nothing for what cannot be read.
int complete_values(std::span<char* const> argv);

}  // namespace kestrova::cli
