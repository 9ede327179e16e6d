// Comparisons without any page: one question to three model services on
// 127.0.0.1 that answer, fail and stay silent, the receipts they leave, the
// answer chosen and recorded, blind labels and ratings.
#include "research/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/json_parse.h"
#include "engine/engine.h"
#include "model/profiles.h"
#include "model/settings.h"
#include "research/call_totals.h"
#include "research/comparison_table.h"
#include "support/fake_model.h"
#include "support/temp_home.h"

namespace kestrova::research {
namespace {

// The text is a JSON string literal, with its outer quotes and escapes, whose value is itself a
// JSON object: the answer travels as text inside the service's JSON reply.
constexpr const char* kAnswer =
    R"("{\"hypothesis\": \"Thin films crack\", \"experiment_design\": \"Cycle 20 samples\", \"prediction\": \"Cracks after 50 cycles\", \"metrics\": [\"crack length\"]}")";

// Gives each test three local services, a profile for each of them and a saved project. Tests name
// services by profile and find an answer again by its label.
class CompareTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    model::resolve_settings_path();
    // Runs that name no answerer use these settings, so they reach the fast service too, but with
    // model "m" and not "model-fast".
    model::save_settings(json::Object{{"base_url", fast_.base_url()}, {"api_key", "sk-test-key"}, {"model", "m"}});
    fast_.answer(kAnswer);
    failing_.reply(500, R"({"error": {"message": "down"}})", std::chrono::milliseconds(100));
    silent_.hold();
    model::create_profile({"fast", fast_.base_url(), "sk-fast-key-1", "model-fast", 1.0, 2.0});
    model::create_profile({"failing", failing_.base_url(), "sk-fail-key-1", "model-fail"});
    model::create_profile({"silent", silent_.base_url(), "sk-silent-key", "model-silent"});
    id_ = saved_project();
  }
  // A test that stops early at an ASSERT can leave the silent service's call waiting; cancelling
  // ends it before the members are destroyed.
  void TearDown() override { table_.cancel_all(); }

  // Each call makes a project of its own, so a test can run the same question in a second one
  // without disturbing the first.
  static std::string saved_project() {
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "Lenses");
    p.save();
    return p.project_id;
  }
  // The result follows the order of the names, not that of the stored profiles, and labels without
  // blinding follow it in turn. A name with no profile adds nothing, so a misspelt one gives a
  // shorter list.
  static std::vector<Answerer> answerers(const std::vector<std::string>& names) {
    std::vector<Answerer> out;
    const model::Profiles profiles = model::load_profiles();
    for (const std::string& n : names)
      for (const model::Profile& p : profiles.items)
        if (p.name == n) out.push_back(answerer_of(p));
    return out;
  }
  // Needed for blind comparisons, where the label of a profile is not known beforehand. An empty
  // result means the profile is not among the answers.
  static std::string label_of(const Comparison& c, const std::string& profile) {
    for (const ComparedAnswer& a : c.answers)
      if (a.profile == profile) return a.label;
    return "";
  }
  // The whole stored text, so that comparing it before and after shows any change to the project,
  // not just a new iteration.
  std::string stored(const std::string& id) { return engine::ProjectState::stored_text(id); }

  testing::FakeModel fast_, failing_, silent_;
  std::string id_;
  // Declared last and so destroyed first, while the services its calls talk to still exist.
  ComparisonTable table_;
};

