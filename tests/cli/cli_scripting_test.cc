// What a researcher who scripts everything relies on: configuration in
// layers, help made from the command table, JSON from every command,
// progress on a terminal only, time-outs and shell completion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "cli/cli_fixture.h"
#include "cli/manual.h"
#include "cli/table.h"
#include "engine/task_catalogue.h"
#include "model/hidden_key.h"
#include "model/profiles.h"
#include "model/settings.h"

namespace kestrova::cli::testing {
namespace {

namespace fs = std::filesystem;

// Splits at each single blank. "a b" gives {"a", "b"}; a blank at the end adds no empty word, but
// two blanks in a row would put one between them. Empty text gives an empty list.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // At the last word find returns npos. Clamped to the size, it makes start pass the end and
    // stops the loop; unclamped, npos + 1 would wrap to 0 and start over for ever.
    const std::size_t blank = std::min(text.find(' ', start), text.size());
    out.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return out;
}

// Keeps the order in which the object yields its members, so a comparison with an expected list
// checks order as well as names.
std::vector<std::string> keys_of(const json::Object& o) {
  std::vector<std::string> out;
  for (const json::Member& m : o) out.push_back(m.key);
  return out;
}

// Shared by the tests below. Some calls run the command line as a program, others call the model
// functions in this process; both must meet in the same data folder for the tests to compare them.
class CliScripting : public CliTest {
 protected:
  // Holds only while KESTROVA_HOME is unset; with it set, the file lies directly in the folder
  // that the variable names.
  fs::path settings_file() const { return home_.path() / ".kestrova-science" / "desktop-config.json"; }

  // The member order given here matters: a test below compares the saved settings as one exact
  // line of JSON.
  void write_settings(const std::string& base_url, const std::string& key, const std::string& model_name) {
    model::save_settings(json::Object{{"base_url", base_url}, {"api_key", key}, {"model", model_name}});
  }

  // The connection config show reports, as "value@source" for each of the three.
  std::map<std::string, std::string> shown_connection(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"config", "show"};
    args.insert(args.end(), extra.begin(), extra.end());
    const json::Object shown = json_of(args).as_object();
    // Refers into shown, which therefore has to outlive it. The sources use the same three names
    // as the values.
    const json::Object& sources = shown.at("sources").as_object();
    std::map<std::string, std::string> out;
    // Joining value and source lets one comparison check both. An empty value from the defaults
    // becomes "@default".
    for (const char* key : {"base_url", "api_key", "model"})
      out[key] = shown.at(key).as_string() + "@" + sources.at(key).as_string();
    return out;
  }
};

