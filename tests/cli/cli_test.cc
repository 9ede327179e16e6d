/*
 * Drives the built kestrova-cli as a child process against a temporary data folder and checks its
 * exit status, both output streams and the files it leaves behind. A typical test creates a
 * project through the fixture, changes it with commands, and then compares the printed text or
 * JSON with the project file read straight from disk. A child takes its environment when it
 * starts, so a test that expects English texts sets KESTROVA_LANG before its first command. The
 * loop test also works on the project in this process, through the engine, and the commands that
 * follow pick up what it stored.
 */
#include <gtest/gtest.h>

#include <regex>

#include "cli/cli_fixture.h"
#include "common/text.h"
#include "engine/task_catalogue.h"

namespace kestrova::cli::testing {
namespace {

// Puts the real project id wherever an argument holds "{id}", so that a table of cases can be
// written before the id is known. The search starts again from the front after each replacement,
// so it ends only because an id does not itself contain "{id}". An argument without the mark comes
// back unchanged.
std::string replace_id(std::string s, const std::string& id) {
  for (std::size_t p = s.find("{id}"); p != std::string::npos; p = s.find("{id}")) s.replace(p, 4, id);
  return s;
}

// Each refusal is run against one prepared project, whose file is compared once, after the last
// case. A single case that wrote something would therefore fail the final comparison, though that
// check does not say which case it was.
TEST_F(CliTest, RefusalsAndUsageErrorsExitWithOneLineAndChangeNothing) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  // The setup decides which refusals are reached. The loop is started but has no iterations, so
  // converge, redirect, mark, results and measure find nothing to work on. One phase 0 task is
  // complete, which leaves the six that the "advance" case counts.
  const std::string id = create_cli_project();
  ok({"loop", "start", id});
  ok({"task", id, "phase0_ethics", "complete"});
  // Taken after the setup commands, since these do change the file. What follows must leave it the
  // same byte for byte.
  const std::string before = file_text(id);
  // One command line and the failure it must give. Status 2 stands for a line that cannot be
  // understood (unknown option, missing value, malformed number), status 1 for a well-formed
  // request that is turned down (no such project, value out of range).
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // part of the one line on standard error
  };
  // Some rows differ only in how far the command gets. "+0.5" is accepted as a number, so that row
  // ends with status 1 at the missing iteration, while "0x1p-1", which strtod would read as 0.5,
  // stops with status 2. "1e400" is decimal but too large for a double. The byte strings at the
  // end break UTF-8 in different ways: \xff occurs in no sequence, \xc3 lacks its second byte,
  // \xed\xa0\x80 encodes a surrogate, and \xc0\xaf is an overlong "/".
  const Case cases[] = {
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"projects", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"projects", "extra"}, 2, "unexpected argument 'extra'"},
      {{"show"}, 2, "expected 1 argument, got 0"},
      {{"show", "proj-000000000000"}, 1, "Project proj-000000000000 not found"},
      {{"show", "a/b"}, 1, "not a usable project id"},
      {{"export", ".."}, 1, "not a usable project id"},
      {{"create", "--discipline", "physics", "--direction", "condensed_matter"}, 2, "option '--title' is required"},
      {{"create", "--discipline", "alchemy", "--direction", "x", "--title", "T"}, 1, "alchemy"},
      {{"create", "--discipline", "physics", "--direction", "alchemy", "--title", "T"},
       1,
       "Unknown direction 'alchemy' of discipline 'physics'"},
      {{"create", "--discipline", "physics", "--direction", "condensed_matter", "--title", "  "},
       1,
       "The title is empty"},
      {{"task", "{id}", "phase9_nothing", "complete"}, 1, "Unknown task 'phase9_nothing'"},
      {{"task", "{id}", "phase0_ethics"}, 2, "expected 3 arguments, got 2"},
      {{"advance", "{id}"}, 1, "has 6 tasks not complete: Literature Search (phase0_literature_search, pending)"},
      {{"micro-loop", "{id}", "phase0_ethics", "-n", "many"}, 2, "-n must be a whole number, not 'many'"},
      {{"micro-loop", "{id}", "phase0_ethics", "-n", "0"}, 1, "-n must be at least 1"},
      {{"micro-loop", "{id}", "phase0_ethics", "-n", "1001"}, 1, "-n must be at most 1000, not 1001"},
      {{"micro-loop", "{id}", "phase0_ethics", "--prompt"}, 2, "option '--prompt' needs a value"},
      {{"loop", "start", "{id}", "--mode", "guess"}, 1, "Unknown reasoning mode 'guess'"},
      {{"loop", "start", "{id}", "--max", "0"}, 1, "--max must be at least 1"},
      {{"loop", "spin", "{id}"}, 2, "unknown loop action 'spin'"},
      {{"loop", "status", "{id}", "--max", "3"}, 2, "belong to 'loop start'"},
      {{"loop", "converge", "{id}"}, 1, "has no iterations"},
      {{"loop", "redirect", "{id}"}, 1, "has no iterations"},
      {{"loop", "mark", "{id}", "done"}, 2, "'loop mark' takes converged or aborted"},
      {{"loop", "mark", "{id}", "aborted"}, 1, "has no iterations"},
      {{"loop", "status", "{id}", "--reason", "r"}, 2, "--reason belongs to 'loop redirect' and 'loop mark'"},
      {{"loop", "config", "{id}", "--min-confidence", "1.5"}, 1, "The least confidence 1.5 is not between 0 and 1"},
      {{"loop", "config", "{id}", "--memory-budget", "100"}, 1, "--memory-budget must be at least 1024 bytes"},
      {{"loop", "config", "{id}", "--supported-in-a-row", "0"}, 1, "Supported iterations in a row must be at least 1"},
      {{"loop", "status", "{id}", "--discard-iterations"}, 2, "--discard-iterations belongs to 'loop start'"},
      {{"run", "{id}", "--repeat", "2", "--until-converged"}, 2, "--repeat and --until-converged exclude each other"},
      {{"run", "{id}", "--max-runs", "2"}, 2, "--max-runs belongs to --until-converged"},
      {{"run", "{id}", "--no-model", "--no-memory"}, 2, "--no-memory does not go with --no-model"},
      {{"results", "{id}", "1", "--status", "supported", "--confidence", "0.5"}, 1, "No iteration 1"},
      {{"results", "{id}", "1", "--status", "supported"}, 2, "option '--confidence' is required"},
      {{"results", "{id}", "1", "--status", "supported", "--confidence", "high"}, 2, "--confidence must be a number"},
      // Numbers are read as the pages read them: decimal notation, nothing else.
      {{"results", "{id}", "1", "--status", "supported", "--confidence", "0x1p-1"}, 2, "--confidence must be a number"},
      {{"results", "{id}", "1", "--status", "supported", "--confidence", "nan"}, 2, "--confidence must be a number"},
      {{"results", "{id}", "1", "--status", "supported", "--confidence", "+0.5"}, 1, "No iteration 1"},
      {{"measure", "{id}", "1", "--name", "yield", "--value", "1e400"}, 2, "--value must be a number"},
      {{"results", "{id}", "x", "--status", "supported", "--confidence", "0.5"}, 2, "N must be a whole number"},
      {{"measure", "{id}", "1", "--name", "yield", "--value", "1"}, 1, "No iteration 1"},
      {{"measure", "{id}", "1", "--name", "yield"}, 2, "option '--value' is required"},
      {{"measure", "{id}", "1", "--name", "yield", "--value", "lots"}, 2, "--value must be a number"},
      {{"measure", "{id}", "1", "--name", "a/b", "--value", "1"}, 1, "holds \"/\", \",\" or a control character"},
      {{"directions", "alchemy"}, 1, "alchemy"},
      {{"run", "{id}"}, 1, "No API key: none in KESTROVA_API_KEY"},
      {{"run", "{id}", "--repeat", "0"}, 1, "--repeat must be at least 1"},
      // Nothing that is not UTF-8 is stored: it is refused before anything is read.
      {{"create", "--discipline", "physics", "--direction", "condensed_matter", "--title", "bad\xff"},
       2,
       "the value of --title is not valid UTF-8"},
      {{"task", "{id}", "phase0_ethics", "done\xc3"}, 2, "argument 3 is not valid UTF-8"},
      {{"micro-loop", "{id}", "phase0_ethics", "--prompt", "\xed\xa0\x80"}, 2, "--prompt is not valid UTF-8"},
      {{"loop", "start", "{id}", "--criteria", "\xc0\xaf"}, 2, "--criteria is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    // Collects the command line with the id filled in, because the loop gives no other hint of
    // which row failed.
    std::string shown;
    for (const std::string& a : c.args) {
      args.push_back(replace_id(a, id));
      shown += " " + a;
    }
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    // A refused command keeps standard output empty, so a script that reads it never takes an
    // error for data.
    EXPECT_EQ(r.out, "") << shown;
    // The first newline must also be the last byte, which makes the text exactly one line. The
    // prefix is tested first, so an empty text fails there and size() - 1 is not evaluated on it.
    EXPECT_TRUE(r.err.starts_with("kestrova-cli") && r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1)
        << shown << ": not one line: " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << ": " << r.err;
  }
  EXPECT_EQ(file_text(id), before);
  // The refused "create" rows must not have left a project of their own: only the one from the
  // setup is listed.
  EXPECT_EQ(json_of({"projects"}).as_array().size(), 1u);
  // This id comes from the "show" row for a project that does not exist. Looking for it must not
  // leave a lock file behind.
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / "proj-000000000000.json.lock"));
}

