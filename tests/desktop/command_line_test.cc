/*
 * Calls the command line handler of both programs with made-up arguments and compares the returned
 * status and the text on each output stream. No status means that the program should go on and
 * open its page; a status means that it should end with that number. The streams are passed in, so
 * nothing reaches the real output and each call can be compared on its own.
 */
#include "desktop/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"

namespace kestrova::desktop {
namespace {

struct Outcome {
  // Empty when the program should carry on, which is different from ending with 0.
  std::optional<int> status;
  std::string out;
  std::string err;
};

// Builds the argument array as main would receive it: the program's name goes first and is
// included in the count.
Outcome run(const Program& program, std::vector<const char*> args) {
  args.insert(args.begin(), program.name.data());
  std::ostringstream out, err;
  Outcome o;
  o.status = handle_command_line(program, static_cast<int>(args.size()), args.data(), out, err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

TEST(CommandLineTest, NoArgumentsGoesOnSilently) {
  const Outcome o = run(kBrowserProgram, {});
  EXPECT_FALSE(o.status.has_value());
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

TEST(CommandLineTest, HelpAndVersionPrintToStdoutAndEndWithZero) {
  struct Case {
    std::vector<const char*> args;
    bool help;
  };
  // Help wins over version in either order, and repeating an option changes nothing.
  const Case cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version", "--help"}, true},
      {{"--help", "--version"}, true},
      {{"--version"}, false},
      {{"--version", "--version"}, false},
  };
  for (const Program* program : {&kWindowProgram, &kBrowserProgram}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program->name) + " " + c.args.front() + (c.args.size() > 1 ? " ..." : ""));
      const Outcome o = run(*program, c.args);
      // An empty status is not equal to 0, so this also fails if the program would go on.
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.out,
                c.help ? std::string(program->help) : std::string(program->name) + " " + KESTROVA_VERSION + "\n");
    }
  }
}

TEST(CommandLineTest, AnyOtherArgumentIsRefusedInOneLineWithStatusTwo) {
  struct Case {
    std::vector<const char*> args;
    const char* named;
    const char* kind;
  };
  // Options are matched exactly, case included. A word that starts with a dash is called an
  // option, except for a lone "-", which counts as an argument like the empty string.
  const Case cases[] = {
      {{"--port"}, "'--port'", "unknown option"},
      {{"--HELP"}, "'--HELP'", "unknown option"},
      {{"--version=2"}, "'--version=2'", "unknown option"},
      {{"-v"}, "'-v'", "unknown option"},
      {{"project.json"}, "'project.json'", "unexpected argument"},
      {{"-"}, "'-'", "unexpected argument"},
      {{""}, "''", "unexpected argument"},
      // A refused argument wins over help or version anywhere on the line, and the first one is named.
      {{"--help", "--bogus"}, "'--bogus'", "unknown option"},
      {{"--bogus", "--version"}, "'--bogus'", "unknown option"},
      {{"--version", "x", "--y"}, "'x'", "unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const Outcome o = run(kBrowserProgram, c.args);
    EXPECT_EQ(o.status, 2);
    // Even when help or version is also asked for, a refused line prints nothing to standard
    // output.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              std::string("kestrova-web: ") + c.kind + " " + c.named + " (it takes only --help and --version)\n");
  }
}

TEST(CommandLineTest, HelpSaysWhereThePageShowsAndWhichFilesAndVariablesCount) {
  struct Case {
    const Program* program;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {&kWindowProgram,
       {"Usage: kestrova [", "1200 x 800 window", "Kestrova — 科研工作台", "~/.kestrova-science", "desktop-config.json",
        "projects/<project_id>.json", "micro-loops", "HOME", "DISPLAY", "--help", "--version"}},
      {&kBrowserProgram,
       {"Usage: kestrova-web [", "http://127.0.0.1:8080/", "opens no browser", "~/.kestrova-science",
        "desktop-config.json", "projects/<project_id>.json", "micro-loops", "HOME", "KESTROVA_TOKEN", "--help",
        "--version"}},
  };
  for (const Case& c : cases) {
    const std::string help(c.program->help);
    for (const std::string& m : c.mentions) EXPECT_NE(help.find(m), std::string::npos) << c.program->name << ": " << m;
    // The text is printed exactly as it stands, so it must bring its own final newline.
    EXPECT_EQ(help.back(), '\n');
  }
}

}  // namespace
}  // namespace kestrova::desktop