// The cases fix this order, strongest first: flag values, the profile named by a flag, environment
// values, the profile named by the environment, the settings file, the defaults. A profile thus
// ranks with whatever named it, so KESTROVA_MODEL beats KESTROVA_PROFILE but loses to --profile.
TEST_F(CliScripting, FlagsWinOverEnvironmentOverProfileOverSettingsFile) {
  // The file and both profiles differ in all three values, so a value taken from the wrong layer
  // cannot pass for the right one.
  write_settings("http://file.example/v1", "sk-file", "file-model");
  model::create_profile({"lab", "http://lab.example/v1", "sk-lab1", "lab-model"});
  model::create_profile({"home", "http://home.example/v1", "sk-home", "home-model"});
  // The masked form is computed, not spelled out, so these cases check which key was chosen and
  // leave the form of the mask to hidden_key.
  const std::string file_key = model::hidden_key("sk-file") + "@settings file";
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::vector<std::string> flags;
    std::string base_url, api_key, model;  // "value@source"; api_key as shown, hidden
  };
  // Each value is laid on its own: in "flags over environment" the address and model come from
  // flags while the key, given by neither layer, still comes from the file.
  const Case cases[] = {
      {"the file alone", {}, {}, "http://file.example/v1@settings file", file_key, "file-model@settings file"},
      {"environment over file",
       {{"KESTROVA_BASE_URL", "http://env.example/v1"}, {"KESTROVA_API_KEY", "sk-env99"}, {"KESTROVA_MODEL", "m-env"}},
       {},
       "http://env.example/v1@environment",
       model::hidden_key("sk-env99") + "@environment",
       "m-env@environment"},
      {"flags over environment",
       {{"KESTROVA_BASE_URL", "http://env.example/v1"}, {"KESTROVA_MODEL", "m-env"}},
       {"--base-url", "http://flag.example/v1", "--model=m-flag"},
       "http://flag.example/v1@flag",
       file_key,
       "m-flag@flag"},
      {"the environment's profile over the file",
       {{"KESTROVA_PROFILE", "home"}},
       {},
       "http://home.example/v1@profile",
       model::hidden_key("sk-home") + "@profile",
       "home-model@profile"},
      {"an environment value over the environment's profile",
       {{"KESTROVA_PROFILE", "home"}, {"KESTROVA_MODEL", "m-env"}},
       {},
       "http://home.example/v1@profile",
       model::hidden_key("sk-home") + "@profile",
       "m-env@environment"},
      {"the flag's profile over environment values and profile",
       {{"KESTROVA_PROFILE", "home"}, {"KESTROVA_API_KEY", "sk-env99"}, {"KESTROVA_BASE_URL", "http://env.example/v1"}},
       {"--profile", "lab"},
       "http://lab.example/v1@profile",
       model::hidden_key("sk-lab1") + "@profile",
       "lab-model@profile"},
      {"a flag value over the flag's profile",
       {},
       {"--profile", "lab", "--model", "m-flag"},
       "http://lab.example/v1@profile",
       model::hidden_key("sk-lab1") + "@profile",
       "m-flag@flag"},
  };
  for (const Case& c : cases) {
    // The variables live for one pass of the loop. If they outlasted it, the fourth case would
    // still see the third's KESTROVA_MODEL and report m-env in place of home-model.
    std::vector<std::unique_ptr<ScopedVariable>> set;
    for (const auto& [name, value] : c.environment) set.push_back(std::make_unique<ScopedVariable>(name, value));
    const std::map<std::string, std::string> shown = shown_connection(c.flags);
    EXPECT_EQ(shown.at("base_url"), c.base_url) << c.what;
    EXPECT_EQ(shown.at("api_key"), c.api_key) << c.what;
    EXPECT_EQ(shown.at("model"), c.model) << c.what;
  }
  // Without a settings file, the defaults; the key is never shown whole.
  fs::remove(settings_file());
  // With the file gone and no variable or flag given, every value falls through to the last layer;
  // the key there is empty.
  const std::map<std::string, std::string> defaults = shown_connection({});
  EXPECT_EQ(defaults.at("api_key"), "@default");
  EXPECT_EQ(defaults.at("model"), "gpt-4o-mini@default");
  EXPECT_EQ(ok({"config", "show"}).find("sk-"), std::string::npos);
}

// Checks the layers by what reaches the model service, where the test above checks what config
// show reports. The second half makes the service slow to see which time-out was in force.
TEST_F(CliScripting, RunsUseTheLaidConnectionAndItsTimeOut) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  // The file's address is not that of the test's model service, so the run below can succeed only
  // if --base-url replaces it.
  write_settings("http://127.0.0.1:1/v1", "sk-file", "file-model");
  const std::string id = create_cli_project();
  // The content of a model's message is a string that itself holds JSON, hence the quoting of an
  // object already written as JSON.
  model_.answer(json::quote(R"({"hypothesis": "h"})"));
  {
    // The block ends the variable's life before the later runs, which take their key from the file
    // again.
    const ScopedVariable key("KESTROVA_API_KEY", "sk-from-env");
    ok({"run", id, "--base-url", model_.base_url(), "--model", "m-flag"});
  }
  // An assertion that stops the test, because the back() calls below need at least one recorded
  // request.
  ASSERT_EQ(model_.bodies().size(), 1u);
  EXPECT_EQ(model_.authorizations().back(), "Bearer sk-from-env");
  EXPECT_EQ(json::parse(model_.bodies().back()).as_object().at("model").as_string(), "m-flag");
  // The settings file was not written, and still holds its own key.
  EXPECT_EQ(model::setting_text(model::load_settings(), "api_key"), "sk-file");

  // A service slower than the time-out fails the call; the flag wins over the environment.
  model_.reply(200, R"({"choices": [{"message": {"content": "late"}}]})", std::chrono::milliseconds(2500));
  // From here on the address comes from the environment. The file's own address would make the
  // calls fail for a reason other than the time-out.
  const ScopedVariable base("KESTROVA_BASE_URL", model_.base_url());
  // A failed call still prints its JSON, so a script can read the outcome from standard output as
  // well as from the exit status.
  const CliResult by_flag = cli({"run", id, "--timeout", "1", "--json"});
  EXPECT_EQ(by_flag.status, 1) << by_flag.err;
  EXPECT_EQ(json::parse(by_flag.out).as_object().at("outcome").as_string(), "failed") << by_flag.out;
  {
    // The reply takes 2.5 s: a limit of 1 s gives up first and a limit of 30 s lets it arrive. The
    // second run therefore shows that the flag beat the variable. Status 3 marks an answer that
    // came but was not the JSON asked for, distinct from status 1 for a failed call.
    const ScopedVariable timeout("KESTROVA_TIMEOUT", "1");
    EXPECT_EQ(cli({"run", id}).status, 1);
    EXPECT_EQ(cli({"run", id, "--timeout", "30"}).status, 3);  // answered, in prose
  }
  // A value that is no number is refused by name instead of being replaced by a default time-out.
  const ScopedVariable bad("KESTROVA_TIMEOUT", "soon");
  const CliResult refused = cli({"run", id});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("KESTROVA_TIMEOUT must be a number, not 'soon'"), std::string::npos) << refused.err;
  EXPECT_EQ(cli({"run", id, "--timeout", "0"}).status, 1);
}

