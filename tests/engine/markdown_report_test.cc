/*
 * Renders projects as Markdown and looks for exact fragments of the result. The projects are built
 * through the loop engine where the data should be well formed, and by assigning to the iterations
 * directly where it should not. The fragments cover three ways of writing a value: escaped text in
 * list items and table cells, line breaks turned into <br>, and stored JSON of an unexpected shape
 * shown in a code span.
 */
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

// Matches anywhere in the report, so the expected parts carry their line ends to pin whole lines.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Report, HeaderWorkflowAndEveryIterationWithItsStages) {
  project.set_task("phase0_ethics", "complete");
  // This name belongs to no phase, so it is listed under the other tasks by its raw name and stays
  // out of the count of 7 below.
  project.set_task("custom_task", "blocked");
  loop.start_loop(project, loop.create_config(5));
  loop.run_iteration(project, "first idea");
  // The line break in the design and the array of metrics lead to two different forms: <br> within
  // one item, and a nested list.
  loop.run_iteration_llm(project, "",
                         json::Object{{"hypothesis", "H2"},
                                      {"prediction", "P2"},
                                      {"experiment_design", "line one\nline two"},
                                      {"metrics", json::Array{"m1", "m2"}}});
  record_results(project, 2, IterationResults{"it worked", "supported", 0.75, {"pat"}, {"q1", "q2"}});

  const std::string md = markdown_report(project);
  // The pipe in the title stays bare, since it divides cells only inside a table.
  EXPECT_TRUE(md.starts_with("# Lenses | mirrors\n\n")) << md;
  // The literals are wrapped in std::string because a braced list in a range-for must have one
  // element type, and the first element is a std::string already. One complete task of 7 gives the
  // 14%.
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
  // Unescaped, the pipe would start another cell and the line feed would end the row.
  project.set_task("a|b", "x\ny");
  // The bare 3 has no index of its own, so its heading takes the number from its place in the
  // array. In the second entry only the abduction has the wrong shape, and only that stage falls
  // back to its JSON text, quotes included.
  project.iterations = json::Array{json::Value(3), json::Object{{"index", 2}, {"abduction", "oops"}}};
  const std::string md = markdown_report(project);
  EXPECT_TRUE(has(md, "| a\\|b | x<br>y |\n")) << md;
  EXPECT_TRUE(has(md, "### Iteration 1\n\n`3`\n")) << md;
  EXPECT_TRUE(has(md, "**Abduction**\n\n`\"oops\"`\n")) << md;
}

// What a model or a person wrote shows as text in the report: no HTML, link,
// image, automatic link or block survives, and every line end stays in its
// item or its table cell. Each case: the text as a selected hypothesis, then
// what its line must read.
TEST_F(Report, ModelAndUserTextIsInert) {
  struct Case {
    std::string text;
    std::string line;
  };
  const std::vector<Case> cases{
      {"<script>alert(1)</script>", "- Selected hypothesis: \\<script\\>alert(1)\\</script\\>\n"},
      {"<img src=x onerror=alert(1)>", "- Selected hypothesis: \\<img src=x onerror=alert(1)\\>\n"},
      {"[click](javascript:alert(1))", "- Selected hypothesis: \\[click\\](javascript:alert(1))\n"},
      {"![](https://tracker.example/p.png)", "- Selected hypothesis: !\\[\\](https\\://tracker.example/p.png)\n"},
      {"see https://evil.example and www.evil.example",
       "- Selected hypothesis: see https\\://evil.example and www\\.evil.example\n"},
      {"<https://evil.example>", "- Selected hypothesis: \\<https\\://evil.example\\>\n"},
      {"&lt;script&gt; &#60; & more", "- Selected hypothesis: \\&lt;script\\&gt; \\&\\#60; & more\n"},
      {"one\rtwo\r\nthree\nfour", "- Selected hypothesis: one<br>two<br>three<br>four\n"},
      {"\r# heading", "- Selected hypothesis: <br>\\# heading\n"},
      {"*bold* _it_ `code` ~~gone~~ snake_case",
       "- Selected hypothesis: \\*bold\\* \\_it\\_ \\`code\\` \\~\\~gone\\~\\~ snake_case\n"},
      {"back\\slash", "- Selected hypothesis: back\\\\slash\n"},
  };
  loop.start_loop(project, loop.create_config(20));
  // Each text gets an iteration of its own, so a single report serves all the cases.
  for (const Case& c : cases) loop.run_iteration(project, c.text);
  const std::string md = markdown_report(project);
  for (const Case& c : cases) EXPECT_TRUE(has(md, c.line)) << "missing: " << c.line << "\nin:\n" << md;

  // At the start of a list item, what would open a block of its own.
  project.iterations.as_array()[0].as_object()["abduction"].as_object()["candidate_hypotheses"] =
      json::Array{"- nested", "+ plus", "1. ordered", "2) also", "> quote", "```", "    indented", "= setext"};
  const std::string items = markdown_report(project);
  // For numbered items the backslash goes before the dot or bracket, because Markdown does not
  // treat a backslash before a digit as an escape. Leading spaces become character references,
  // since four plain ones would open an indented code block.
  EXPECT_TRUE(has(items,
                  "  - \\- nested\n  - \\+ plus\n  - 1\\. ordered\n  - 2\\) also\n  - \\> quote\n  - \\`\\`\\`\n"
                  "  - &#32;&#32;&#32;&#32;indented\n  - \\= setext\n"))
      << items;

  // A table cell keeps its row whatever the status holds.
  project.set_task("phase0_ethics", "a\rb | c\r\n<b>d</b>");
  EXPECT_TRUE(
      has(markdown_report(project), "| Ethics & Compliance / 伦理与合规 | a<br>b \\| c<br>\\<b\\>d\\</b\\> |\n"));
}

TEST_F(Report, StoredValuesShownAsCodeCannotCloseTheirSpan) {
  // Backslashes do not escape inside a code span, so the fence has to be longer than the longest
  // run of backticks in the value. Runs of one need a fence of two, and the run of three in the
  // second value needs four. The quotes of the JSON text keep the value's own backticks from
  // touching the fence.
  project.iterations = json::Array{json::Value("`<img src=x onerror=alert(1)>`"), json::Value("``a```")};
  const std::string md = markdown_report(project);
  EXPECT_TRUE(has(md, "### Iteration 1\n\n``\"`<img src=x onerror=alert(1)>`\"``\n")) << md;
  EXPECT_TRUE(has(md, "### Iteration 2\n\n````\"``a```\"````\n")) << md;
}

}  // namespace
}  // namespace kestrova::engine
