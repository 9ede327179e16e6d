// The command line of the workbench's two programs: they take no settings
// from it, only the requests for help and for the version.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

namespace kestrova::desktop {

// What one program says about itself.
struct Program {
  std::string_view name;  // "kestrova", "kestrova-web": how messages and the version line name it
  std::string_view help;  // the whole --help text, ending in a newline
};

// The window program (build/kestrova) and the browser-mode program (build/kestrova-web).
extern const Program kWindowProgram;
extern const Program kBrowserProgram;

// Reads the arguments after the program name (argv[1] .. argv[argc - 1]) and
// returns the status the program ends with at once, or nullopt to go on:
//   - no arguments: nullopt, nothing printed;
//   - every argument "--help", "-h" or "--version": 0, after printing the
//     help text ("--help"/"-h" anywhere wins) or the line "<name> <version>"
//     to out;
//   - any other argument, option or not: 2, after printing one line to err
//     naming the first such argument and pointing at --help; nothing to out.
std::optional<int> handle_command_line(const Program& program, int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err);

// handle_command_line on std::cout and std::cerr; the first thing each main does.
std::optional<int> handle_command_line(const Program& program, int argc, const char* const* argv);

}  // namespace kestrova::desktop
