/*
 * Exercises the reasoning loop on a project: starting it, running iterations with placeholder text
 * or with a model's answer, judging whether to go on, redirecting and reporting status. Each run
 * reads the project's loop config and last iteration, fills the stages chosen by the reasoning
 * mode, appends the result to the project in memory and then saves it. Tests therefore compare the
 * returned iteration, the in-memory project and the file on disk. Starting a loop clears the
 * iterations, so tests that switch mode midway edit the config directly.
 */
#include "engine/loop_engine.h"

#include <gtest/gtest.h>

#include "common/json_write.h"

#include "common/json_parse.h"
#include "engine/store_files.h"
#include "engine/workflow.h"
#include "support/in_english.h"

namespace kestrova::engine {
namespace {

using namespace testing;

// Comes after "If " and the hypothesis. It starts with a space, so an empty hypothesis gives "If
// holds" with two spaces.
const char* const kPredictionTail = " holds, then controlled experiment should show predicted effect.";

// Googletest builds a new fixture object for each test, so the engine and project start afresh and
// iteration numbers begin at 1 again.
class Loop : public TempHomeTest {
 protected:
  LoopEngine loop;
  // Creating the project does not write its file; the malformed data test relies on that when it
  // expects no file after refused runs.
  ProjectState project = WorkflowEngine().create("physics", "optics", "Lenses");

  void start(const std::string& mode = "full", std::int64_t max = 10) {
    loop.start_loop(project, loop.create_config(max, "", mode));
  }
  // Reads the project file rather than the member, so it proves that a change was saved. Something
  // must have saved the project first.
  json::Array stored() const { return file_object(project.project_id).at("iterations").as_array(); }
  const json::Object& last() const { return project.iterations.as_array().back().as_object(); }
  static const json::Value& at(const json::Object& it, const char* stage, const char* key) {
    return it.at(stage).as_object().at(key);
  }
};

TEST_F(Loop, StartLoopSavesModeConfigAndDropsIterations) {
  // A leftover iteration is planted so that the empty list in the saved file shows it was dropped.
  project.iterations = json::Array{json::Object{{"index", 1}}};
  LoopConfig config = loop.create_config(10);
  // Comparing addresses shows that the caller's own project is changed and handed back, not a
  // copy.
  EXPECT_EQ(&loop.start_loop(project, config), &project);
  json::Object saved = file_object(project.project_id);
  EXPECT_EQ(saved.at("research_mode"), json::Value("loop"));
  EXPECT_EQ(saved.at("loop_config"), json::Value(json::Object{{"max_iterations", 10},
                                                              {"convergence_criteria", ""},
                                                              {"reasoning_mode", "full"},
                                                              {"checkpoint_on_iteration", true}}));
  EXPECT_EQ(saved.at("iterations"), json::Value(json::Array{}));
}

TEST_F(Loop, PlaceholderIterationsInFullMode) {
  start();
  // With no earlier iteration and no hypothesis passed in, each stage falls back to its fixed
  // text.
  Iteration first = loop.run_iteration(project);
  EXPECT_EQ(first.index_number(), 1);
  EXPECT_EQ(first.abduction, (AbductionRecord{"Initial observation", json::Array{}, "Hypothesis pending formulation",
                                              "Generated from observation context"}));
  EXPECT_EQ(first.deduction, (DeductionRecord{std::string("If Hypothesis pending formulation") + kPredictionTail,
                                              "Experiment design pending specification", json::Array{}, nullptr}));
  EXPECT_EQ(first.induction.results_summary, json::Value("Results pending collection and analysis"));
  EXPECT_EQ(first.induction.hypothesis_status, json::Value("inconclusive"));
  EXPECT_EQ(first.induction.confidence, json::Value(0.0));
  EXPECT_EQ(first.decision, json::Value("continue"));
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored().back(), json::Value(iteration_to_dict(first)));