// The silent service waits until its answer is cancelled; the others end on
// their own. Nothing is recorded until the researcher chooses, every call
// leaves its receipt, and the chosen answer becomes exactly the iteration a
// console run of it records.
TEST_F(CompareTest, AnswersAreKeptAndOnlyTheChosenOneIsRecorded) {
  const std::string before = stored(id_);
  // Without blinding the labels follow the order of the names: A is fast, B failing, C silent.
  PreparedComparison prepared =
      prepare_comparison(id_, "Do coatings crack?", answerers({"fast", "failing", "silent"}), false, FrontEnd::Console);
  // Copied before the prepared comparison is moved into the table, since its id and labels are
  // used to the end of the test.
  const Comparison c = prepared.comparison;
  ASSERT_EQ(c.answers.size(), 3u);
  EXPECT_EQ(c.answers[0], (ComparedAnswer{"A", "fast", fast_.base_url(), "model-fast"}));
  EXPECT_EQ(label_of(c, "silent"), "C");
  ASSERT_TRUE(table_.start(std::move(prepared), 30));
  EXPECT_FALSE(
      table_.start(prepare_comparison(id_, "again", answerers({"fast", "failing"}), false, FrontEnd::Console), 30))
      << "one comparison of a project at a time";

  const std::optional<AnswerEnd> a = table_.wait(c.id, "A");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, AnswerEnd::Kind::Answered);
  const std::optional<AnswerEnd> b = table_.wait(c.id, "B");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->kind, AnswerEnd::Kind::Failed);
  EXPECT_NE(b->failure.find("500"), std::string::npos) << b->failure;
  // Makes sure the request has arrived before it is cancelled: the call is then really under way,
  // and the silent service has a body to compare further down.
  ASSERT_TRUE(silent_.wait_for_requests(1));
  EXPECT_EQ(table_.waiting(c.id), std::vector<std::string>{"C"});
  EXPECT_EQ(table_.running(id_), c.id);
  EXPECT_EQ(stored(id_), before) << "nothing is recorded while the researcher has not chosen";
  EXPECT_TRUE(table_.cancel(c.id, "C"));
  EXPECT_EQ(table_.wait(c.id, "C")->kind, AnswerEnd::Kind::Cancelled);
  // Cancelling C ended the last open answer, and with it the comparison stops counting as running
  // for the project.
  EXPECT_FALSE(table_.running(id_).has_value());

  // The same messages went to every service: those of a console run.
  const std::string sent = fast_.bodies().at(0);
  // Only the messages are compared, because the bodies name different models.
  const json::Value messages = json::parse(sent).as_object().at("messages");
  EXPECT_EQ(json::parse(failing_.bodies().at(0)).as_object().at("messages"), messages);
  EXPECT_EQ(json::parse(silent_.bodies().at(0)).as_object().at("messages"), messages);
  // The plan can still be made after the fact because the project has not changed since the
  // comparison was prepared.
  EXPECT_EQ(messages, json::Value(plan_run(id_, "Do coatings crack?").messages));

  ComparisonState state = comparison_state(id_, c.id);
  ASSERT_EQ(state.answers.size(), 3u);
  // A usable answer is marked as compared and not as model_filled, because no iteration holds it
  // yet.
  EXPECT_EQ(state.answers[0].call->outcome, kCompared);
  EXPECT_EQ(state.answers[1].call->outcome, kFailed);
  EXPECT_EQ(state.answers[2].call->outcome, kCancelled);
  EXPECT_TRUE(state.answers[0].recordable());
  EXPECT_FALSE(state.answers[1].recordable());
  EXPECT_FALSE(state.decided());
  EXPECT_EQ(stored(id_), before);

  // B failed, C was cancelled, Z is no label here, A is given twice, and the last pair mixes a
  // good label with a failed one. The choice must be checked as a whole before anything is
  // written.
  for (const std::vector<std::string>& refused : {std::vector<std::string>{"B"}, {"C"}, {"Z"}, {"A", "A"}, {"A", "B"}})
    EXPECT_THROW(choose_answers(id_, c.id, refused), ComparisonError) << refused.back();
  EXPECT_EQ(stored(id_), before) << "a refused choice records nothing, not even the good label before it";

  const std::vector<ChosenAnswer> chosen = choose_answers(id_, c.id, {"A"});
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].iteration, 1);
  // The first choice settled the comparison, so even the same label is refused now.
  EXPECT_THROW(choose_answers(id_, c.id, {"A"}), ComparisonError) << "recorded once";
  state = comparison_state(id_, c.id);
  EXPECT_TRUE(state.decided());
  EXPECT_EQ(state.answers[0].iteration, 1);

  // A console run of the same answer records the same iteration.
  const std::string twin = saved_project();
  // The twin gets its own project so that both runs record an iteration #1 and can be compared
  // field by field. The models' names differ, which must not show in the iteration.
  const ResearchRun run = run_research(twin, "Do coatings crack?", 30, FrontEnd::Console);
  ASSERT_EQ(run.outcome.kind, ResearchOutcome::Kind::ModelFilled);
  const engine::ProjectState mine = engine::ProjectState::load(id_), theirs = engine::ProjectState::load(twin);
  EXPECT_EQ(mine.research_mode, theirs.research_mode);
  EXPECT_EQ(mine.loop_config, theirs.loop_config);
  json::Object mine_it = mine.iterations.as_array().at(0).as_object();
  json::Object theirs_it = theirs.iterations.as_array().at(0).as_object();
  // The time of recording is the one field that is bound to differ.
  mine_it.erase("timestamp");
  theirs_it.erase("timestamp");
  EXPECT_EQ(mine_it, theirs_it);

  // Every call kept its receipt; the recording repeats A's call and is not
  // counted again; the chain holds.
  const CallsLog log = read_calls(id_);
  // Three calls and the recorded choice make four receipts. The twin's run went to the log of its
  // own project.
  ASSERT_EQ(log.receipts.size(), 4u);
  std::multiset<std::string> outcomes;
  for (const Receipt& r : log.receipts) {
    ASSERT_TRUE(r.comparison.has_value());
    EXPECT_EQ(r.comparison->id, c.id);
    // The multiset leaves the order of the receipts open but still counts duplicates.
    outcomes.insert(r.outcome + (r.comparison->chosen ? "+chosen" : ""));
    // The four keys set up for this test all begin with "sk-", so this one search would find any
    // of them in a stored request.
    EXPECT_EQ(r.request_body.find("sk-"), std::string::npos);
  }
  EXPECT_EQ(outcomes, (std::multiset<std::string>{"compared", "failed", "cancelled", "model_filled+chosen"}));
  // The choice was made after the calls had ended, so its receipt is the last one.
  const Receipt& recorded = log.receipts.back();
  EXPECT_EQ(recorded.iteration, 1);
  EXPECT_EQ(recorded.model, "model-fast");
  EXPECT_EQ(recorded.answer, state.answers[0].call->answer);
  // The recording keeps the start time of the call it repeats, not the moment of choosing.
  EXPECT_EQ(recorded.started_at, state.answers[0].call->started_at);
  // Addresses are compared: the result points into log.receipts, so the log has to outlive it.
  EXPECT_EQ(receipts_of_iterations(log, mine.iterations).at(0), &recorded);
  EXPECT_TRUE(verify_calls(id_).intact());
  // Of four receipts the chosen one repeats a call, which leaves 3.
  EXPECT_EQ(call_totals(log.receipts, {}).calls, 3u);
}

