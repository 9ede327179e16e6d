// The research language from the command line: create --locale, the locale
// command, and what a run asks and an export writes in it.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_fixture.h"
#include "support/cjk_text.h"

namespace kestrova::cli::testing {
namespace {

namespace fs = std::filesystem;

// The language file exists just while a project has an explicit choice, so tests look for its
// presence as well as its content. The two helpers see the same choice from both sides: the stored
// file, and what the locale command reports as JSON.
class CliLocale : public CliTest {
 protected:
  fs::path language_file(const std::string& id) { return home_.projects_dir() / id / "language.json"; }
  json::Object locale_of(const std::string& id) { return json_of({"locale", id}).as_object(); }
};

TEST_F(CliLocale, CreateChoosesAndLocaleShowsAndChanges) {
  const std::string id = json_of({"create", "--discipline", "physics", "--direction", "condensed_matter", "--title",
                                  "T", "--locale", "zh"})
                             .as_object()
                             .at("project_id")
                             .as_string();
  EXPECT_EQ(project_file(id).at("locale").as_string(), "zh");
  // The bytes are compared, so the indentation and the final newline are part of what is expected.
  EXPECT_EQ(kestrova::testing::read_text(language_file(id)), "{\n  \"language\": \"zh\"\n}\n");
  EXPECT_EQ(locale_of(id), (json::Object{{"project_id", id}, {"language", "zh"}, {"chosen", true}}));

  // Setting a language prints the same object that the reading form prints, with the new value
  // already in it.
  EXPECT_EQ(json_of({"locale", id, "en"}).as_object(),
            (json::Object{{"project_id", id}, {"language", "en"}, {"chosen", true}}));
  EXPECT_EQ(project_file(id).at("locale").as_string(), "en");
  EXPECT_NE(ok({"locale", id}).find("English"), std::string::npos);  // named in its own words

  // "auto" takes the choice back. The language file goes and chosen turns false, but the project's
  // own locale field keeps its last value, here "en".
  const json::Object following = json_of({"locale", id, "auto"}).as_object();
  EXPECT_EQ(following.at("chosen").as_bool(), false);
  EXPECT_FALSE(fs::exists(language_file(id)));
  EXPECT_EQ(project_file(id).at("locale").as_string(), "en");
  EXPECT_EQ(locale_of(id), following);

  // A project created without the option has not chosen.
  const std::string plain = create_cli_project();
  EXPECT_FALSE(fs::exists(language_file(plain)));
  EXPECT_EQ(locale_of(plain).at("chosen").as_bool(), false);
}

TEST_F(CliLocale, RefusalsChangeNothing) {
  // The project is made before the cases run, so its text can be compared once all of them have
  // been refused.
  const std::string id = create_cli_project();
  const std::string before = file_text(id);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 is for arguments that are refused as such, status 1 for a well-formed command on a
  // project that does not exist. "EN" shows that case matters, and "auto" is a word for the locale
  // command but not for create.
  const Case cases[] = {
      {{"locale", id, "fr"}, 2},
      {{"locale", id, "EN"}, 2},
      {{"locale", id, "en", "zh"}, 2},
      {{"locale"}, 2},
      {{"locale", "proj-000000000000"}, 1},
      {{"locale", "proj-000000000000", "en"}, 1},
      {{"create", "--discipline", "physics", "--direction", "condensed_matter", "--title", "T", "--locale", "auto"}, 2},
      {{"create", "--discipline", "physics", "--direction", "condensed_matter", "--title", "T", "--locale", "de"}, 2},
  };
  for (const Case& c : cases) {
    const CliResult r = cli(c.args);
    // The last argument is printed to tell which case failed.
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_NE(r.err, "") << c.args.back();
  }
  EXPECT_EQ(file_text(id), before);
  EXPECT_FALSE(fs::exists(language_file(id)));
  EXPECT_FALSE(fs::exists(home_.projects_dir() / "proj-000000000000"));
  // Only the project made above is in the store.
  EXPECT_EQ(json_of({"projects"}).as_array().size(), 1u);
}

// A run asks the model in the project's language; its report is written in it.
TEST_F(CliLocale, RunsAndReportsFollowTheChoice) {
  store_settings();
  // The answer is JSON text inside a JSON string, as a model sends it. It is set once and serves
  // both runs below.
  model_.answer(json::quote(R"({"hypothesis": "Thin coatings crack"})"));
  const std::string id = create_cli_project();
  ok({"locale", id, "en"});
  ok({"run", id, "--question", "Why?"});
  // Requests are kept in order: body 0 belongs to the English run, body 1 to the Chinese one.
  const json::Array english = json::parse(model_.bodies().at(0)).as_object().at("messages").as_array();
  ASSERT_EQ(english.size(), 2u);
  for (const json::Value& m : english)
    EXPECT_FALSE(kestrova::testing::has_chinese(m.as_object().at("content").as_string()))
        << json::dump(m, json::Style::SingleLine);
  EXPECT_NE(english.back().as_object().at("content").as_string().find("Question: Why?\nAnswer in English."),
            std::string::npos);

  ok({"locale", id, "zh"});
  ok({"run", id, "--question", "Why?"});
  const json::Array chinese = json::parse(model_.bodies().at(1)).as_object().at("messages").as_array();
  // rfind with position 0 can match nowhere but at the start, so a result of 0 means the message
  // begins with this text.
  EXPECT_EQ(chinese.back().as_object().at("content").as_string().rfind("你是科研助手。学科：physics；", 0), 0u);
  const std::string report = ok({"export", id, "--markdown"});
  EXPECT_NE(report.find("## 工作流\n"), std::string::npos) << report;
  // The label is translated while the hypothesis stays in the model's own words.
  EXPECT_NE(report.find("- 选定假设：Thin coatings crack\n"), std::string::npos) << report;

  // Without a choice the headings are English again, though the last choice was "zh".
  ok({"locale", id, "auto"});
  EXPECT_NE(ok({"export", id, "--markdown"}).find("## Workflow\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::cli::testing