// A stored text that holds terminal controls is shown with them escaped, in
// tables, outcome lines and failure lines alike; JSON output keeps the text.
TEST_F(CliTest, ControlCharactersNeverReachTheTerminal) {
  // Holds an escape sequence for red text, a bell, and U+009B, the one-character form of ESC [,
  // which UTF-8 writes as c2 9b. The literal is split because a hex escape takes every hex digit
  // that follows: unsplit, \x9b2J would be read as the escape \x9b2 and a J.
  const std::string title =
      "red \x1b[31mtitle\x07 \xc2\x9b"
      "2J";
  const std::string id = create_cli_project(title);
  // The first two commands print the stored title. The third brings its controls in through the
  // status argument, which may be free text and is therefore accepted with exit status 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"projects"}, {"show", id}, {"task", id, "phase0_ethics", "st\x1b]0;x\x07"}}) {
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Both streams are searched, since a status outside the usual three is also quoted in a
    // warning on standard error.
    for (const std::string& out : {r.out, r.err}) {
      EXPECT_EQ(out.find('\x1b'), std::string::npos) << args[0] << ": " << out;
      EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << args[0];
    }
  }
  EXPECT_NE(ok({"projects"}).find("red \\x1b[31mtitle\\x07 \\u009b2J"), std::string::npos);
  // Escaping belongs to the display alone. The parsed JSON has to give back the very bytes the
  // project was created with.
  EXPECT_EQ(json_of({"projects"}).as_array()[0].as_object().at("title").as_string(), title);
  // The failure path quotes the user's argument, not a stored text, so it needs the same escaping.
  const CliResult refused = cli({"task", id, "phase9_\x1b[2J", "complete"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.find('\x1b'), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("phase9_\\x1b[2J"), std::string::npos) << refused.err;
}

