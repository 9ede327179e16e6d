// Help texts of kestrova-cli, made from the command table (cli/table.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/table.h"

namespace kestrova::cli {

// Text wrapped at `width` characters, each line after `indent` blanks;
// paragraphs (separated by "\n\n") stay apart.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width = 80);

// The pieces of a word a line may end after: a Chinese text has no blanks,
// so a line may end between any two of its characters, except before or
// after the punctuation that holds on to its neighbour ("，" starts no line,
// "（" ends none). A word without Chinese is one piece.
std::vector<std::string_view> line_pieces(std::string_view word);

// One command's help: usage, description, arguments, options, examples and
// what --json prints.
std::string command_help(const CommandDoc& command);

// The command list with each command's summary, the options every command
// takes and the exit statuses.
std::string overall_help();

// An option as help and the manual write it: "-n, --iterations N".
std::string option_label(const OptionDoc& option);

}  // namespace kestrova::cli