TEST_F(CliScripting, TheSettingsFileIsNamedWhenDamagedAndWarnedAboutWhenOthersMayReadIt) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  const std::string id = create_cli_project();
  // The text stops inside the api_key string, as a file cut off while being written would.
  kestrova::testing::write_text(settings_file(), R"({"base_url": "http://x.example/v1", "api_key": "sk-cut)");
  const CliResult cut = cli({"run", id});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("The settings file " + settings_file().string() + " is damaged: it is not well-formed JSON"),
            std::string::npos)
      << cut.err;
  // A damaged file must not pass for an empty one: that would end in a complaint about a missing
  // key and send the user looking in the wrong place.
  EXPECT_EQ(cut.err.find("No API key"), std::string::npos) << cut.err;
  // Setting one member keeps the others, so it too depends on reading the file and has to fail
  // here.
  EXPECT_EQ(cli({"config", "set", "model", "m"}).status, 1);
  // Every value given above the file: the file is not needed, and not read.
  {
    // All three are needed. Leave one out and its value would have to come from the damaged file,
    // and the command would fail.
    const ScopedVariable key("KESTROVA_API_KEY", "sk-e");
    const ScopedVariable base("KESTROVA_BASE_URL", model_.base_url());
    const ScopedVariable name("KESTROVA_MODEL", "m");
    EXPECT_EQ(cli({"config", "show"}).status, 0);
  }

  write_settings(model_.base_url(), "sk-1234", "m");
  ::chmod(settings_file().c_str(), 0644);
  // Mode 0644 lets group and others read the file. The warning goes to standard error and the
  // status stays 0, so a script reading standard output goes on working.
  const CliResult open = cli({"config", "show"});
  EXPECT_EQ(open.status, 0);
  EXPECT_NE(open.err.find("warning: the settings file " + settings_file().string() +
                          " holds the API key and others may read it"),
            std::string::npos)
      << open.err;
  ::chmod(settings_file().c_str(), 0600);
  // The same content at mode 0600 gives no warning, which ties the warning to the permissions
  // alone.
  EXPECT_EQ(cli({"config", "show"}).err, "");
}

