// kestrova-cli tests: a temporary HOME, a model service on 127.0.0.1 and the
// page, with helpers that run the built program.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/run_cli.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "desktop/app/workbench_fixture.h"
#include "engine/engine.h"
#include "engine/project_lock.h"

namespace kestrova::cli::testing {

// The variables that choose the program's language, unset for the test's
// length (and given back after it): a program run by a test speaks the
// default language unless the test chooses another.
class NoLanguageChosen {
 public:
  NoLanguageChosen() {
    for (const char* name : kNames)
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    for (const char* name : kNames) ::unsetenv(name);
  }
  ~NoLanguageChosen() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  NoLanguageChosen(const NoLanguageChosen&) = delete;
  NoLanguageChosen& operator=(const NoLanguageChosen&) = delete;

 private:
  static constexpr const char* kNames[] = {"KESTROVA_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

class CliTest : public desktop::WorkbenchTest {
 protected:
  // Before anything else: the programs the fixture runs speak the default language.
  NoLanguageChosen no_language_chosen_;

  // Runs the program; a failed run is reported with its output.
  CliResult cli(const std::vector<std::string>& args) { return run_cli(args); }

  // Runs the program, expecting success, and returns its standard output.
  std::string ok(const std::vector<std::string>& args) {
    CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // Runs the program with --json and parses its one line.
  json::Value json_of(std::vector<std::string> args) {
    args.push_back("--json");
    const std::string out = ok(args);
    EXPECT_TRUE(out.ends_with("\n") && out.find('\n') == out.size() - 1) << "not one line: " << out;
    return json::parse(out);
  }

  // Creates a physics project through the program and returns its id.
  std::string create_cli_project(const std::string& title = "Lenses") {
    std::string out = ok({"create", "--discipline", "physics", "--direction", "condensed_matter", "--title", title});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string file_text(const std::string& id) {
    return kestrova::testing::read_text(home_.projects_dir() / (id + ".json"));
  }
};

}  // namespace kestrova::cli::testing
