// compare, choose, rate and scorecard as a process: several model services on
// 127.0.0.1 asked one question, the answers chosen and rated, and the
// scorecard of a prepared set of projects.
#include <gtest/gtest.h>

#include <iostream>

#include "cli/cli_fixture.h"
#include "common/json_write.h"
#include "model/profiles.h"
#include "research/compare.h"
#include "support/scored_projects.h"

namespace kestrova::cli::testing {
namespace {

// The hypothesis text here comes back as selected_hypothesis once this answer is recorded, so
// changing it means changing that expectation too.
const std::string kStructured = R"({"hypothesis": "Spin lifetime falls with temperature", "prediction": "T1 doubles"})";

// The base fixture first clears the language variables, then english_ sets KESTROVA_LANG. Base
// members are constructed before derived ones, so the program already speaks English when SetUp
// runs it.
class CliCompare : public CliTest {
 protected:
  // The expectations are the command line's English texts.
  const ScopedVariable english_{"KESTROVA_LANG", "en"};

  void SetUp() override {
    store_settings();
    // The object travels as a JSON string literal, quotes escaped, because a model's answer is
    // text that happens to contain JSON.
    model_.answer(json::quote(kStructured));
    prose_.answer(json::quote("just prose"));
    model::create_profile({"main", model_.base_url(), "sk-main-key", "model-main"});
    model::create_profile({"prose", prose_.base_url(), "sk-prose-key", "model-prose"});
    id_ = create_cli_project();
  }
  // Reads the project file anew on each call, so it shows what the last run of the program left
  // there. The array is returned by value: a reference into it lasts no longer than the full
  // expression that made the call.
  json::Array iterations() { return project_file(id_).at("iterations").as_array(); }

