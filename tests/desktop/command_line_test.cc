/*
 * Calls handle_command_line in-process for the window and the browser program and checks its three
 * results: the optional exit status and the text written to each of two streams. An empty status
 * lets the program go on, 0 ends it after help or version, and 2 after a refusal. The tests go
 * through run, which builds the argument array and captures both streams. The interface language
 * belongs to the process, so --lang and set_language change state that outlives the call.
 */
#include "desktop/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "i18n/language.h"
#include "support/temp_home.h"

namespace kestrova::desktop {
namespace {

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// args is taken by value because the program's name is put in front as argument 0. name.data() is
// used as a C string, so the name must end in a null character; argc alone marks the end of the
// array.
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
  // Help wins over version in either order, and repeating --version still prints one line.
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
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, "");
      // help() is called after the run, so it is in the language the run left in force.
      EXPECT_EQ(o.out, c.help ? program->help() : std::string(program->name) + " " + KESTROVA_VERSION + "\n");
    }
  }
}

TEST(CommandLineTest, AnyOtherArgumentIsRefusedInOneLineWithStatusTwo) {
  struct Case {
    std::vector<const char*> args;
    const char* named;
    const char* kind;
  };
  // Options are matched whole and by case, so --HELP and --version=2 are unknown. A lone dash and
  // an empty string count as arguments rather than options.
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
    // Puts the messages in English for this run, whatever language was in force.
    std::vector<const char*> args{"--lang=en"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = run(kBrowserProgram, args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("kestrova-web: ") + c.kind + " " + c.named +
                         " (it takes only --lang, --help and --version)\n");
  }
  // Chinese when nothing chose a language.
  const Outcome o = run(kBrowserProgram, {"--port"});
  // The loop's runs chose English in this same process; a run without --lang does not inherit
  // that.
  EXPECT_EQ(o.err, "kestrova-web: 未知选项 '--port'（只接受 --lang、--help 和 --version）\n");
}

// --lang sets the language the program speaks from its start; a language
// it does not speak, or none, ends it at once.
TEST(CommandLineTest, TheLanguageOptionSetsTheLanguageOrIsRefused) {
  testing::TempHome home;
  {
    // The separate argument after --lang is taken as its value; otherwise en would be refused as
    // unexpected.
    const Outcome o = run(kBrowserProgram, {"--lang", "en"});
    EXPECT_FALSE(o.status.has_value()) << o.err;
    EXPECT_EQ(i18n::language(), i18n::Language::En);
  }
  {
    const Outcome o = run(kWindowProgram, {"--lang=zh", "--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(i18n::language(), i18n::Language::Zh);
  }
  struct Case {
    std::vector<const char*> args;
    const char* said;
  };
  const Case cases[] = {
      {{"--lang", "fr"}, "kestrova-web: 未知的语言“fr”：请选择 en（English）或 zh（中文）\n"},
      {{"--lang=english"}, "kestrova-web: 未知的语言“english”：请选择 en（English）或 zh（中文）\n"},
      {{"--lang"}, "kestrova-web: --lang 需要一种语言：en 或 zh\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(kBrowserProgram, c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.said);
  }
  // No refused value changed the language the --lang=zh run had set.
  EXPECT_EQ(i18n::language(), i18n::Language::Zh);
}

TEST(CommandLineTest, HelpSaysWhereThePageShowsAndWhichFilesAndVariablesCount) {
  struct Case {
    const Program* program;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {&kWindowProgram,
       {"Usage: kestrova [", "1200 x 800 window", "Kestrova — 科研工作台", "~/.kestrova-science", "desktop-config.json",
        "projects/<project_id>.json", "micro-loops", "HOME", "DISPLAY", "--lang", "KESTROVA_LANG", "language.json",
        "--help", "--version"}},
      {&kBrowserProgram,
       {"Usage: kestrova-web [", "http://127.0.0.1:8080/", "opens no browser", "~/.kestrova-science",
        "desktop-config.json", "projects/<project_id>.json", "micro-loops", "HOME", "KESTROVA_TOKEN", "--help",
        "--version"}},
  };
  i18n::set_language(i18n::Language::En);
  for (const Case& c : cases) {
    const std::string help = c.program->help();
    for (const std::string& m : c.mentions) EXPECT_NE(help.find(m), std::string::npos) << c.program->name << ": " << m;
    // The newline has to be in the text itself, since --help prints exactly what help() returns.
    EXPECT_EQ(help.back(), '\n');
  }
  // Gives the language back to the tests that follow, and puts the help checked next in Chinese.
  i18n::set_language(i18n::kDefaultLanguage);
  EXPECT_NE(kBrowserProgram.help().find("用法：kestrova-web [--lang LANG]"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::desktop