// Writes settings once through the program and once through the model functions, and expects the
// same file from both. It also covers the ways in which a value or a name is refused.
TEST_F(CliScripting, ConfigSetAndProfileUseWriteWhatThePagesWrite) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  write_settings("http://file.example/v1", "sk-file", "file-model");
  EXPECT_EQ(ok({"config", "set", "model", "gpt-x"}), "model saved: gpt-x\n");
  // Only the model changed; the other members kept their values and their places.
  EXPECT_EQ(json::dump(json::Value(model::load_settings()), json::Style::SingleLine),
            R"({"base_url": "http://file.example/v1", "api_key": "sk-file", "model": "gpt-x"})");
  // Arguments can be seen in process lists and kept in shell history, so a key given as one is
  // refused with status 2, as a wrong use of the command.
  const CliResult on_line = cli({"config", "set", "api_key", "sk-visible"});
  EXPECT_EQ(on_line.status, 2);
  EXPECT_NE(on_line.err.find("give the API key on standard input"), std::string::npos) << on_line.err;
  // A lone "-" means standard input. The line end typed after the key must not become part of it,
  // as the saved value below shows; the reply itself carries only the masked key.
  const CliResult from_input = run_cli({"config", "set", "api_key", "-", "--json"}, "sk-typed-1234\n");
  EXPECT_EQ(from_input.status, 0) << from_input.err;
  EXPECT_EQ(json::parse(from_input.out).as_object().at("value").as_string(), model::hidden_key("sk-typed-1234"));
  EXPECT_EQ(model::setting_text(model::load_settings(), "api_key"), "sk-typed-1234");
  // Status 1, not 2: the command is well formed but the value is refused, here for its scheme.
  EXPECT_EQ(cli({"config", "set", "base_url", "ftp://x"}).status, 1);
  EXPECT_NE(cli({"config", "set", "modle", "x"}).err.find("did you mean 'model'?"), std::string::npos);

  // The name outside ASCII has to survive the command line, the stored profiles and the JSON
  // output unchanged.
  model::create_profile({"本地", "http://local.example/v1", "sk-local", "qwen"});
  model::create_profile({"lab", "http://lab.example/v1", "sk-lab", "lab-model"});
  const CliResult unknown = cli({"profile", "use", "lba"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("No profile named 'lba' (did you mean 'lab'?)"), std::string::npos) << unknown.err;

  ok({"profile", "use", "本地"});
  // Read before the file is removed below. The first copy was written over older settings and the
  // second from nothing, so equal bytes also show that no older member was left behind.
  const std::string by_cli = kestrova::testing::read_text(settings_file());
  struct stat st {};
  ASSERT_EQ(::stat(settings_file().c_str(), &st), 0);
  // st_mode also holds the file type; the mask keeps only the permission bits. 0600 leaves the
  // file to its owner, as it holds the key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove(settings_file());
  model::use_profile("本地");  // what 使用此配置 calls
  EXPECT_EQ(by_cli, kestrova::testing::read_text(settings_file()));

  // The profiles come in the order they were created, and only the one just chosen is marked as in
  // use.
  const json::Array listed = json_of({"profile", "list"}).as_array();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].as_object().at("in_use"), json::Value(true));
  EXPECT_EQ(listed[0].as_object().at("api_key").as_string(), model::hidden_key("sk-local"));
  EXPECT_EQ(listed[1].as_object().at("in_use"), json::Value(false));
  // Without a name, profile show describes the profile in use.
  EXPECT_EQ(json_of({"profile", "show"}).as_object().at("name").as_string(), "本地");
  EXPECT_EQ(ok({"profile", "list"}).find("sk-"), std::string::npos);
}

// Walks the command table itself, so a command, option or example added there is checked without a
// change to this test.
TEST_F(CliScripting, HelpComesFromTheTableInEveryForm) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  // With no command the whole help goes to standard output and a single line to standard error.
  // The status is 2, so a script does not take it for success.
  const CliResult none = cli({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "kestrova-cli: no command given\n");
  EXPECT_EQ(none.out, ok({"--help"}));
  EXPECT_EQ(none.out, ok({"help"}));
  for (const CommandDoc& c : command_docs()) {
    const std::string name(c.name);
    // The line start, the two blanks and the blank after the name make this match an entry of the
    // list, not a mention in some description or the front of a longer name.
    EXPECT_NE(none.out.find("\n  " + name + " "), std::string::npos) << name;
    const std::string help = ok({"help", name});
    EXPECT_TRUE(help.starts_with("usage: kestrova-cli " + name)) << help;
    EXPECT_EQ(ok({name, "-h"}), help) << name;
    EXPECT_EQ(ok({name, "--help"}), help) << name;
    for (const OptionDoc& o : c.options) EXPECT_NE(help.find("--" + std::string(o.name)), std::string::npos) << name;
    for (const ExampleDoc& e : c.examples) EXPECT_NE(help.find(std::string(e.command)), std::string::npos) << name;
  }
  EXPECT_EQ(ok({"version"}), ok({"--version"}));
}