// Covers the order of the listing, the stored form of a new project, and the alignment of a table
// whose titles are wider in bytes than in characters.
TEST_F(CliTest, CreatedProjectsAreListedNewestFirstInBothForms) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  const std::string first = create_cli_project("固态电解质");
  const std::string second = create_cli_project("Second");
  // Two projects made one right after the other could carry nearly the same file time. Setting the
  // first one's file an hour back makes the expected order certain.
  std::filesystem::last_write_time(home_.projects_dir() / (first + ".json"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // regex_match has to match the whole string, so the id is "proj-" and exactly twelve lower-case
  // hex digits with nothing after them.
  EXPECT_TRUE(std::regex_match(first, std::regex("proj-[0-9a-f]{12}"))) << first;
  const json::Object stored = project_file(first);
  EXPECT_EQ(stored.at("title").as_string(), "固态电解质");
  // The tasks of all phases are stored from the start, not added when a phase is reached.
  EXPECT_EQ(stored.at("tasks").as_object().size(), 19u);

  const json::Array listed = json_of({"projects"}).as_array();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].as_object().at("project_id").as_string(), second);
  EXPECT_EQ(listed[1].as_object().at("project_id").as_string(), first);
  EXPECT_EQ(listed[1].as_object().at("title").as_string(), "固态电解质");

  // Times as stored, which are as wide in characters as in bytes.
  const std::string plain = ok({"projects", "--utc"});
  // The header is plain ASCII, so the byte offset of "TITLE" found in it is also its column.
  const std::string header = plain.substr(0, plain.find('\n'));
  EXPECT_TRUE(header.starts_with("ID                 PHASE  DISCIPLINE  UPDATED")) << plain;
  const std::size_t title_at = header.find("TITLE");
  // Takes the last row, which is the older project. Starting the search at size() - 2 steps over
  // the newline that ends the output, so rfind stops at the one before the row.
  const std::string row2 = plain.substr(plain.rfind('\n', plain.size() - 2) + 1);
  // The cells before the title must be ASCII for the header's offset to fit this row. The title is
  // 5 characters in 15 bytes, and as the last cell it must have no padding before the newline.
  EXPECT_EQ(row2.substr(title_at), "固态电解质\n") << plain;
}

