/*
 * Checks how the outcome of an experiment is written into the induction of an iteration that has
 * already run. Each fixture test starts with a project of three iterations, calls record_results
 * with an iteration number counted from 1, and then looks at the saved project file, the project
 * in memory or the exception. Bad arguments raise ResultsError and leave both file and memory as
 * they were; stored data of the wrong shape raises LoopDataError. The last test covers the
 * splitting of typed text into entries.
 */
#include "engine/loop_results.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/json_write.h"

#include "engine/loop_engine.h"
#include "engine/store_files.h"
#include "engine/workflow.h"
#include "support/in_english.h"

namespace kestrova::engine {
namespace {

using namespace testing;

class Results : public TempHomeTest {
 protected:
  // The members are built before this body runs, so the loop and the project exist by now,
  // whatever their place below it. The limit of 10 leaves room for the three runs, whose
  // hypotheses are h1, h2 and h3.
  Results() {
    loop.start_loop(project, loop.create_config(10));
    for (int i = 0; i < 3; ++i) loop.run_iteration(project, "h" + std::to_string(i + 1));
  }
  LoopEngine loop;
  ProjectState project = WorkflowEngine().create("physics", "optics", "Lenses");
};

TEST_F(Results, RecordsTheInductionOfOneIterationAndSaves) {
  IterationResults r{"Effect seen in 18 of 20 cells", "supported", 0.8, {"pattern a", "pattern b"}, {"why?"}};
  // Comparing addresses shows that the caller's own project is handed back, not a copy of it.
  EXPECT_EQ(&record_results(project, 2, r), &project);

  // Read from the file to prove that the call saved. The array is copied into a local so that the
  // references taken from it below stay valid.
  const json::Array its = file_object(project.project_id).at("iterations").as_array();
  ASSERT_EQ(its.size(), 3u);
  const json::Object& induction = its[1].as_object().at("induction").as_object();
  // Iteration 2 is element 1. Comparing the dumped text also checks the member order, which a
  // comparison of values need not do.
  EXPECT_EQ(json::dump(induction, json::Style::SingleLine),
            R"({"results_summary": "Effect seen in 18 of 20 cells", "hypothesis_status": "supported", )"
            R"("learned_patterns": ["pattern a", "pattern b"], "confidence": 0.8, "next_questions": ["why?"]})");
  EXPECT_EQ(its[1].as_object().at("abduction").as_object().at("selected_hypothesis").as_string(), "h2");
  // A neighbouring iteration must keep the text that the loop run gave it.
  EXPECT_EQ(its[0].as_object().at("induction").as_object().at("results_summary").as_string(),
            "Results pending collection and analysis");
}

// Both ends of the range belong to it. The exact comparison of doubles is fine here, since 0.0 and
// 1.0 have exact representations.
TEST_F(Results, ConfidenceBoundsAreAccepted) {
  for (double c : {0.0, 1.0}) {
    IterationResults r;
    r.confidence = c;
    record_results(project, 3, r);
    EXPECT_EQ(file_object(project.project_id)
                  .at("iterations")
                  .as_array()[2]
                  .as_object()
                  .at("induction")
                  .as_object()
                  .at("confidence")
                  .as_real(),
              c);
  }
}

TEST_F(Results, RefusalsChangeNothing) {
  const kestrova::testing::InEnglish english;  // the messages are checked in English
  struct Case {
    const char* what;
    std::int64_t index;
    const char* status;
    double confidence;
    const char* message;
  };
  // Each case spoils a single argument and keeps the others valid, so the message can only come
  // from that one. With three iterations, 0 and 4 are the nearest numbers outside the range. NaN
  // has its own case because every ordered comparison with it is false, so a test for "below 0 or
  // above 1" would let it through.
  const Case cases[] = {
      {"index 0", 0, "supported", 0.5, "No iteration 0: the project holds 3 iterations"},
      {"index past the last", 4, "supported", 0.5, "No iteration 4"},
      {"negative index", -1, "supported", 0.5, "No iteration -1"},
      {"unknown status", 1, "maybe", 0.5, "Hypothesis status \"maybe\" is not one of"},
      {"empty status", 1, "", 0.5, "Hypothesis status \"\""},
      {"confidence below 0", 1, "refuted", -0.01, "Confidence -0.01 is not between 0 and 1"},
      {"confidence above 1", 1, "refuted", 1.5, "Confidence 1.5"},
      {"confidence NaN", 1, "refuted", std::nan(""), "Confidence NaN"},
  };
  const std::string before = read_text(project_file(project.project_id));
  const ProjectState in_memory = project;
  for (const Case& c : cases) {
    IterationResults r;
    r.hypothesis_status = c.status;
    r.confidence = c.confidence;
    try {
      record_results(project, c.index, r);
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const ResultsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    // Checked after every case, so a refusal that wrote something first is pinned to the case that
    // did it.
    EXPECT_EQ(read_text(project_file(project.project_id)), before) << c.what;
    EXPECT_EQ(project, in_memory) << c.what;
  }
}

TEST_F(Results, StoredDataOfAnotherShapeIsRefused) {
  // An induction that is present but not an object is refused and not overwritten. Further down
  // the whole iteration is a number, so there is nothing to hold an induction.
  project.iterations.as_array()[0].as_object().set("induction", "text");
  EXPECT_THROW(record_results(project, 1, IterationResults{}), LoopDataError);
  project.iterations.as_array()[1] = 7;
  EXPECT_THROW(record_results(project, 2, IterationResults{}), LoopDataError);
}

TEST_F(Results, AMissingInductionIsCreated) {
  // Absence differs from a wrong type: with no member there, a new induction object is made and
  // saved.
  project.iterations.as_array()[0].as_object().erase("induction");
  IterationResults r;
  r.hypothesis_status = "refuted";
  record_results(project, 1, r);
  const json::Object it = file_object(project.project_id).at("iterations").as_array()[0].as_object();
  EXPECT_EQ(it.at("induction").as_object().at("hypothesis_status").as_string(), "refuted");
}

TEST(EntryLines, OneEntryPerNonEmptyTrimmedLine) {
  // Trimming covers tabs, the carriage return of a CRLF line end and the ideographic space, so the
  // last line counts as empty and gives no entry.
  EXPECT_EQ(entry_lines("  first \n\n\tsecond\r\n　\n"), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(entry_lines("").empty());
}

}  // namespace
}  // namespace kestrova::engine