// Blind labels come in a random order and the comparison hides who answered
// until it is decided; deciding with none records nothing.
TEST_F(CompareTest, BlindLabelsHoldUntilTheComparisonIsDecided) {
  fast_.answer(kAnswer);
  // Valid as an answer's text but not an object with fields, which is what leads to kUnstructured
  // below.
  failing_.answer(R"("plain prose")");
  std::set<std::string> firsts;
  // Two answerers have two possible orders, and the loop ends as soon as each has been seen. If
  // both are equally likely, 40 draws that all agree have a chance of 1 in 2^39.
  for (int i = 0; i < 40 && firsts.size() < 2; ++i) {
    const Comparison c = prepare_comparison(id_, "q", answerers({"fast", "failing"}), true, FrontEnd::Cli).comparison;
    firsts.insert(c.answers[0].profile);
    EXPECT_TRUE(c.hides_answerers());
  }
  EXPECT_EQ(firsts.size(), 2u) << "blind labels follow no fixed order";

  const std::string before = stored(id_);
  const PreparedComparison prepared = prepare_comparison(id_, "q", answerers({"fast", "failing"}), true, FrontEnd::Cli);
  // Asks without a table and returns once the answers have ended, with label A first however the
  // labels were dealt.
  const std::vector<AnswerEnd> ends = ask_all(prepared, 30);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].label, "A");
  // The failing profile may be A or B this time, so its label is looked up.
  const std::string prose = label_of(prepared.comparison, "failing");
  const ComparisonState state = comparison_state(id_, prepared.comparison.id);
  EXPECT_TRUE(state.hides_answerers());
  EXPECT_EQ(state.answer(prose)->call->outcome, kUnstructured);
  // An answer without fields did arrive but cannot become an iteration.
  EXPECT_THROW(choose_answers(id_, prepared.comparison.id, {prose}), ComparisonError);
  // An empty choice is a decision as well: it settles the comparison and reveals the answerers,
  // but adds no iteration.
  EXPECT_TRUE(choose_answers(id_, prepared.comparison.id, {}).empty());
  const ComparisonState decided = comparison_state(id_, prepared.comparison.id);
  EXPECT_TRUE(decided.decided());
  EXPECT_FALSE(decided.hides_answerers());
  EXPECT_EQ(stored(id_), before);
  // The comparisons prepared in the loop above are older, so this one is the latest.
  EXPECT_EQ(latest_comparison(id_)->comparison.id, prepared.comparison.id);
}