// Files that cannot be read are named one by one and counted on stderr, in
// both forms alike; the others are listed.
TEST_F(CliTest, ProjectsSaysHowManyFilesItPassedOver) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  const std::string id = create_cli_project("Kept");
  // Two ways to be unreadable: this file breaks off inside a string and is not JSON, the next one
  // is valid JSON but an array where a project must be an object.
  kestrova::testing::write_text(home_.projects_dir() / "cut.json", R"({"project_id": "cut", "title": "Cu)");
  kestrova::testing::write_text(home_.projects_dir() / "list.json", "[1]");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"projects"}, std::vector<std::string>{"projects", "--json"}}) {
    const CliResult r = cli(args);
    // Unreadable files are warnings, not a failure: the status stays 0 and the good project is
    // still printed.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(id), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("kestrova-cli projects: warning: cut.json cannot be read: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kestrova-cli projects: warning: list.json cannot be read: "), std::string::npos) << r.err;
    // Cuts out the last line of standard error, the summary that follows the warnings for single
    // files.
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    // Both orders are accepted, because a directory is read in no specified order.
    EXPECT_TRUE(last == "kestrova-cli projects: 2 project files could not be read (cut.json, list.json)\n" ||
                last == "kestrova-cli projects: 2 project files could not be read (list.json, cut.json)\n")
        << r.err;
  }
  // With one bad file left, the summary has to change to the singular "file".
  std::filesystem::remove(home_.projects_dir() / "list.json");
  EXPECT_TRUE(cli({"projects"}).err.ends_with("kestrova-cli projects: 1 project file could not be read (cut.json)\n"));
}

// A file holding an id that no command could open is named, not listed.
TEST_F(CliTest, ProjectsLeavesOutIdsNoCommandCouldOpen) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  // A good project beside the bad one shows that leaving out an entry does not cut the listing
  // short.
  const std::string id = create_cli_project("Kept");
  // In the raw string \r and \n are JSON escapes, so the file parses well and the id it yields
  // holds a real carriage return and line feed. That is why the summary says "could not be listed"
  // and not "could not be read".
  kestrova::testing::write_text(home_.projects_dir() / "broken-id.json",
                                R"({"project_id": "a\r\nb", "title": "T", "discipline": "physics"})");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"projects"}, std::vector<std::string>{"projects", "--json"}}) {
    const CliResult r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(id), std::string::npos) << r.out;
    // Looks for a backslash followed by r, the form the id would have in JSON and in an escaped
    // table cell alike, so one check serves both outputs.
    EXPECT_EQ(r.out.find("a\\r"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("warning: broken-id.json is not listed: its project id \"a\\r\\nb\" cannot name a project: "
                         "it holds a control character"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("1 project file could not be listed (broken-id.json)\n")) << r.err;
  }
}

