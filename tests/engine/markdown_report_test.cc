#include "engine/markdown_report.h"

#include <gtest/gtest.h>

#include "engine/loop_engine.h"
#include "engine/loop_results.h"
#include "engine/store_files.h"
#include "engine/workflow.h"

namespace kestrova::engine {
namespace {

using namespace testing;

class Report : public TempHomeTest {
 protected:
  LoopEngine loop;
  ProjectState project = WorkflowEngine().create("physics", "optics", "Lenses | mirrors");
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Report, HeaderWorkflowAndEveryIterationWithItsStages) {
  project.set_task("phase0_ethics", "complete");
  project.set_task("custom_task", "blocked");
  loop.start_loop(project, loop.create_config(5));
  loop.run_iteration(project, "first idea");
  loop.run_iteration_llm(project, "",
                         json::Object{{"hypothesis", "H2"},
                                      {"prediction", "P2"},
                                      {"experiment_design", "line one\nline two"},
                                      {"metrics", json::Array{"m1", "m2"}}});
  record_results(project, 2, IterationResults{"it worked", "supported", 0.75, {"pat"}, {"q1", "q2"}});

  const std::string md = markdown_report(project);
  EXPECT_TRUE(md.starts_with("# Lenses | mirrors\n\n")) << md;
  for (const std::string& part : {
           "- Project: " + project.project_id + "\n",
           std::string("- Phase: Phase 0: Foundation / 构建基础\n"),
           std::string("### Phase 0: Foundation / 构建基础 (current)\n\n1 of 7 tasks complete (14%)\n"),
           std::string("| Ethics & Compliance / 伦理与合规 | complete |\n"),
           std::string("| Literature Search / 文献检索 | pending |\n"),
           std::string("### Other tasks\n\n| Task | Status |\n|---|---|\n| custom_task | blocked |\n"),
           std::string("- Max iterations: 5\n"),
           std::string("### Iteration 1 — continue\n"),
           std::string("- Selected hypothesis: first idea\n"),
           std::string("### Iteration 2 — continue\n"),
           std::string("- Experiment design: line one<br>line two\n"),
           std::string("- Metrics:\n  - m1\n  - m2\n"),
           std::string("- Results summary: it worked\n- Hypothesis status: supported\n- Confidence: 0.75\n"),
           std::string("- Next questions:\n  - q1\n  - q2\n"),
       })
    EXPECT_TRUE(has(md, part)) << "missing: " << part << "\nin:\n" << md;
}

TEST_F(Report, TableCellsKeepTheirPlaceAndOddDataIsShownNotRefused) {
  project.set_task("a|b", "x\ny");
  project.iterations = json::Array{json::Value(3), json::Object{{"index", 2}, {"abduction", "oops"}}};
  const std::string md = markdown_report(project);
  EXPECT_TRUE(has(md, "| a\\|b | x<br>y |\n")) << md;
  EXPECT_TRUE(has(md, "### Iteration 1\n\n`3`\n")) << md;
  EXPECT_TRUE(has(md, "**Abduction**\n\n`\"oops\"`\n")) << md;
}

}  // namespace
}  // namespace kestrova::engine
