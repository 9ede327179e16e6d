// The research memory and the messages of a console or command-line run,
// built from a project in memory: what each mode asks, what the memory
// carries and how it keeps within its budget.
#include "research/memory.h"

#include <gtest/gtest.h>

#include "common/json_write.h"
#include "engine/engine.h"
#include "engine/loop_results.h"
#include "research/research_prompt.h"

namespace kestrova::research {
namespace {

// Builds a project whose iterations run from 1 to the count given, with the number written into
// each hypothesis, design and prediction, so a test can tell from the text alone which iteration a
// piece came from. The default of 0 leaves an empty array, the state of a loop that has not run
// yet. Nothing is saved to disk.
engine::ProjectState project_in(const std::string& mode, int iterations = 0) {
  engine::ProjectState p("proj-000000000001", "physics", "condensed_matter", "Spin qubits");
  p.research_mode = "loop";
  p.loop_config = engine::loop_config_to_dict(engine::LoopEngine{}.create_config(10, "p < 0.05", mode));
  json::Array its;
  for (int i = 1; i <= iterations; ++i) {
    // The iterations share one timestamp. The notes in the tests below repeat it, because a note
    // belongs to an iteration only when number and timestamp both agree.
    engine::Iteration it(i, "2025-03-01T09:30:00Z");
    it.abduction.selected_hypothesis = "H" + std::to_string(i);
    it.deduction.experiment_design = "design " + std::to_string(i);
    it.deduction.experimental_prediction = "prediction " + std::to_string(i);
    it.deduction.metrics = json::Array{"T1", "T2"};
    its.push_back(engine::iteration_to_dict(it));
  }
  p.iterations = std::move(its);
  return p;
}

// Records results on iteration index of p, in memory only.
void results(engine::ProjectState& p, int index, const char* status, double confidence, const char* pattern) {
  // The index counts from 1, as iterations do, hence the subtraction for the array. The
  // "induction" object must already be there: iteration_to_dict writes it, and this only
  // overwrites members in it.
  json::Object& induction =
      p.iterations.as_array()[static_cast<std::size_t>(index - 1)].as_object().at("induction").as_object();
  induction.set("hypothesis_status", status);
  induction.set("confidence", confidence);
  induction.set("results_summary", std::string("summary of ") + std::to_string(index));
  induction.set("learned_patterns", json::Array{pattern});
  induction.set("next_questions", json::Array{"what next?"});
}

std::string content(const json::Array& messages, std::size_t i) {
  return messages.at(i).as_object().at("content").as_string();
}

TEST(Memory, EachModeAsksOnlyForWhatItKeeps) {
  struct Case {
    const char* mode;
    std::vector<std::string> asked;
    const char* form;
  };
  const Case cases[] = {
      {"full",
       {"hypothesis", "experiment_design", "prediction", "metrics"},
       R"({"hypothesis": "研究假设", "experiment_design": "实验设计", "prediction": "可验证的预期结果", "metrics": ["指标1", "指标2"]})"},
      {"abduction", {"hypothesis", "rationale"}, R"({"hypothesis": "研究假设", "rationale": "提出该假设的理由"})"},
      {"deduction",
       {"experiment_design", "prediction", "metrics"},
       R"({"experiment_design": "实验设计", "prediction": "可验证的预期结果", "metrics": ["指标1", "指标2"]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asked_fields(c.mode), c.asked) << c.mode;
    EXPECT_FALSE(model_run_refusal(c.mode)) << c.mode;
    const std::string prompt = mode_prompt(project_in(c.mode, 2), "why?");
    // Matching at the end of the prompt pins the form as its last words, so text added after the
    // form fails here as well as a changed form.
    EXPECT_TRUE(prompt.ends_with(std::string("字段：\n") + c.form)) << prompt;
    EXPECT_NE(prompt.find("问题：why?\n"), std::string::npos) << prompt;
  }
  // Induction is the mode a model is not run for: it has no fields to ask for, and the refusal
  // says so.
  EXPECT_TRUE(asked_fields("induction").empty());
  EXPECT_TRUE(model_run_refusal("induction"));
}

// "full" without the memory is the page's research prompt, byte for byte.
TEST(Memory, WithoutMemoryTheFullModeSendsTheResearchPromptAlone) {
  // The project has three iterations, yet one message is expected, so history must not slip in.
  // The question keeps its outer spaces on both sides of the comparison, so it has to be treated
  // alike in both.
  const json::Array messages = research_messages(project_in("full", 3), LoopSettings{}, " why? ", false);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].as_object().at("role").as_string(), "user");
  EXPECT_EQ(content(messages, 0), research_prompt("physics", "condensed_matter", "Spin qubits", " why? "));
}

// Deduction designs for the latest hypothesis stated, even when the latest
// iterations (deduction only) stated none.
TEST(Memory, DeductionGivesTheCurrentHypothesis) {
  engine::ProjectState p = project_in("deduction", 2);
  // Index 1 is iteration 2. With its hypothesis blank, the search has to step back to iteration 1
  // and find H1.
  p.iterations.as_array()[1].as_object().at("abduction").as_object().set("selected_hypothesis", "");
  EXPECT_NE(mode_prompt(p, "").find("\n当前假设：H1\n"), std::string::npos);
  // With no iterations at all there is no hypothesis to go back to, and the prompt says so in
  // words instead of leaving a blank.
  EXPECT_NE(mode_prompt(project_in("deduction"), "").find("当前假设：（尚无假设"), std::string::npos);
}

TEST(Memory, CarriesResultsRedirectsCriteriaAndTheNoModelLabel) {
  engine::ProjectState p = project_in("full", 3);
  results(p, 1, "refuted", 0.2, "grain boundaries dominate");
  p.iterations.as_array()[1].as_object().set("decision", "redirected");
  LoopSettings settings;
  // The confidence comes first, then the number of iterations in a row, as the expected sentence
  // below shows: 3 supported in a row at 0.8 or more.
  settings.criteria = {0.8, 3};
  // The third note carries the number of iteration 3 but another timestamp. Its reason must stay
  // out of the memory, which the search for "older loop" checks.
  settings.notes = {{2, "2025-03-01T09:30:00Z", "redirected", "wrong material"},
                    {3, "2025-03-01T09:30:00Z", "no_model", ""},
                    {3, "another timestamp", "redirected", "belongs to an older loop"}};
  const json::Array messages = research_messages(p, settings, "next?", true);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].as_object().at("role").as_string(), "system");
  EXPECT_EQ(content(messages, 1), mode_prompt(p, "next?"));
  const std::string memory = content(messages, 0);
  // These pieces come from different places: the researcher's criterion and the limit of 10 from
  // the loop configuration, the decidable criterion and the reasons from the settings, the results
  // from the iterations themselves.
  for (const char* expected :
       {"共 3 次迭代", "收敛标准（研究者的文字）：p < 0.05",
        "可判定的收敛标准：连续 3 次迭代 supported，置信度 ≥ 0.8；迭代上限 10", "- 结果：refuted，置信度 0.2\n",
        "- 学到的规律：grain boundaries dominate\n", "- 下一步问题：what next?\n", "- 结果摘要：summary of 1\n",
        "- 指标：T1；T2\n", "- 决定：redirected（redirected 的理由：wrong material）\n",
        "迭代 #3（2025-03-01T09:30:00Z）〔无模型迭代〕"})
    EXPECT_NE(memory.find(expected), std::string::npos) << expected << "\n" << memory;
  EXPECT_EQ(memory.find("older loop"), std::string::npos);
  // Newest first.
  EXPECT_LT(memory.find("迭代 #3"), memory.find("迭代 #2"));
  EXPECT_LT(memory.find("迭代 #2"), memory.find("迭代 #1"));
}