// The thousand entries a run may make are each shown as written, lined up as
// a table would line them up.
TEST_F(CliTest, AMicroLoopShowsEachEntryInColumns) {
  const std::string id = create_cli_project();
  // Times as stored: each as wide as the next.
  const std::string out = ok({"micro-loop", id, "phase0_ethics", "-n", "1000", "--utc"});
  std::vector<std::string> lines;
  // Splits the output into lines without their newlines. It counts on the last line ending in a
  // newline too, so that find always has one to return.
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  // Stops the test here when the count is wrong, because the checks below start from lines[0].
  ASSERT_EQ(lines.size(), 1000u);
  // The place of the text in the first line sets the column that the other 999 must share.
  const std::size_t column = lines[0].find("Iteration 1/1000");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("Iteration " + std::to_string(i + 1) + "/1000 completed"), column) << lines[i];
    // rfind with position 0 can match only at the front, so this asks whether the line starts with
    // its number. The space after it keeps "1 " from matching the line of entry 10 or 100.
    EXPECT_EQ(lines[i].rfind(std::to_string(i + 1) + " ", 0), 0u) << lines[i];
  }
  // Four characters for the widest number, 1000, a gap of two, a time of 32 characters and another
  // gap of two put the text at offset 40. Entry 1 is padded to the same width.
  EXPECT_EQ(column, 4 + 2 + 32 + 2) << lines[0];

  // In local time, in Chinese, the outcomes line up by the columns a terminal gives the characters.
  const std::string local = ok({"micro-loop", id, "phase0_ethics", "-n", "3"});
  for (std::size_t at = 0; at < local.size();) {
    const std::size_t end = local.find('\n', at);
    const std::string line = local.substr(at, end - at);
    // Measures what stands before the text in terminal columns, where a Chinese character takes
    // two, and not in bytes. The sum is 27: one for the number, 22 for the time, and two gaps of
    // two.
    EXPECT_EQ(text::columns(line.substr(0, line.find("Iteration "))), 1u + 2 + 22 + 2) << line;
    EXPECT_TRUE(std::regex_search(line, std::regex("^\\d  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d "))) << line;
    at = end + 1;
  }
}

// An open data folder is the owner's alone after any command.
TEST_F(CliTest, AnOpenDataFolderIsMadePrivateAtStart) {
  create_cli_project();
  const std::filesystem::perms open = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                      std::filesystem::perms::others_exec;
  std::filesystem::permissions(home_.data_dir(), open);
  std::filesystem::permissions(home_.projects_dir(), open);
  ok({"projects"});
  // The comparison is over the full mask, so a leftover set-user, set-group or sticky bit would
  // fail it as well.
  for (const std::filesystem::path& d : {home_.data_dir(), home_.projects_dir()})
    EXPECT_EQ(std::filesystem::status(d).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_all)
        << d;
}