TEST_F(CliScripting, TyposAreSuggestedAndOnlyWholeOptionNamesCount) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  const std::string id = create_cli_project();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // "--js" and "--rep" are beginnings of real options and must still be refused, though many
  // option parsers accept such short forms. Taking them would let a later option change the
  // meaning of an existing script.
  const Case cases[] = {
      {{"porjects"}, "unknown command 'porjects' (did you mean 'projects'?)"},
      {{"help", "rnu"}, "unknown command 'rnu' (did you mean 'run'?)"},
      {{"run", id, "--repaet", "2"}, "unknown option '--repaet' (did you mean '--repeat'?)"},
      {{"projects", "--js"}, "unknown option '--js' (did you mean '--json'?)"},
      {{"run", id, "--rep", "2"}, "unknown option '--rep' (did you mean '--repeat'?)"},
      {{"projects", "--json=yes"}, "option '--json' takes no value"},
      {{"projects", "--fields", "project_id,progres"}, "'progres' is not a member of its JSON output (did you mean"},
      {{"loop", "strat", id}, "unknown loop action 'strat'"},
      {{"profile", "lsit"}, "unknown profile action 'lsit' (did you mean 'list'?)"},
  };
  for (const Case& c : cases) {
    const CliResult r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first line end must be the last character, so the message is exactly one line. On empty
    // text both sides would be npos and agree; the check above rules that case out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // --name=value for every option that takes a value, and -nVALUE.
  EXPECT_EQ(json_of({"micro-loop", id, "phase0_ethics", "--iterations=2", "--prompt=p"})
                .as_object()
                .at("iterations")
                .as_array()
                .size(),
            2u);
  EXPECT_EQ(json_of({"micro-loop", id, "phase0_ethics", "-n3"}).as_object().at("iterations").as_array().size(), 3u);
}

