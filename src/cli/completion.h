// The shell completions of kestrova-cli, made from the command table at build
// time (kestrova-cli-docs). They complete commands, options, and the values
// of arguments and options: fixed words from the table, and project ids, task
// ids, statuses, disciplines, directions and profiles from
// `kestrova-cli __complete KIND`.
#pragma once

#include <string>

namespace kestrova::cli {

std::string bash_completion();
std::string zsh_completion();
std::string fish_completion();

}  // namespace kestrova::cli