  // The observation now comes from the previous iteration's selected hypothesis and induction
  // status. The trailing space is part of the expected text.
  Iteration second = loop.run_iteration(project);
  EXPECT_EQ(second.index_number(), 2);
  EXPECT_EQ(second.abduction.observation,
            json::Value("Previous hypothesis 'Hypothesis pending formulation' was inconclusive. "));
  EXPECT_EQ(second.abduction.selected_hypothesis, json::Value("Hypothesis pending formulation"));

  // Text passed in replaces the summary of the previous iteration and is used untrimmed as both
  // observation and hypothesis. The two leading spaces follow the one in "If ", giving three in
  // the prediction.
  Iteration third = loop.run_iteration(project, "  light bends ");
  EXPECT_EQ(third.abduction.observation, json::Value("  light bends "));
  EXPECT_EQ(third.abduction.selected_hypothesis, json::Value("  light bends "));
  EXPECT_EQ(third.deduction.experimental_prediction, json::Value(std::string("If   light bends ") + kPredictionTail));
  EXPECT_EQ(stored().size(), 3u);
}

TEST_F(Loop, PlaceholderStagesFollowTheReasoningMode) {
  start("deduction");
  // The argument has no effect here: the prediction is built from the abduction record, which this
  // mode leaves empty.
  Iteration d = loop.run_iteration(project, "ignored hypothesis");
  EXPECT_EQ(d.abduction, AbductionRecord{});
  EXPECT_EQ(d.deduction.experimental_prediction,
            json::Value("If  holds, then controlled experiment should show predicted effect."));
  EXPECT_EQ(d.induction, InductionRecord{});

  // The mode is changed in place because start_loop would drop the iteration that the next run has
  // to summarise.
  project.loop_config.as_object().set("reasoning_mode", "full");
  Iteration f = loop.run_iteration(project);
  // The previous run filled neither abduction nor induction, so the quoted hypothesis is empty,
  // while the status still reads as inconclusive.
  EXPECT_EQ(f.abduction.observation, json::Value("Previous hypothesis '' was inconclusive. "));

  project.loop_config.as_object().set("reasoning_mode", "induction");
  Iteration i = loop.run_iteration(project);
  EXPECT_EQ(i.abduction, AbductionRecord{});
  EXPECT_EQ(i.deduction, DeductionRecord{});
  EXPECT_EQ(i.induction.results_summary, json::Value("Results pending collection and analysis"));

  // Mode names are case sensitive. "Full" matches none of them, so no stage is filled, yet the
  // iteration still gets the next index, 4, and is saved.
  project.loop_config.as_object().set("reasoning_mode", "Full");
  Iteration none = loop.run_iteration(project, "x");
  EXPECT_EQ(none, Iteration(4, none.timestamp));
  EXPECT_EQ(stored().size(), 4u);
}

TEST_F(Loop, WithoutALoopConfigTheDefaultsApply) {
  Iteration it = loop.run_iteration(project);
  EXPECT_EQ(it.index_number(), 1);
  EXPECT_EQ(it.abduction.observation, json::Value("Initial observation"));
  // Running an iteration does not switch the project to loop mode; start_loop does that.
  EXPECT_EQ(project.research_mode, "linear");
  project.loop_config = json::Object{};
  EXPECT_EQ(loop.run_iteration(project).deduction.experiment_design,
            json::Value("Experiment design pending specification"));
}

TEST_F(Loop, IterationsGoOnPastTheMaximum) {
  start("full", 10);
  for (int i = 0; i < 10; ++i) loop.run_iteration(project);
  // The maximum does not stop a run. It counts only when converge is asked, where index 11 against
  // a maximum of 10 gives "converged".
  Iteration eleventh = loop.run_iteration(project);
  EXPECT_EQ(eleventh.index_number(), 11);
  EXPECT_EQ(loop.converge(eleventh, loop_config_from_dict(project.loop_config.as_object())), "converged");
}

TEST_F(Loop, ModelAnswerFillsTheStages) {
  start();
  // Observation, hypothesis and prediction are trimmed, including the ideographic space U+3000.
  // The trimmed hypothesis fills the list, the selection and the rationale, while metrics keep
  // their JSON types, so 3 stays a number.
  Iteration it = loop.run_iteration_llm(project, "\u3000 why is the sky blue \n",
                                        json::Object{{"hypothesis", "  Rayleigh scattering\t"},
                                                     {"experiment_design", "Measure spectra"},
                                                     {"prediction", " blue dominates "},
                                                     {"metrics", json::Array{"intensity", 3}}});
  EXPECT_EQ(it.abduction, (AbductionRecord{"why is the sky blue", json::Array{"Rayleigh scattering"},
                                           "Rayleigh scattering", "Rayleigh scattering"}));
  EXPECT_EQ(it.deduction, (DeductionRecord{"blue dominates", "Measure spectra", json::Array{"intensity", 3}, nullptr}));
  EXPECT_EQ(it.induction.results_summary, json::Value("Results pending collection and analysis"));
  EXPECT_EQ(stored().back(), json::Value(iteration_to_dict(it)));

  // Without a hypothesis the trimmed observation is selected instead, but the list and rationale
  // stay empty. A missing experiment design gives an empty string, not the placeholder used by
  // run_iteration.
  Iteration bare = loop.run_iteration_llm(project, "  an observation ", json::Object{{"prediction", "p"}});
  EXPECT_EQ(bare.abduction, (AbductionRecord{"an observation", json::Array{}, "an observation", ""}));
  EXPECT_EQ(bare.deduction.experiment_design, json::Value(""));

  // A blank observation gives the initial text even though earlier iterations exist; unlike
  // run_iteration, this path does not summarise the previous one.
  Iteration empty = loop.run_iteration_llm(project, " ", json::Object{});
  EXPECT_EQ(empty.abduction,
            (AbductionRecord{"Initial observation", json::Array{}, "Hypothesis pending formulation", ""}));
  EXPECT_EQ(empty.deduction, DeductionRecord{});
  EXPECT_EQ(empty.index_number(), 3);
}

TEST_F(Loop, AnswerValuesInTextForm) {
  // Zero, false, null and empty containers all become empty text, while true becomes "True".
  // Arrays and objects are written as JSON, and trimming does not reach inside them: " a " keeps
  // its spaces.
  const std::pair<json::Value, const char*> cases[] = {
      {42, "42"},
      {0, ""},
      {0.0, ""},
      {2.5, "2.5"},
      {1e16, "1e+16"},
      {true, "True"},
      {false, ""},
      {nullptr, ""},
      {"", ""},
      {json::Array{}, ""},
      {json::Object{}, ""},
      {json::Array{1, " a "}, "[1, \" a \"]"},
      {json::Object{{"k", "值"}}, "{\"k\": \"值\"}"},
  };
  for (const auto& [value, text] : cases) {
    Iteration it = loop.run_iteration_llm(project, "", json::Object{{"hypothesis", value}, {"prediction", value}});
    // The rationale is compared rather than the selected hypothesis, because an empty answer makes
    // the selection fall back to the placeholder.
    EXPECT_EQ(it.abduction.rationale, json::Value(text)) << text;
    EXPECT_EQ(it.deduction.experimental_prediction, json::Value(text)) << text;
  }
}

TEST_F(Loop, AnswerMetricsBecomeASequence) {
  // A string becomes a single untrimmed element, and an object contributes its keys in order,
  // without their values. Null, false, zero and empty values all give an empty list.
  const std::pair<json::Value, json::Array> cases[] = {
      {" accuracy ", {" accuracy "}},
      {json::Object{{"recall", 1}, {"f1", nullptr}}, {"recall", "f1"}},
      {json::Array{4, " spaced "}, {4, " spaced "}},
      {nullptr, {}},
      {false, {}},
      {0, {}},
      {"", {}},
      {json::Array{}, {}},
      {json::Object{}, {}},
  };
  for (const auto& [value, want] : cases) {
    Iteration it = loop.run_iteration_llm(project, "o", json::Object{{"metrics", value}});
    EXPECT_EQ(it.deduction.metrics, json::Value(want));
  }
}

TEST_F(Loop, NumericMetricsAreRefusedWhereTheDeductionIsFilled) {
  const kestrova::testing::InEnglish english;  // the messages are checked in English
  start();
  loop.run_iteration(project);
  // One iteration is saved beforehand, so the file exists and both it and the in-memory project
  // can be compared after each refusal.
  const std::string file_before = read_text(project_file(project.project_id));
  const ProjectState before = project;
  // These are all nonzero or true; 0 and false count as empty and are accepted as no metrics.
  for (const json::Value& bad : {json::Value(3), json::Value(-0.5), json::Value(true)}) {
    try {
      loop.run_iteration_llm(project, "o", json::Object{{"hypothesis", "h"}, {"metrics", bad}});
      ADD_FAILURE() << "accepted";
    } catch (const LoopDataError& e) {
      // Only the quoted key is looked for, so the rest of the message may be reworded.
      EXPECT_NE(std::string(e.what()).find("\"metrics\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(project, before);
    EXPECT_EQ(read_text(project_file(project.project_id)), file_before);
  }
  // Abduction mode does not fill the deduction, so the same bad metrics value is ignored and the
  // iteration is saved as the second one.
  project.loop_config.as_object().set("reasoning_mode", "abduction");
  Iteration it = loop.run_iteration_llm(project, "o", json::Object{{"hypothesis", "h"}, {"metrics", 3}});
  EXPECT_EQ(it.deduction, DeductionRecord{});
  EXPECT_EQ(it.abduction.selected_hypothesis, json::Value("h"));
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(Loop, ModelAnswerValuesOfUnfilledStagesAreDropped) {
  // Each key has a usable value, so an empty stage below is due to the mode and not to a gap in
  // the answer.
  const json::Object answer{{"hypothesis", "h"}, {"prediction", "p"}, {"experiment_design", "d"}, {"metrics", "m"}};
  start("deduction");
  Iteration d = loop.run_iteration_llm(project, "o", answer);
  EXPECT_EQ(d.abduction, AbductionRecord{});
  EXPECT_EQ(d.deduction, (DeductionRecord{"p", "d", json::Array{"m"}, nullptr}));
  EXPECT_EQ(d.induction, InductionRecord{});
  project.loop_config.as_object().set("reasoning_mode", "induction");
  Iteration i = loop.run_iteration_llm(project, "o", answer);
  EXPECT_EQ(i.abduction, AbductionRecord{});
  EXPECT_EQ(i.deduction, DeductionRecord{});
  EXPECT_EQ(i.induction.results_summary, json::Value("Results pending collection and analysis"));
}

// The decision, and the test that gave it, for each stored decision and index.
TEST(Converge, DecisionAndIndexAgainstTheMaximum) {
  LoopEngine loop;
  using enum ConvergenceReason;
  struct Case {
    json::Value index;
    json::Value max;
    const char* decision;
    const char* want;
    ConvergenceReason why;
  };
  // The cases fix the order of the checks. Redirected and aborted win first, even at 12 of 10 or
  // with a null maximum. The limit comes next, so a stored "converged" at 10 of 10 reports
  // LimitReached, and only at 2 of 10 MarkedConverged. Fractions compare as numbers: 2.5 reaches
  // 2, but 2 does not reach 2.5.
  const Case cases[] = {
      {10, 10, "continue", "converged", LimitReached},  {9, 10, "continue", "continue", BelowLimit},
      {3, 10, "redirected", "redirected", Redirected},  {12, 10, "redirected", "redirected", Redirected},
      {1, 10, "aborted", "converged", Aborted},         {50, 10, "aborted", "converged", Aborted},
      {1, 0, "continue", "converged", LimitReached},    {1, 0, "weird", "converged", LimitReached},
      {1, 0, "redirected", "redirected", Redirected},   {2, 10, "converged", "converged", MarkedConverged},
      {10, 10, "converged", "converged", LimitReached}, {2.5, 2, "continue", "converged", LimitReached},
      {2, 2.5, "continue", "continue", BelowLimit},     {1, nullptr, "redirected", "redirected", Redirected},
      {1, nullptr, "aborted", "converged", Aborted},
  };
  for (const Case& c : cases) {
    Iteration it(c.index, "t", {}, {}, {}, c.decision);
    LoopConfig config;
    config.max_iterations = c.max;
    EXPECT_EQ(loop.converge(it, config), c.want) << c.decision;
    const Convergence judged = loop.judge(it, config);
    EXPECT_EQ(judged.decision, c.want) << c.decision;
    EXPECT_EQ(judged.reason, c.why) << c.decision << " at " << json::text_of(c.index);
  }
  // The default decision is "continue", so the index must be compared with the maximum, and a null
  // there cannot be skipped as it is for redirected or aborted. A text index is refused for the
  // same reason.
  LoopConfig null_max;
  null_max.max_iterations = nullptr;
  EXPECT_THROW(loop.converge(Iteration(1), null_max), LoopDataError);
  EXPECT_THROW(loop.judge(Iteration(1), null_max), LoopDataError);
  EXPECT_THROW(loop.converge(Iteration("1"), LoopConfig{}), LoopDataError);
}

TEST_F(Loop, RedirectMarksByPositionOrAppends) {
  start();
  for (int i = 0; i < 3; ++i) loop.run_iteration(project);
  // Index 2 selects the second stored entry. Only that entry's decision changes: it keeps its own
  // timestamp rather than taking "t", and the argument itself is left alone.
  Iteration second(2, "t");
  EXPECT_EQ(&loop.redirect(project, second), &project);
  json::Array saved = stored();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[1].as_object().at("decision"), json::Value("redirected"));
  EXPECT_EQ(saved[1].as_object().at("timestamp"), project.iterations.as_array()[1].as_object().at("timestamp"));
  EXPECT_EQ(saved[0].as_object().at("decision"), json::Value("continue"));
  EXPECT_EQ(second.decision, json::Value("continue"));

  // Index 5 lies beyond the three stored entries, so the iteration is appended as given, in fourth
  // place with no gap filled. Its decision stays "converged" instead of becoming "redirected".
  Iteration fifth(5, "t", {}, {}, {}, "converged");
  loop.redirect(project, fifth);
  saved = stored();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved.back(), json::Value(iteration_to_dict(fifth)));
}

TEST_F(Loop, RedirectRefusesIndicesBelowOneOrNotIntegers) {
  start();
  loop.run_iteration(project);
  loop.run_iteration(project);
  const ProjectState before = project;
  // The index must be a JSON integer of at least 1; 1.0 is refused although it equals 1.
  for (const json::Value& index : {json::Value(0), json::Value(-1), json::Value("2"), json::Value(1.0)}) {
    EXPECT_THROW(loop.redirect(project, Iteration(index, "t")), LoopDataError);
    EXPECT_EQ(project, before);
  }
  EXPECT_EQ(stored(), before.iterations.as_array());
}

TEST_F(Loop, StatusOfAFreshAndARunningLoop) {
  // A project whose loop was not started still reports the default limits, with an empty
  // hypothesis and "N/A" standing for the absent iteration.
  EXPECT_EQ(json::Value(loop.loop_status(project)), json::Value(json::Object{{"research_mode", "linear"},
                                                                             {"iteration", 0},
                                                                             {"max_iterations", 10},
                                                                             {"convergence_criteria", ""},
                                                                             {"reasoning_mode", "full"},
                                                                             {"checkpoint_on_iteration", true},
                                                                             {"last_hypothesis", ""},
                                                                             {"last_decision", "N/A"}}));
  loop.start_loop(project, loop.create_config(4, "p < 0.05", "abduction", false));
  loop.run_iteration(project, "h1");
  // An iteration built from just an index is enough, since redirect finds the stored entry by
  // position.
  loop.redirect(project, Iteration(1));
  json::Object status = loop.loop_status(project);
  EXPECT_EQ(status.at("research_mode"), json::Value("loop"));
  EXPECT_EQ(status.at("iteration"), json::Value(1));
  EXPECT_EQ(status.at("max_iterations"), json::Value(4));
  EXPECT_EQ(status.at("convergence_criteria"), json::Value("p < 0.05"));
  EXPECT_EQ(status.at("checkpoint_on_iteration"), json::Value(false));
  EXPECT_EQ(status.at("last_hypothesis"), json::Value("h1"));
  EXPECT_EQ(status.at("last_decision"), json::Value("redirected"));
  // An entry holding nothing but its index is valid; its missing hypothesis and decision are
  // reported like those of a project without iterations.
  project.iterations.as_array().push_back(json::Object{{"index", 2}});
  status = loop.loop_status(project);
  EXPECT_EQ(status.at("last_hypothesis"), json::Value(""));
  EXPECT_EQ(status.at("last_decision"), json::Value("N/A"));
}

// Stored loop data of the wrong shape, as a hand-edited file may hold it.
TEST_F(Loop, MalformedStoredDataIsRefusedWithTheProjectUnchanged) {
  struct Case {
    const char* name;
    json::Value loop_config;
    json::Value iterations;
    // Tells whether loop_status must refuse the data too, as it reads less of the last iteration
    // than a run does.
    bool status_fails;
  };
  const json::Object ok_iteration{{"index", 1}, {"abduction", json::Object{}}};
  // A null config stands for the defaults, so those rows test the iterations alone. The last row
  // fails only in the run, which needs the previous induction status for its summary; the status
  // report does not use that stage.
  const Case cases[] = {
      {"config text", "full", json::Array{}, true},
      {"config array", json::Array{}, json::Array{}, true},
      {"iterations object", nullptr, json::Object{}, true},
      {"iterations null", nullptr, nullptr, true},
      {"last not an object", nullptr, json::Array{ok_iteration, 7}, true},
      {"abduction null", nullptr, json::Array{json::Object{{"index", 1}, {"abduction", nullptr}}}, true},
      {"induction text", nullptr, json::Array{json::Object{{"index", 1}, {"induction", "x"}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project.loop_config = c.loop_config;
    project.iterations = c.iterations;
    // Taken after the bad values are set, so the comparison shows that a refused run neither
    // repairs the data nor appends to it.
    const ProjectState before = project;
    EXPECT_THROW(loop.run_iteration(project), LoopDataError);
    EXPECT_EQ(project, before);
    if (c.status_fails)
      EXPECT_THROW(loop.loop_status(project), LoopDataError);
    else
      EXPECT_NO_THROW(loop.loop_status(project));
  }
  // The project was not saved before the loop, so a file here would mean that a refused run had
  // written one.
  EXPECT_FALSE(fs::exists(project_file(project.project_id)));

  // A stage of an earlier iteration, or one the mode does not read, is not looked at.
  project.loop_config = json::Object{{"reasoning_mode", "deduction"}};
  project.iterations = json::Array{json::Object{{"index", 1}, {"abduction", nullptr}}};
  EXPECT_EQ(loop.run_iteration(project).index_number(), 2);
  // Full mode does read the previous abduction, but the last iteration is now the well-formed one
  // just added, so the null in the first does no harm.
  project.loop_config = json::Object{{"reasoning_mode", "full"}};
  EXPECT_NO_THROW(loop.run_iteration(project));
}

TEST_F(Loop, LooseStoredValuesReachTheSummaryInTextForm) {
  // Stored values need not be text: the number 7 is written as "7" and a null status as "None",
  // whereas a null in a model's answer becomes empty text.
  project.iterations = json::Array{json::Object{
      {"index", 1},
      {"abduction", json::Object{{"selected_hypothesis", 7}}},
      {"induction", json::Object{{"hypothesis_status", nullptr}}},
  }};
  EXPECT_EQ(loop.run_iteration(project).abduction.observation, json::Value("Previous hypothesis '7' was None. "));
}

TEST_F(Loop, SaveFailureKeepsTheChangeInMemoryAndPropagates) {
  fs::create_directories(files::data_dir());
  // A plain file takes the path where the projects directory belongs, so saving fails with a
  // filesystem error.
  write_text(projects_dir(), "in the way");
  EXPECT_THROW(loop.run_iteration(project), fs::filesystem_error);
  // The iteration is appended before the save and is not rolled back, unlike malformed data, which
  // is refused before the project changes.
  EXPECT_EQ(project.iterations.as_array().size(), 1u);
}

}  // namespace
}  // namespace kestrova::engine