// Without --strict an unknown status is stored and warned about; with it the command fails and the
// project file stays as it was.
TEST_F(CliScripting, StatusesOutsideTheThreeAreWarnedAboutOrRefused) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  const std::string id = create_cli_project();
  const CliResult done = cli({"task", id, "phase0_ethics", "done"});
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.err.find("warning: status 'done' is not pending, in_progress or complete"), std::string::npos)
      << done.err;
  EXPECT_EQ(project_file(id).at("tasks").as_object().at("phase0_ethics").as_string(), "done");
  const CliResult strict = cli({"task", id, "phase0_ethics", "compelte", "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("(did you mean 'complete'?)"), std::string::npos) << strict.err;
  // Still the value from the first command: the refused one wrote nothing.
  EXPECT_EQ(project_file(id).at("tasks").as_object().at("phase0_ethics").as_string(), "done");
  const CliResult known = cli({"task", id, "phase0_ethics", "in_progress", "--strict"});
  EXPECT_EQ(known.status, 0);
  EXPECT_EQ(known.err, "");
}

// Holds the table of JSON members and the real output to each other in both directions: each
// case's output must have the members documented for it, in that order, and each documented form
// must have a case.
TEST_F(CliScripting, EveryCommandPrintsOneJsonLineWithItsDocumentedMembers) {
  store_settings();
  // The profile uses the same model service, so both sides of a comparison get an answer.
  model::create_profile({"lab", model_.base_url(), "sk-test", "gpt-4o-mini"});
  model_.answer(json::quote(R"({"hypothesis": "h", "prediction": "p"})"));
  const std::string id =
      json_of({"create", "--discipline", "physics", "--direction", "condensed_matter", "--title", "T"})
          .as_object()
          .at("project_id")
          .as_string();
  // Phase 0 has to be complete before the advance case below, and the micro-loop case after it
  // works on a task of phase 1.
  for (const engine::TaskDef& t : engine::PHASE_0_TASKS) ok({"task", id, std::string(t.id), "complete"});
  const std::string comparison =
      json_of({"compare", id, "--profile", "lab", "--model", "m2"}).as_object().at("comparison").as_string();
  struct Case {
    std::vector<std::string> args;
    std::string command, action;
  };
  // The cases share one project and run in this order. Results and measure name iteration 1, which
  // must exist by then, and choose and rate use the comparison made above. A new case has to go
  // where the project is in the state it needs.
  const std::vector<Case> cases = {
      {{"projects"}, "projects", ""},
      {{"show", id}, "show", ""},
      {{"task", id, "phase0_ethics", "complete"}, "task", ""},
      {{"advance", id}, "advance", ""},
      {{"micro-loop", id, "phase1_preprocessing", "-n", "1"}, "micro-loop", ""},
      {{"loop", "start", id, "--max", "5"}, "loop", "start"},
      {{"loop", "config", id, "--min-confidence", "0.5"}, "loop", "config"},
      {{"run", id}, "run", ""},
      {{"run", id, "--no-model"}, "run", ""},
      {{"compare", id, "--profile", "lab", "--model", "m2"}, "compare", ""},
      {{"choose", id, comparison, "A"}, "choose", ""},
      {{"rate", id, comparison, "A", "4"}, "rate", ""},
      {{"scorecard"}, "scorecard", ""},
      {{"loop", "status", id}, "loop", "status"},
      {{"loop", "converge", id}, "loop", "converge"},
      {{"loop", "redirect", id, "--reason", "r"}, "loop", "redirect"},
      {{"loop", "mark", id, "aborted"}, "loop", "mark"},
      {{"results", id, "1", "--status", "supported", "--confidence", "0.5"}, "results", ""},
      {{"measure", id, "1", "--name", "yield", "--value", "82.5", "--unit", "%"}, "measure", ""},
      {{"calls", id}, "calls", ""},
      {{"verify", id}, "verify", ""},
      {{"export", id}, "export", ""},
      {{"locale", id, "en"}, "locale", ""},
      {{"disciplines"}, "disciplines", ""},
      {{"directions", "physics"}, "directions", ""},
      {{"search", "quantum"}, "search", ""},
      {{"config", "show"}, "config", "show"},
      {{"config", "set", "model", "gpt-4o-mini"}, "config", "set"},
      {{"profile", "list"}, "profile", "list"},
      {{"profile", "show", "lab"}, "profile", "show"},
      {{"profile", "use", "lab"}, "profile", "use"},
      {{"help", "run"}, "help", ""},
      {{"version"}, "version", ""},
  };
  // Entries are command, blank, action. A command without actions therefore ends in a blank, as
  // "create " does.
  std::set<std::string> covered{"create "};  // above
  for (const Case& c : cases) {
    const CommandDoc* command = find_command_doc(c.command);
    ASSERT_NE(command, nullptr) << c.command;
    const JsonDoc* doc = find_json_doc(*command, c.action);
    ASSERT_NE(doc, nullptr) << c.command << " " << c.action;
    const json::Value v = json_of(c.args);
    // For a command that prints a list, the documented members are those of one element. The list
    // must hold at least one by then, so its case has to come after something was stored.
    const json::Object& first = v.is_array() ? v.as_array().at(0).as_object() : v.as_object();
    EXPECT_EQ(keys_of(first), words_of(doc->fields)) << c.command << " " << c.action;
    // Records the action of the entry found, not the one asked for, so the text matches what the
    // loop below builds from the same table.
    covered.insert(c.command + " " + std::string(doc->action));
  }
  for (const CommandDoc& c : command_docs())
    for (const JsonDoc& j : c.json)
      EXPECT_TRUE(covered.contains(std::string(c.name) + " " + std::string(j.action)))
          << c.name << " " << j.action << " has no case";

  // The manual's JSON OUTPUT section lists the same members.
  const std::string manual = manual_page("1", "today");
  // Starting at the heading keeps earlier sections from satisfying the search. Without the
  // heading, find gives npos and substr throws, which fails the test.
  const std::string section = manual.substr(manual.find(".SH JSON OUTPUT"));
  for (const CommandDoc& c : command_docs())
    for (const JsonDoc& j : c.json) {
      std::string fields;
      // In manual page source a hyphen meant literally is written "\-", so a member "a-b" has to
      // be looked for as "a\-b". The \fB and \fR below turn bold on and off.
      for (char ch : j.fields) fields += ch == '-' ? std::string("\\-") : std::string(1, ch);
      EXPECT_NE(section.find("Members: \\fB" + fields + "\\fR"), std::string::npos) << c.name << " " << j.action;
    }

  // --fields keeps the members named, in that order.
  const json::Array picked = json_of({"projects", "--fields", "progress,project_id"}).as_array();
  ASSERT_EQ(picked.size(), 1u);
  // The documented order gives way to the order asked for: progress comes first here.
  EXPECT_EQ(keys_of(picked[0].as_object()), (std::vector<std::string>{"progress", "project_id"}));
  // Naming fields is enough to get JSON; adding --json changes nothing, nor does writing the
  // option with "=".
  EXPECT_EQ(ok({"version", "--fields", "version"}), ok({"version", "--json", "--fields=version"}));
}

TEST_F(CliScripting, ProjectsJsonCarriesTheConsolesColumns) {
  store_settings();
  const std::string id = create_cli_project("Lenses");
  // Adds an iteration without asking the model, which accounts for the count of 1 below.
  ok({"run", id, "--no-model"});
  ok({"task", id, "phase0_ethics", "complete"});
  const json::Object p = json_of({"projects"}).as_array().at(0).as_object();
  const json::Object file = project_file(id);
  EXPECT_EQ(p.at("direction"), file.at("direction"));
  EXPECT_EQ(p.at("research_mode"), file.at("research_mode"));
  EXPECT_EQ(p.at("phase_name").as_string(), "Phase 0: Foundation / 构建基础");
  EXPECT_EQ(p.at("iteration_count"), json::Value(1));
  // One task of nineteen is complete, about 0.0526. The comparison is exact, so the number must be
  // printed with enough digits to read back as the same double.
  EXPECT_EQ(p.at("progress").as_real(), 1.0 / 19.0);
  EXPECT_EQ(p.at("created_at"), file.at("created_at"));
  EXPECT_EQ(p.at("updated_at"), file.at("updated_at"));
}

// Runs kestrova-cli with its standard error on a pseudo-terminal (standard
// output to a file) and returns what the terminal received.
std::string on_terminal(const std::vector<std::string>& args, const fs::path& out_file) {
  int master = -1;
  // The child starts with its input, output and errors all on the new terminal; the parent gets
  // the other end in master. The child then moves only its standard output to the file.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    std::vector<std::string> text{KESTROVA_CLI_PATH};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of text, so they are taken once that list is complete;
    // growing it afterwards could move the strings. execv needs the null pointer that ends the
    // list.
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(KESTROVA_CLI_PATH, argv.data());
    ::_exit(127);
  }
  std::string seen;
  char buf[4096];
  // Reads until the program has ended. Waiting for it first could hang: once the terminal's buffer
  // is full the program blocks in its write and never exits.
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      seen.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO: the program ended and closed the terminal
  }
  ::close(master);
  // Collects the child, so that it leaves no zombie and the output file is complete when the
  // caller reads it.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seen;
}