TEST_F(CompareTest, ComparisonsAskTwoToSixAnswerersWithKeys) {
  const std::vector<Answerer> one = answerers({"fast"});
  // Copies of one answerer are enough, since six of them are accepted below: what is limited is
  // the number, not repetition.
  std::vector<Answerer> seven(7, one[0]);
  Answerer keyless = one[0];
  keyless.connection.api_key.clear();
  // One is below the least number, seven above the largest, and the last pair has the right number
  // but lacks a key.
  for (const std::vector<Answerer>& refused : {one, seven, std::vector<Answerer>{one[0], keyless}})
    EXPECT_THROW(prepare_comparison(id_, "q", refused, false, FrontEnd::Cli), ComparisonError);
  EXPECT_TRUE(read_comparisons(id_).empty()) << "a refused comparison is not stored";
  EXPECT_EQ(prepare_comparison(id_, "q", std::vector<Answerer>(6, one[0]), false, FrontEnd::Cli).requests.size(), 6u);
  engine::ProjectState p = engine::ProjectState::load(id_);
  const engine::LoopEngine loop;
  loop.start_loop(p, loop.create_config(10, "", "induction"));
  // A loop in induction mode leaves nothing for a model to fill. The refusal is the one a single
  // run gets, ModelRunRefused, and not a ComparisonError, so callers can tell the two apart.
  EXPECT_THROW(prepare_comparison(id_, "q", answerers({"fast", "failing"}), false, FrontEnd::Cli), ModelRunRefused);
}

// Ratings are kept in the comparisons file and read back; a rating outside
// 1 to 5, of an unknown label or of an answer that never came is refused.
TEST_F(CompareTest, RatingsRoundTrip) {
  failing_.answer(R"("prose only")");
  const PreparedComparison prepared =
      prepare_comparison(id_, "q", answerers({"fast", "failing", "silent"}), false, FrontEnd::Console);
  const std::string& cid = prepared.comparison.id;
  // The service would otherwise hold back its reply and ask_all would wait for it. Answering 500
  // makes C the answer that never came.
  silent_.release();
  silent_.reply(500, "{}");
  ask_all(prepared, 30);
  rate_comparison_answer(id_, cid, "A", 4);
  // B is prose and could not be recorded as an iteration, yet it can be rated: a rating needs an
  // answer, not a structured one.
  rate_comparison_answer(id_, cid, "B", 2);
  // A second rating of the same label replaces the first, so A ends with 5 and not with two
  // entries.
  rate_comparison_answer(id_, cid, "A", 5);
  // 0 and 6 lie just outside the range, Z is no label of this comparison, and C failed.
  for (const auto& [label, rating] :
       std::vector<std::pair<std::string, std::int64_t>>{{"A", 0}, {"A", 6}, {"Z", 3}, {"C", 3}})
    EXPECT_THROW(rate_comparison_answer(id_, cid, label, rating), ComparisonError) << label << rating;
  const Comparison c = read_comparison(id_, cid);
  EXPECT_EQ(c.ratings, (std::vector<std::pair<std::string, std::int64_t>>{{"A", 5}, {"B", 2}}));
  EXPECT_EQ(comparison_state(id_, cid).answer("B")->rating, 2);
  EXPECT_EQ(parse_comparisons(comparisons_text({c})), std::vector<Comparison>{c});
  // In memory the ratings are a list of pairs; in the file they are an object keyed by label.
  const json::Object file = json::parse(testing::read_text(engine::comparisons_path(id_))).as_object();
  EXPECT_EQ(file.at("comparisons").as_array().at(0).as_object().at("ratings"),
            json::Value(json::Object{{"A", 5}, {"B", 2}}));
}