// Follows one project from phase 0 into phase 1. The order matters: "advance" succeeds only once
// the phase 0 tasks are complete, and the later checks rest on the statuses set along the way.
TEST_F(CliTest, TasksPhasesAndMicroLoops) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  const std::string id = create_cli_project();
  // A task is named for people, with the id the commands take.
  for (const engine::TaskDef& t : engine::PHASE_0_TASKS) {
    // A label holds the English and the Chinese name around " / ", as in "Visualization / 可视化",
    // which gives "Visualization". A label without the separator would be taken whole.
    const std::string name(t.label.substr(0, t.label.find(" / ")));
    EXPECT_EQ(ok({"task", id, std::string(t.id), "complete"}), name + " (" + std::string(t.id) + "): complete\n");
  }
  // A task of a later phase can be set while the project is still in phase 0, and to a status of
  // the user's own wording. The result goes to standard output and the warning to standard error,
  // so each is checked on its own.
  const CliResult unusual = cli({"task", id, "phase1_visualization", "blocked on data"});
  EXPECT_EQ(unusual.out, "Visualization (phase1_visualization): blocked on data\n");
  EXPECT_NE(unusual.err.find("warning: status 'blocked on data' is not pending, in_progress or complete"),
            std::string::npos)
      << unusual.err;
  // The unfinished phase 1 task does not hold this back: only the current phase has to be
  // complete.
  EXPECT_EQ(ok({"advance", id}), "Phase 1: Execution / 实验执行\n");
  EXPECT_EQ(project_file(id).at("phase").as_int(), 1);

  const std::string entries = ok({"micro-loop", id, "phase1_preprocessing", "-n", "2", "--prompt", "clean"});
  EXPECT_NE(entries.find("Iteration 2/2 completed — awaiting researcher input\n"), std::string::npos) << entries;
  const json::Object file = project_file(id);
  // The micro-loop moves its own task to in_progress, leaves the status of the other one alone,
  // and files its entries under "micro_loop_" and the task id.
  EXPECT_EQ(file.at("tasks").as_object().at("phase1_preprocessing").as_string(), "in_progress");
  EXPECT_EQ(file.at("tasks").as_object().at("phase1_visualization").as_string(), "blocked on data");
  EXPECT_TRUE(file.at("artifacts").as_object().contains("micro_loop_phase1_preprocessing"));

  const json::Object shown = json_of({"show", id}).as_object();
  // The whole stored project is passed on unchanged under "project". The other members are worked
  // out from it.
  EXPECT_EQ(shown.at("project"), json::Value(project_file(id)));
  EXPECT_EQ(shown.at("phase_name").as_string(), "Phase 1: Execution / 实验执行");
  const json::Array& phases = shown.at("workflow").as_array();
  ASSERT_EQ(phases.size(), 3u);
  // Phase 0 is entirely complete, so its share is exactly 1.0 and can be compared without a
  // tolerance.
  EXPECT_EQ(phases[0].as_object().at("progress").as_real(), 1.0);
  // Index 4 is the fifth task of phase 1, and the id is checked first so that a changed order in
  // the catalogue shows up as such.
  const json::Object& viz = phases[1].as_object().at("tasks").as_array()[4].as_object();
  EXPECT_EQ(viz.at("id").as_string(), "phase1_visualization");
  EXPECT_EQ(viz.at("status").as_string(), "blocked on data");
  EXPECT_EQ(shown.at("loop_status").as_object().at("last_decision").as_string(), "N/A");

  const std::string plain = ok({"show", id});
  EXPECT_NE(plain.find("Phase       Phase 1: Execution / 实验执行\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("  phase1_visualization         blocked on data  Visualization / 可视化\n"), std::string::npos)
      << plain;
}

// Takes a loop of two iterations through start, status, converge, redirect, results and export.
// Each step builds on the file left by the one before, so the commands cannot be reordered freely.
TEST_F(CliTest, LoopCommandsResultsAndExport) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  const std::string id = create_cli_project();
  EXPECT_EQ(ok({"loop", "start", id, "--max", "2", "--criteria", "p < 0.05", "--mode", "abduction", "--no-checkpoint"}),
            "Loop started: max 2 iterations, mode abduction\n");
  // Compares the complete object, so an added or missing member fails too. Criteria that were not
  // set appear as null, and before the first iteration the last decision is "N/A" while the
  // evaluation is already "continue".
  EXPECT_EQ(json_of({"loop", "status", id}), json::Value(json::Object{{"research_mode", "loop"},
                                                                      {"iteration", 0},
                                                                      {"max_iterations", 2},
                                                                      {"convergence_criteria", "p < 0.05"},
                                                                      {"reasoning_mode", "abduction"},
                                                                      {"checkpoint_on_iteration", false},
                                                                      {"last_hypothesis", ""},
                                                                      {"last_decision", "N/A"},
                                                                      {"evaluation", json::parse(R"({
    "decision": "continue", "reason": "no iterations yet: continue",
    "criteria": {"min_confidence": null, "supported_in_a_row": null, "max_iterations": 2}})")},
                                                                      {"memory_budget_bytes", 24576}}));
  // Two iterations recorded as the page records them.
  engine::ProjectState p = engine::ProjectState::load(id);
  // Both iterations go through the same loaded state, and the commands below then find them in the
  // project file. From here on the test reads that file again and no longer uses p.
  engine::LoopEngine{}.run_iteration(p, "first");
  engine::LoopEngine{}.run_iteration(p, "second");

  // The iteration's own decision first, then the evaluation of the whole loop.
  const std::string limit = "criteria: 2 iterations reach the limit of 2: converged\n";
  // Iteration 1 stands at "continue" because the limit is 2, while the loop as a whole has 2 of 2
  // iterations and is converged. The two lines of output can therefore disagree.
  EXPECT_EQ(ok({"loop", "converge", id, "--iteration", "1"}), "continue\n" + limit);
  // Without --iteration the latest one is meant, here number 2. Its answer is "converged", yet the
  // file read further down still says "continue" for it: asking for the decision does not store
  // it.
  const json::Object converged = json_of({"loop", "converge", id}).as_object();
  EXPECT_EQ(converged.at("iteration"), json::Value(2));
  EXPECT_EQ(converged.at("decision"), json::Value("converged"));
  EXPECT_EQ(converged.at("evaluation").as_object().at("decision"), json::Value("converged"));
  EXPECT_EQ(ok({"loop", "redirect", id, "--iteration", "1", "--reason", "wrong lens"}),
            "Iteration 1 redirected: wrong lens\n");
  // A redirect is stored, so the same question about iteration 1 now gets a different first line.
  // The second line is unchanged, as the number of iterations is.
  EXPECT_EQ(ok({"loop", "converge", id, "--iteration", "1"}), "redirected\n" + limit);
  EXPECT_EQ(cli({"loop", "redirect", id, "--iteration", "3"}).status, 1);
  const json::Array its = project_file(id).at("iterations").as_array();
  ASSERT_EQ(its.size(), 2u);
  EXPECT_EQ(its[0].as_object().at("decision").as_string(), "redirected");
  EXPECT_EQ(its[1].as_object().at("decision").as_string(), "continue");

  // One --pattern value with a line break in it becomes two learned patterns. The confidence 0.25
  // is exact in binary, so it prints just as it was typed.
  EXPECT_EQ(ok({"results", id, "2", "--status", "refuted", "--confidence", "0.25", "--summary", "No effect",
                "--pattern", "noise dominates\nsmall n", "--next", "larger sample?"}),
            "Iteration 2: refuted, confidence 0.25\n");
  const json::Object induction =
      project_file(id).at("iterations").as_array()[1].as_object().at("induction").as_object();
  // Comparing the dumped text, not the parsed values, also fixes the order of the members.
  EXPECT_EQ(json::dump(induction, json::Style::SingleLine),
            R"({"results_summary": "No effect", "hypothesis_status": "refuted", "learned_patterns": )"
            R"(["noise dominates", "small n"], "confidence": 0.25, "next_questions": ["larger sample?"]})");

  // The plain export is the stored file byte for byte, so nothing may be formatted anew on the way
  // out.
  EXPECT_EQ(ok({"export", id}), file_text(id));
  const std::string md = ok({"export", id, "--markdown"});
  // "Lenses" is the title the fixture gives when the test names none. The Markdown must also show
  // what the commands above recorded: the refuted result, the redirect and its reason.
  EXPECT_TRUE(md.starts_with("# Lenses\n")) << md;
  EXPECT_NE(md.find("- Hypothesis status: refuted\n"), std::string::npos) << md;
  EXPECT_NE(md.find("### Iteration 1 — redirected\n"), std::string::npos) << md;
  EXPECT_NE(md.find("redirected: wrong lens"), std::string::npos) << md;
}

