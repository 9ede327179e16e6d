// kestrova-cli tests: a temporary HOME, a model service on 127.0.0.1 and the
// page, with helpers that run the built program.
#pragma once

#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "desktop/app/workbench_fixture.h"
#include "engine/engine.h"
#include "engine/project_lock.h"

namespace kestrova::cli::testing {

class CliTest : public desktop::WorkbenchTest {
 protected:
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