// A comparisons file that is not one is refused, named, and never overwritten.
TEST_F(CompareTest, ADamagedComparisonsFileIsRefusedAndKept) {
  // Each text comes closer to a proper file than the one before: not JSON, no object, no list,
  // missing fields, an empty id, a number for blind, a rating of a label without an answer, and a
  // rating of 9.
  const std::vector<std::string> damaged = {
      "not json",
      "[]",
      R"({"comparisons": {}})",
      R"({"comparisons": [{"id": "x"}]})",
      R"({"comparisons": [{"id": "", "started_at": "", "question": "", "blind": false, "answers": [], "decided_at": "", "ratings": {}}]})",
      R"({"comparisons": [{"id": "x", "started_at": "", "question": "", "blind": 1, "answers": [], "decided_at": "", "ratings": {}}]})",
      R"({"comparisons": [{"id": "x", "started_at": "", "question": "", "blind": false, "answers": [], "decided_at": "", "ratings": {"A": 3}}]})",
      R"({"comparisons": [{"id": "x", "started_at": "", "question": "", "blind": false, "answers": [{"label": "A", "profile": "", "base_url": "", "model": ""}], "decided_at": "", "ratings": {"A": 9}}]})",
  };
  for (const std::string& text : damaged) {
    testing::write_text(engine::comparisons_path(id_), text);
    EXPECT_THROW(read_comparisons(id_), ComparisonError) << text;
    // Adding a comparison means reading the file first, so the refusal comes before any write and
    // the text stays as it was.
    EXPECT_THROW(prepare_comparison(id_, "q", answerers({"fast", "failing"}), false, FrontEnd::Cli), ComparisonError)
        << text;
    EXPECT_EQ(testing::read_text(engine::comparisons_path(id_)), text);
  }
}

// A log of receipts written before comparisons existed reads and verifies as
// it did, and a receipt of no comparison is written byte for byte as before.
TEST_F(CompareTest, ReceiptsOfNoComparisonKeepTheirForm) {
  Receipt r;
  r.outcome = std::string(kModelFilled);
  r.iteration = 1;
  // Without a comparison the field is left out altogether and not written as null, which keeps the
  // bytes of older receipts and so the chain over them.
  EXPECT_EQ(r.line().find("comparison"), std::string::npos);
  EXPECT_TRUE(r.line().ends_with(R"("fields_not_stored": []})"));
  r.comparison = ComparisonTag{"cmp-1", "B", true};
  // The new field goes behind all the others, so what comes before it reads as it always did.
  EXPECT_TRUE(r.line().ends_with(R"("comparison": {"id": "cmp-1", "label": "B", "chosen": true}})"));
  const CallsLog back = parse_calls(r.line() + "\n");
  ASSERT_EQ(back.receipts.size(), 1u);
  EXPECT_EQ(back.receipts[0].comparison, r.comparison);
  // A chosen receipt records an answer from a call that already has its own receipt, which is why
  // totals must not count it again.
  EXPECT_TRUE(back.receipts[0].repeats_call());
}

}  // namespace
}  // namespace kestrova::research