  // A second service whose answer holds no JSON object, which gives the comparison an
  // "unstructured" outcome beside a "compared" one.
  kestrova::testing::FakeModel prose_;
  std::string id_;
};

TEST_F(CliCompare, AnswersComeSideBySideAndOnlyTheChosenIsRecorded) {
  // Taken before comparing, to prove below that a comparison without --record leaves the project
  // file unchanged byte for byte.
  const std::string before = file_text(id_);
  const json::Object c = json_of({"compare", id_, "--profile", "main", "--profile", "prose", "--model", "model-other",
                                  "--question", "why?"})
                             .as_object();
  const std::string cid = c.at("comparison").as_string();
  const json::Array& answers = c.at("answers").as_array();
  // Stops the test here on a wrong count, since the lines below index up to answers[2]. Two
  // profiles and one --model make three, profiles first.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].as_object().at("profile").as_string(), "main");
  EXPECT_EQ(answers[0].as_object().at("outcome").as_string(), "compared");
  EXPECT_EQ(answers[0].as_object().at("answer").as_string(), kStructured);
  EXPECT_EQ(answers[1].as_object().at("outcome").as_string(), "unstructured");
  EXPECT_EQ(answers[2].as_object().at("model").as_string(), "model-other");
  EXPECT_EQ(answers[2].as_object().at("profile").as_string(), "") << "the settings' connection is no profile";
  EXPECT_TRUE(c.at("recorded").as_array().empty());
  EXPECT_EQ(file_text(id_), before);
  EXPECT_EQ(json::parse(prose_.bodies().at(0)).as_object().at("model").as_string(), "model-prose");

  // Label B is the second answer, the prose one. The refusal must not use up the comparison or an
  // iteration number: A is chosen from the same comparison next and becomes iteration 1.
  const CliResult prose = cli({"choose", id_, cid, "B"});
  EXPECT_EQ(prose.status, 1);
  EXPECT_NE(prose.err.find("holds no structured object"), std::string::npos) << prose.err;
  const json::Object chosen = json_of({"choose", id_, cid, "A"}).as_object();
  EXPECT_EQ(chosen.at("recorded"), json::Value(json::Array{json::Object{{"label", "A"}, {"iteration", 1}}}));
  ASSERT_EQ(iterations().size(), 1u);
  EXPECT_EQ(iterations()[0].as_object().at("abduction").as_object().at("selected_hypothesis").as_string(),
            "Spin lifetime falls with temperature");
  EXPECT_EQ(ok({"rate", id_, cid, "B", "2"}), "Rated B 2 of 5\n");
  EXPECT_EQ(cli({"rate", id_, cid, "B", "6"}).status, 1);
  // Still 2: the refused rating of 6 did not replace the one stored before it.
  EXPECT_EQ(research::read_comparison(id_, cid).rating("B"), 2);
  EXPECT_EQ(research::read_calls(id_).receipts.size(), 4u);  // three calls, and A's recording

  // --record records right away.
  const json::Object recorded =
      json_of({"compare", id_, "--profile", "main", "--profile", "prose", "--record", "A"}).as_object();
  // Iteration 2, because choosing A from the first comparison already made iteration 1.
  EXPECT_EQ(recorded.at("recorded").as_array().at(0).as_object().at("iteration").as_int(), 2);
  EXPECT_EQ(iterations().size(), 2u);
}

TEST_F(CliCompare, BlindComparisonsNameNoModelUntilChosen) {
  const CliResult r = cli({"compare", id_, "--profile", "main", "--profile", "prose", "--blind"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("model-main"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("model-prose"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(blind)"), std::string::npos) << r.out;
  // The id must be read before the next compare runs, as that adds a comparison of its own and
  // back() would then name it.
  const std::string cid = research::read_comparisons(id_).back().id;
  const json::Object j = json_of({"compare", id_, "--profile", "main", "--profile", "prose", "--blind"}).as_object();
  for (const json::Value& a : j.at("answers").as_array()) {
    EXPECT_TRUE(a.as_object().at("model").is_null());
    EXPECT_TRUE(a.as_object().at("profile").is_null());
  }
  // Recording nothing still ends the blindness: the models are named, and the project gains no
  // iteration.
  const std::string revealed = ok({"choose", id_, cid, "--none"});
  EXPECT_NE(revealed.find("Recorded none of the answers\n"), std::string::npos) << revealed;
  EXPECT_NE(revealed.find("model-main (profile main)"), std::string::npos) << revealed;
  EXPECT_TRUE(iterations().empty());
}

TEST_F(CliCompare, WrongUseIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  };
  // Status 2 is for a command line that is wrong in itself, 1 for a well-formed one that cannot be
  // carried out. The last two cases show the order of checks: with the same unknown comparison id,
  // a missing label gives 2, and with label A the lookup fails and gives 1.
  const std::vector<Case> cases = {
      {{"compare", id_, "--profile", "main"}, 2, "2 to 6 models"},
      {{"compare", id_, "--profile", "main", "--profile", "prose", "--blind", "--record", "A"}, 2, "--blind"},
      {{"compare", id_, "--profile", "main", "--profile", "nosuch"}, 1, "No profile named 'nosuch'"},
      {{"compare", "proj-000000000000", "--profile", "main", "--profile", "prose"}, 1, "proj-000000000000"},
      {{"choose", id_, "cmp-000000000000"}, 2, "--none"},
      {{"choose", id_, "cmp-000000000000", "A"}, 1, "no comparison cmp-000000000000"},
  };
  for (const Case& c : cases) {
    const CliResult r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  model_.reply(500, "{}");
  prose_.reply(500, "{}");
  const CliResult none = cli({"compare", id_, "--profile", "main", "--profile", "prose"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("No model answered"), std::string::npos) << none.err;
  // Exactly one receipt for each of the two services, so the refused commands above left none, not
  // even the one that named a valid profile beside 'nosuch'.
  EXPECT_EQ(research::read_calls(id_).receipts.size(), 2u) << "the failed calls keep their receipts";
}

// The scorecard of the prepared set, as a person and a script read it.
TEST_F(CliCompare, TheScorecardOfAPreparedSet) {
  kestrova::testing::write_scored_projects();
  const std::string text = ok(
      {"scorecard", "--project", kestrova::testing::kScoredProject1, "--project", kestrova::testing::kScoredProject2});
  std::cout << text;  // the scorecard as printed, for whoever reads the test's log
  EXPECT_NE(text.find("0.070 (n 3, 0.000–0.160)"), std::string::npos) << text;
  EXPECT_NE(text.find("0.490 (n 1)"), std::string::npos) << text;
  EXPECT_NE(text.find("2 projects, 8 iterations, 2 of them made by no model on record"), std::string::npos) << text;
  // Without --project the scorecard covers every project, including the one from SetUp, which must
  // add no row.
  const json::Array all = json_of({"scorecard"}).as_array();
  ASSERT_EQ(all.size(), 3u);  // the project made in SetUp has no calls
  const json::Object& alpha = all[0].as_object();
  EXPECT_EQ(alpha.at("model").as_string(), "alpha");
  EXPECT_EQ(alpha.at("iterations").as_int(), 3);
  EXPECT_EQ(alpha.at("supported").as_int(), 2);
  EXPECT_EQ(alpha.at("brier").as_object().at("n").as_int(), 3);
  // The score is computed in floating point, so it is compared within a tolerance.
  EXPECT_NEAR(alpha.at("brier").as_object().at("score").as_real(), 0.07, 1e-12);
  EXPECT_EQ(alpha.at("mean_rating").as_real(), 5.0);
  EXPECT_EQ(alpha.at("tokens_per_iteration").as_real(), 100.0);
  const json::Object& gamma = all[2].as_object();
  // Null, not 0, where there is nothing to score: 0 is the best possible Brier score and would
  // read as perfect forecasts.
  EXPECT_TRUE(gamma.at("brier").is_null());
  EXPECT_TRUE(gamma.at("tokens_per_iteration").is_null());
}

}  // namespace
}  // namespace kestrova::cli::testing
