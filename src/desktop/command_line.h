// The command line of the workbench's two programs: they take no settings
// from it but the language, only the requests for help and for the version.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kestrova::desktop {

// What one program says about itself.
struct Program {
  std::string_view name;  // "kestrova", "kestrova-web": how messages and the version line name it
  std::string (*help)();  // the whole --help text in the language spoken, ending in a newline
};

// The window program (build/kestrova) and the browser-mode program (build/kestrova-web).
extern const Program kWindowProgram;
extern const Program kBrowserProgram;

// Reads the arguments after the program name (argv[1] .. argv[argc - 1]),
// sets the language the program speaks (i18n::starting_language: --lang,
// KESTROVA_LANG, the switch's saved choice) and returns the status the
// program ends with at once, or nullopt to go on:
//   - no arguments, or only "--lang LANG" / "--lang=LANG": nullopt, nothing
//     printed;
//   - every other argument "--help", "-h" or "--version": 0, after printing
//     the help text ("--help"/"-h" anywhere wins) or the line
//     "<name> <version>" to out, in the language set;
//   - any other argument, option or not, a --lang without its language, or
//     a language not spoken (in --lang or KESTROVA_LANG): 2, after printing
//     one line to err naming it and pointing at --help; nothing to out.
std::optional<int> handle_command_line(const Program& program, int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err);

// handle_command_line on std::cout and std::cerr; the first thing each main does.
std::optional<int> handle_command_line(const Program& program, int argc, const char* const* argv);

}  // namespace kestrova::desktop
