// Help texts of kestrova-cli.
#pragma once

#include <string>
#include <string_view>

#include "cli/args.h"

namespace kestrova::cli {

// "usage: kestrova-cli <usage>", a blank line and the summary.
std::string command_help(std::string_view name);

// Every command's usage line.
std::string overall_help();

// Prints the command's help when --help was given; returns whether it did.
bool print_help_if_asked(const Args& args, std::string_view name);

}  // namespace kestrova::cli
