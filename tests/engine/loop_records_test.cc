/*
 * Checks how the records of a loop are built, turned into JSON objects and read back. The
 * conversions come in pairs, one to a dict and one from it, and the tests send values through both
 * to show that nothing is lost on the way. Fields are held as loose JSON values, so one of an
 * unexpected type is carried along, while a missing index, a stage that is not an object or an
 * unknown member inside a stage raises LoopDataError. The tests share no state and can run in any
 * order.
 */
#include "engine/loop_records.h"

#include <gtest/gtest.h>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/store_files.h"
#include "support/in_english.h"

namespace kestrova::engine {
namespace {

using testing::is_timestamp;
using testing::keys_of;

TEST(LoopRecords, IterationWithOnlyAnIndexHasDefaultsAndTheCurrentTime) {
  Iteration it(3);
  EXPECT_EQ(it.index_number(), 3);
  EXPECT_TRUE(is_timestamp(it.timestamp.as_string())) << it.timestamp.as_string();
  EXPECT_EQ(it.abduction, AbductionRecord{});
  EXPECT_EQ(it.deduction.sample_size, json::Value(nullptr));
  EXPECT_EQ(it.induction.hypothesis_status, json::Value("inconclusive"));
  // The type is checked on its own because the default must be the real 0.0; an integer 0 would
  // fail here.
  EXPECT_TRUE(it.induction.confidence.is_real());
  EXPECT_EQ(it.decision, json::Value("continue"));

  json::Object o = iteration_to_dict(it);
  // The keys are compared as a vector, so this fixes the order in which members are written as
  // well as their names.
  EXPECT_EQ(keys_of(o),
            (std::vector<std::string>{"index", "timestamp", "abduction", "deduction", "induction", "decision"}));
  EXPECT_EQ(json::Value(o.at("abduction")), json::Value(json::Object{{"observation", ""},
                                                                     {"candidate_hypotheses", json::Array{}},
                                                                     {"selected_hypothesis", ""},
                                                                     {"rationale", ""}}));
  EXPECT_EQ(json::Value(o.at("deduction")), json::Value(json::Object{{"experimental_prediction", ""},
                                                                     {"experiment_design", ""},
                                                                     {"metrics", json::Array{}},
                                                                     {"sample_size", nullptr}}));
  EXPECT_EQ(json::Value(o.at("induction")), json::Value(json::Object{{"results_summary", ""},
                                                                     {"hypothesis_status", "inconclusive"},
                                                                     {"learned_patterns", json::Array{}},
                                                                     {"confidence", 0.0},
                                                                     {"next_questions", json::Array{}}}));
}

// Null and the empty string both mean "not given" and become the current time. Other values stay
// as they are, even the integer 17, which is no usable time.
TEST(LoopRecords, TimestampRuleReplacesOnlyEmptyOrNull) {
  EXPECT_EQ(Iteration(1, "yesterday").timestamp, json::Value("yesterday"));
  EXPECT_EQ(Iteration(1, 17).timestamp, json::Value(17));
  EXPECT_TRUE(is_timestamp(Iteration(1, nullptr).timestamp.as_string()));
  EXPECT_TRUE(is_timestamp(Iteration(1, "").timestamp.as_string()));
}

// The constructor takes any index value; the type is checked when the number is asked for. Neither
// the text "2" nor the real 2.0 is converted, although both look like a whole number.
TEST(LoopRecords, IndexNumberRefusesNonIntegers) {
  EXPECT_EQ(Iteration(12).index_number(), 12);
  EXPECT_THROW(Iteration("2").index_number(), LoopDataError);
  EXPECT_THROW(Iteration(2.0).index_number(), LoopDataError);
}

TEST(LoopConfigConversion, DefaultsAndMembersTakenAsTheyAre) {
  EXPECT_EQ(json::Value(loop_config_to_dict(LoopConfig{})),
            json::Value(json::Object{{"max_iterations", 10},
                                     {"convergence_criteria", ""},
                                     {"reasoning_mode", "full"},
                                     {"checkpoint_on_iteration", true}}));
  struct Case {
    const char* name;
    json::Object in;
    LoopConfig out;
  };
  // An absent member takes its default, but a member that is present wins even when it is null or
  // of another type: a null max_iterations stays null and does not fall back to 10, and a
  // reasoning_mode of 5 stays a number. The unknown member "other" is ignored.
  const Case cases[] = {
      {"empty", {}, LoopConfig{}},
      {"mode only", {{"reasoning_mode", "deduction"}}, LoopConfig{10, "", "deduction", true}},
      {"null max", {{"max_iterations", nullptr}, {"other", 1}}, LoopConfig{nullptr, "", "full", true}},
      {"all",
       {{"checkpoint_on_iteration", false},
        {"max_iterations", 3},
        {"convergence_criteria", "p<0.05"},
        {"reasoning_mode", 5}},
       LoopConfig{3, "p<0.05", 5, false}},
  };
  for (const Case& c : cases) {
    LoopConfig got = loop_config_from_dict(c.in);
    EXPECT_EQ(got, c.out) << c.name;
    // Converting the result out and in again must give the same config, so the null and the
    // wrongly typed values have to survive the writing too.
    EXPECT_EQ(loop_config_from_dict(loop_config_to_dict(got)), got) << c.name;
  }
}

TEST(IterationConversion, MissingMembersTakeDefaults) {
  // The three texts cover a timestamp that is absent, empty and null, which all lead to the
  // current time. The last one also shows that an unknown member beside the stages is tolerated,
  // unlike one inside a stage.
  for (const char* text : {R"({"index": 2})", R"({"index": 2, "timestamp": ""})",
                           R"({"index": 2, "timestamp": null, "extra": {"x": 1}})"}) {
    Iteration it = iteration_from_dict(json::parse(text).as_object());
    EXPECT_EQ(it.index, json::Value(2)) << text;
    EXPECT_TRUE(is_timestamp(it.timestamp.as_string())) << text;
    EXPECT_EQ(it.abduction, AbductionRecord{});
    EXPECT_EQ(it.deduction, DeductionRecord{});
    EXPECT_EQ(it.induction, InductionRecord{});
    EXPECT_EQ(it.decision, json::Value("continue"));
  }
}

TEST(IterationConversion, MalformedObjectsFailWithTheReason) {
  const kestrova::testing::InEnglish english;  // the messages are checked in English
  // Each text is paired with a piece of the message it must cause. The index is the one member
  // without a default. A stage may be left out, but once named it must be an object: null does not
  // count as absent, and an array is refused. The last case puts a member of the induction into
  // the deduction, so each stage is checked against its own member names.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"timestamp": "t"})", "lacks \"index\""},
      {R"({"index": 1, "abduction": {"observation": "o", "mood": "x"}})",
       "\"abduction\" holds the unknown member \"mood\""},
      {R"({"index": 1, "deduction": null})", "\"deduction\" is null, not an object"},
      {R"({"index": 1, "induction": ["results_summary"]})", "\"induction\" is an array, not an object"},
      {R"({"index": 1, "deduction": {"hypothesis_status": "x"}})", "\"deduction\" holds the unknown member"},
  };
  for (const auto& [text, reason] : cases) {
    try {
      iteration_from_dict(json::parse(text).as_object());
      // Reached only when the conversion did not throw. An exception of another type is not caught
      // below and fails the test as well.
      ADD_FAILURE() << "converted " << text;
    } catch (const LoopDataError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
}

TEST(IterationConversion, LooseValuesSurviveBothWays) {
  // Every member present, several of them of another type than the engine writes.
  const char* text = R"({"index": "7", "timestamp": 12,
    "abduction": {"selected_hypothesis": null, "observation": ["o"], "candidate_hypotheses": "one",
                  "rationale": {"why": 1}},
    "deduction": {"experimental_prediction": "p", "experiment_design": "", "metrics": [1, 2.5, null, {"k": "v"}],
                  "sample_size": "30"},
    "induction": {"results_summary": "r", "hypothesis_status": "supported", "learned_patterns": ["a"],
                  "confidence": 1, "next_questions": []},
    "decision": "aborted"})";
  // The members of the abduction are deliberately out of field order in this text, which is what
  // gives the key check further down its meaning.
  json::Object in = json::parse(text).as_object();
  Iteration it = iteration_from_dict(in);
  EXPECT_EQ(it.index, json::Value("7"));
  EXPECT_EQ(it.deduction.metrics, json::Value(json::Array{1, 2.5, nullptr, json::Object{{"k", "v"}}}));
  // The integer 1 must not be turned into a real, although the default confidence is one.
  EXPECT_EQ(it.induction.confidence, json::Value(1));
  json::Object out = iteration_to_dict(it);
  // The comparison is made on the records, not on the JSON, so the different member order of input
  // and output does not matter.
  EXPECT_EQ(iteration_from_dict(out), it);
  // The stage members come back in field order, whatever order they were read in.
  EXPECT_EQ(keys_of(out.at("abduction").as_object()),
            (std::vector<std::string>{"observation", "candidate_hypotheses", "selected_hypothesis", "rationale"}));
  // A stored null is kept as null; the default "" is only for a member that is absent.
  EXPECT_EQ(out.at("abduction").as_object().at("selected_hypothesis"), json::Value(nullptr));
}

TEST(IterationConversion, RoundTripOfAnEngineIteration) {
  AbductionRecord ab{"obs", json::Array{"h1", "h2"}, "h1", "because"};
  DeductionRecord de{"pred", "design", json::Array{"accuracy"}, nullptr};
  InductionRecord in{"summary", "refuted", json::Array{"p"}, 0.75, json::Array{"q?"}};
  // The empty timestamp is replaced in the constructor, so the record already holds a real time
  // before it is converted, and both comparisons below are against that fixed value.
  Iteration it(4, "", ab, de, in, "redirected");
  EXPECT_EQ(iteration_from_dict(iteration_to_dict(it)), it);
  // This trip also goes through text, so the null sample size, the real 0.75 and the nested arrays
  // must come out of the writer and the parser unchanged.
  EXPECT_EQ(iteration_from_dict(json::parse(json::dump(iteration_to_dict(it), json::Style::Indented)).as_object()), it);
}

}  // namespace
}  // namespace kestrova::engine