TEST(Memory, StaysWithinItsBudgetNewestWholeOlderOneLineEach) {
  engine::ProjectState p = project_in("full", 1000);
  // Every seventh iteration gets results: 1, 8 and so on up to 995, which is 1 + 7 * 142. So 995
  // is recorded and 994 is not, and the last two checks see both kinds of short line.
  for (int i = 1; i <= 1000; i += 7) results(p, i, "supported", 0.5, "a pattern");
  for (const std::size_t budget : {kLeastMemoryBudget, std::size_t{4096}, kDefaultMemoryBudget}) {
    LoopSettings settings;
    settings.memory_budget = budget;
    const std::string memory = research_memory(p, settings);
    // The size is in bytes, not characters, and a Chinese character takes three bytes in UTF-8.
    // The notice about iterations left out counts towards the budget too.
    EXPECT_LE(memory.size(), budget);
    EXPECT_NE(memory.find("次更早的迭代未列出（研究记忆上限 " + std::to_string(budget) + " 字节）"), std::string::npos);
  }
  const std::string memory = research_memory(p, LoopSettings{});
  // The lower bound keeps the test honest: a nearly empty memory would also stay under the budget.
  EXPECT_GT(memory.size(), kDefaultMemoryBudget * 3 / 4);
  // The five newest appear in full. The bracket after the number belongs to the full heading; the
  // short lines put a bar there, so 995 can be absent in one form and present in the other.
  for (int i = 996; i <= 1000; ++i) EXPECT_NE(memory.find("迭代 #" + std::to_string(i) + "（"), std::string::npos) << i;
  EXPECT_EQ(memory.find("迭代 #995（"), std::string::npos);
  EXPECT_NE(memory.find("更早的迭代（每次一行）：\n- #995｜supported，置信度 0.5｜假设：H995\n"), std::string::npos);
  EXPECT_NE(memory.find("- #994｜结果尚未记录｜假设：H994\n"), std::string::npos);
}

TEST(Memory, PreviewTextShowsEachMessageWithItsRole) {
  // The newline inside the second content must come out as a real line break, with a blank line
  // between messages and nothing after the last.
  const json::Array messages{json::Object{{"role", "system"}, {"content", "m"}},
                             json::Object{{"role", "user"}, {"content", "p\nq"}}};
  EXPECT_EQ(messages_text(messages), "【system】\nm\n\n【user】\np\nq");
}

}  // namespace
}  // namespace kestrova::research
