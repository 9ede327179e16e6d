// The evaluable convergence criteria over stored iterations, and the loop
// operations that keep iterations: replacing the configuration, the
// researcher's verdict.
#include "engine/convergence.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/loop_engine.h"
#include "engine/store_files.h"
#include "engine/workflow.h"

namespace kestrova::engine {
namespace {

using namespace testing;

// One stored iteration as the evaluation reads it: its results and decision.
struct Stored {
  // Status and confidence go into the iteration's induction record, where the streak of supported
  // results is read from.
  const char* status;
  double confidence;
  // Rows that are not about a verdict leave this out and get the engine's own default decision.
  const char* decision = "continue";
};

// Builds a project in loop mode purely in memory, without start_loop or run_iteration, so a case
// can pick any status, confidence and decision.
ProjectState looping(const std::vector<Stored>& its, std::int64_t max = 10) {
  ProjectState p = WorkflowEngine().create("physics", "optics", "Lenses");
  p.research_mode = "loop";
  p.loop_config = loop_config_to_dict(LoopEngine{}.create_config(max));
  json::Array out;
  for (std::size_t i = 0; i < its.size(); ++i) {
    // Indices start at 1, matching the one-based first and last that the evaluation reports.
    Iteration it(static_cast<long long>(i + 1));
    it.induction.hypothesis_status = its[i].status;
    it.induction.confidence = its[i].confidence;
    it.decision = its[i].decision;
    out.push_back(iteration_to_dict(it));
  }
  p.iterations = std::move(out);
  return p;
}

// Each row gives the stored iterations, the criteria and the limit, then the full expected result.
// The rows also fix the precedence: a researcher's verdict on the last iteration beats the
// criteria, and the criteria beat the limit.
TEST(Convergence, EvaluatesCriteriaLimitAndVerdictsWithTheirReason) {
  using enum EvaluationReason;
  const ConvergenceCriteria none;
  const ConvergenceCriteria three_at_08{0.8, 3};
  // Without a required streak, a single iteration at or above the confidence is enough.
  const ConvergenceCriteria confidence_only{0.8, std::nullopt};
  const Stored s9{"supported", 0.9};
  const Stored s7{"supported", 0.7};
  const Stored refuted{"refuted", 0.2};
  struct Case {
    const char* what;
    std::vector<Stored> its;
    ConvergenceCriteria criteria;
    std::int64_t max;
    const char* decision;
    EvaluationReason reason;
    // The run is counted back from the newest iteration. For s9, s7, s9, s9 at 0.8 it stops at the
    // 0.7, giving a streak of 2 that begins at iteration 3. With no run, both values are 0.
    std::int64_t streak, first;
  };
  const Case cases[] = {
      {"nothing stored", {}, three_at_08, 10, "continue", NoIterations, 0, 0},
      {"three supported in a row", {refuted, s9, s9, s9}, three_at_08, 10, "converged", CriteriaMet, 3, 2},
      {"one of them below the confidence", {s9, s7, s9, s9}, three_at_08, 10, "continue", NotYet, 2, 3},
      {"confidence alone asks for one", {refuted, s9}, confidence_only, 10, "converged", CriteriaMet, 1, 2},
      {"no criteria: only the limit", {s9, s9, s9}, none, 10, "continue", NotYet, 3, 1},
      {"the limit counts stored iterations", {refuted, refuted}, three_at_08, 2, "converged", LimitReached, 0, 0},
      {"criteria met before the limit is named first", {s9, s9, s9}, three_at_08, 3, "converged", CriteriaMet, 3, 1},
      {"a redirected iteration breaks the run",
       {s9, s9, {"supported", 0.9, "redirected"}},
       three_at_08,
       10,
       "continue",
       Redirected,
       0,
       0},
      {"the researcher's converged",
       {{"refuted", 0.1, "converged"}},
       three_at_08,
       10,
       "converged",
       MarkedConverged,
       0,
       0},
      {"the researcher's aborted wins over the criteria",
       {s9, s9, {"supported", 0.9, "aborted"}},
       three_at_08,
       10,
       "aborted",
       MarkedAborted,
       3,
       1},
  };
  for (const Case& c : cases) {
    const ConvergenceEvaluation e = evaluate_convergence(looping(c.its, c.max), c.criteria);
    EXPECT_EQ(e.decision, c.decision) << c.what;
    EXPECT_EQ(e.reason, c.reason) << c.what;
    EXPECT_EQ(e.streak, c.streak) << c.what;
    EXPECT_EQ(e.first, c.first) << c.what;
    // The last position equals the number of stored iterations, so it is 0 when nothing is stored.
    EXPECT_EQ(e.last, static_cast<std::int64_t>(c.its.size())) << c.what;
    EXPECT_EQ(e.stops(), std::string(c.decision) != "continue") << c.what;
  }
}

TEST(Convergence, RefusesCriteriaOutOfRange) {
  EXPECT_THROW(check_criteria({1.5, std::nullopt}), std::invalid_argument);
  // NaN compares false with both bounds, so a plain check for below 0 or above 1 would let it
  // through.
  EXPECT_THROW(check_criteria({std::nan(""), std::nullopt}), std::invalid_argument);
  EXPECT_THROW(check_criteria({std::nullopt, 0}), std::invalid_argument);
  // Both lower bounds are inclusive: a confidence of 0.0 and a streak of 1 are valid, while a
  // streak of 0 is refused above.
  EXPECT_NO_THROW(check_criteria({0.0, 1}));
}

class LoopSettingsChange : public TempHomeTest {
 protected:
  LoopEngine loop;
  ProjectState project = WorkflowEngine().create("physics", "optics", "Lenses");
};

TEST_F(LoopSettingsChange, ConfigureLoopReplacesTheConfigurationAndKeepsIterations) {
  // The loop has not been started yet, so there is no configuration to replace and the call must
  // throw.
  EXPECT_THROW(loop.configure_loop(project, loop.create_config(3)), LoopDataError);
  loop.start_loop(project, loop.create_config(2));
  loop.run_iteration(project, "H1");
  loop.run_iteration(project, "H2");
  // Copied before the change and compared with the file afterwards. Unlike start_loop, which
  // empties the iterations, configure_loop has to leave both of them as they were.
  const json::Value before = project.iterations;
  loop.configure_loop(project, loop.create_config(20, "p < 0.05", "deduction", false));
  const json::Object saved = file_object(project.project_id);
  EXPECT_EQ(saved.at("iterations"), before);
  EXPECT_EQ(loop_config_from_dict(saved.at("loop_config").as_object()),
            loop.create_config(20, "p < 0.05", "deduction", false));
}

TEST_F(LoopSettingsChange, MarkSetsTheResearchersVerdictOnAStoredIteration) {
  loop.start_loop(project, loop.create_config(10));
  loop.run_iteration(project, "H1");
  loop.mark(project, 1, "aborted");
  EXPECT_EQ(file_object(project.project_id).at("iterations").as_array()[0].as_object().at("decision"),
            json::Value("aborted"));
  // A redirect is not accepted as a verdict here; that decision is set through redirect.
  EXPECT_THROW(loop.mark(project, 1, "redirected"), LoopDataError);
  // One iteration is stored, so index 2 lies past the end and index 0 below the first; neither may
  // append or wrap around.
  EXPECT_THROW(loop.mark(project, 2, "converged"), LoopDataError);
  EXPECT_THROW(loop.mark(project, 0, "converged"), LoopDataError);
}

}  // namespace
}  // namespace kestrova::engine