// These queries read the built-in catalogue and need no project, so the test creates none.
TEST_F(CliTest, CatalogueQueries) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  const json::Array all = json_of({"disciplines"}).as_array();
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all[0].as_object().at("category").as_string(), "A");
  const std::string plain = ok({"disciplines"});
  EXPECT_TRUE(plain.starts_with("ID                    CATEGORY  DIRECTIONS  NAME\n")) << plain;
  // The leading newline ties the match to the start of a row, so "physics" inside another name
  // does not count.
  EXPECT_NE(plain.find("\nphysics               A         "), std::string::npos) << plain;

  const json::Array directions = json_of({"directions", "physics"}).as_array();
  ASSERT_FALSE(directions.empty());
  EXPECT_EQ(directions[0].as_object().at("id").as_string(), "condensed_matter");
  EXPECT_EQ(directions[0].as_object().at("name").as_object().at("zh").as_string(), "凝聚态物理与量子材料");

  // The query is in capitals on purpose: the search has to find the direction whatever the case of
  // its name.
  const json::Array found = json_of({"search", "QUANTUM"}).as_array();
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].as_object().at("discipline").as_string(), "physics");
  EXPECT_EQ(found[0].as_object().at("direction").as_string(), "condensed_matter");
  // No match is an empty array, which a script can go through like any other result.
  EXPECT_EQ(json_of({"search", "no such direction anywhere"}), json::Value(json::Array{}));
}

}  // namespace
}  // namespace kestrova::cli::testing