TEST_F(CliScripting, ProgressShowsOnATerminalAndNotOnAPipe) {
  store_settings();
  const std::string id = create_cli_project();
  // A wait of 1.3 s is long enough for the counter to show both 0 s and 1 s before the answer
  // comes.
  model_.reply(200, R"({"choices": [{"message": {"content": "{\"hypothesis\": \"h\"}"}}]})",
               std::chrono::milliseconds(1300));
  const fs::path out = home_.path() / "out.txt";
  // In English here; the run below, in the default language, says the same in Chinese.
  const std::string terminal = on_terminal({"run", id, "--repeat", "2", "--lang", "en"}, out);
  EXPECT_NE(terminal.find("run 1/2: waiting for the model… 0 s"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("run 1/2: waiting for the model… 1 s"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("run 2/2: waiting for the model… 0 s"), std::string::npos) << terminal;
  // A carriage return followed by the terminal code that erases to the end of the line.
  EXPECT_TRUE(terminal.ends_with("\r\x1b[K")) << terminal;  // wiped before the answers were printed
  const std::string printed = kestrova::testing::read_text(out);
  EXPECT_EQ(printed.find("waiting"), std::string::npos);
  EXPECT_NE(printed.find("Iteration #2"), std::string::npos) << printed;

  // --quiet wins over the terminal: nothing at all is written there, not even the code that wipes
  // the line.
  EXPECT_EQ(on_terminal({"run", id, "--quiet"}, out), "");

  const CliResult piped = cli({"run", id});
  EXPECT_EQ(piped.err, "");
  // The fourth iteration: two came from --repeat 2, the third from the quiet run.
  EXPECT_NE(piped.out.find("迭代 #4"), std::string::npos) << piped.out;
  // On a pipe --progress writes whole lines instead of redrawing one. The test stops short of the
  // seconds, which vary from run to run.
  const CliResult asked = cli({"run", id, "--progress", "--lang", "en"});
  EXPECT_TRUE(asked.err.starts_with("run 1/1: asking the model\nrun 1/1: answered after ")) << asked.err;
  const CliResult in_chinese = cli({"run", id, "--progress"});
  EXPECT_TRUE(in_chinese.err.starts_with("运行 1/1：正在询问模型\n运行 1/1：") &&
              in_chinese.err.find("秒后已回答") != std::string::npos)
      << in_chinese.err;
}

// The variable is set before the project is created, so projects and settings both go to the new
// folder and the usual one gets no copy.
TEST_F(CliScripting, KestrovaHomeChoosesTheDataFolder) {
  const fs::path elsewhere = home_.path() / "elsewhere";
  const ScopedVariable home("KESTROVA_HOME", elsewhere.string());
  const std::string id = create_cli_project();
  EXPECT_TRUE(fs::exists(elsewhere / "projects" / (id + ".json")));
  EXPECT_FALSE(fs::exists(home_.projects_dir() / (id + ".json")));
  ok({"config", "set", "model", "m"});
  EXPECT_TRUE(fs::exists(elsewhere / "desktop-config.json"));
  EXPECT_EQ(json_of({"config", "show"}).as_object().at("data_dir").as_string(), elsewhere.string());
}

// The bash completion as the package installs it, run by bash.
std::vector<std::string> bash_completes(const std::vector<std::string>& words) {
  // Plays the part of bash, which hands a completion function the words typed and the index of the
  // one under the cursor, and takes the candidates from COMPREPLY. The last word is the one
  // completed, so words must not be empty; '' there stands for a cursor after a blank. A word must
  // not hold a single quote.
  std::string line = "COMP_WORDS=(";
  for (const std::string& w : words) line += " '" + w + "'";
  line += "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; _kestrova_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const fs::path cli_dir = fs::path(KESTROVA_CLI_PATH).parent_path();
  // The folder of the program under test comes first in PATH, so a kestrova-cli installed
  // elsewhere is not picked up in its place.
  const std::string script =
      "PATH=" + cli_dir.string() + ":$PATH; source " + std::string(KESTROVA_BASH_COMPLETION) + "; " + line;
  const fs::path dir = fs::path(KESTROVA_CLI_PATH).parent_path() / "completion-test";
  fs::create_directories(dir);
  // The process id keeps test processes that run at the same time from overwriting each other's
  // files. Putting the script in a file spares it a second round of shell quoting.
  const fs::path file = dir / ("run-" + std::to_string(::getpid()) + ".bash");
  const fs::path out = dir / ("out-" + std::to_string(::getpid()));
  kestrova::testing::write_text(file, script + "\n");
  const std::string command = "bash " + file.string() + " > " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << script;
  const std::string text = kestrova::testing::read_text(out);
  fs::remove(out);
  fs::remove(file);
  // printf ends each candidate with a line end; these become blanks for words_of. With no
  // candidates it still prints one empty line, which the trimming turns into an empty list. A
  // candidate with a blank in it would come out as two.
  return words_of([&] {
    std::string s = text;
    for (char& c : s)
      if (c == '\n') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }());
}

// Ids and profile names come from the test's own data folder, while commands, options and statuses
// are fixed words. The expected lists are compared in order, so "pro" must give projects before
// profile.
TEST_F(CliScripting, BashCompletesCommandsOptionsAndStoredValues) {
  const std::string id = create_cli_project();
  model::create_profile({"lab", "http://lab.example/v1", "", "m"});
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    Words expected;
  };
  const Case cases[] = {
      {{"kestrova-cli", "show", ""}, {id}},
      {{"kestrova-cli", "pro"}, {"projects", "profile"}},
      {{"kestrova-cli", "task", id, "phase0_eth"}, {"phase0_ethics"}},
      {{"kestrova-cli", "task", id, "phase0_ethics", "in"}, {"in_progress"}},
      {{"kestrova-cli", "create", "--discipline", "phys"}, {"physics"}},
      {{"kestrova-cli", "create", "--discipline", "physics", "--direction", "condensed"}, {"condensed_matter"}},
      {{"kestrova-cli", "run", id, "--rep"}, {"--repeat"}},
      {{"kestrova-cli", "run", id, "--profile", ""}, {"lab"}},
      {{"kestrova-cli", "loop", "st"}, {"start", "status"}},
      {{"kestrova-cli", "loop", "status", ""}, {id}},
      {{"kestrova-cli", "loop", "start", id, "--mode", "ab"}, {"abduction"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += " '" + w + "'";
    EXPECT_EQ(bash_completes(c.words), c.expected) << shown;
  }
}

}  // namespace
}  // namespace kestrova::cli::testing
