// What the research floor says to people, in each interface language: the
// outcome lines of a run, the budget's warnings, the criteria and the
// evaluation of a loop. Chinese is as it always was; English has no Chinese
// left.
#include <gtest/gtest.h>

#include "i18n/language.h"
#include "research/call_totals.h"
#include "research/loop_settings.h"
#include "research/research.h"

namespace kestrova::research {
namespace {

using i18n::Language;

class WordingTest : public ::testing::Test {
 protected:
  // The language is the process's own: each test starts in the default one.
  void TearDown() override { i18n::set_language(i18n::kDefaultLanguage); }
};

// Builds an evaluation whose streak begins at #2 and runs to the latest iteration: 3 iterations
// give first 2, last 3 and a streak of 2. With 0 iterations the streak is -1, which does no harm
// because the NoIterations text shows no numbers. The fields are set by hand and nothing checks
// them against the criteria.
engine::ConvergenceEvaluation evaluation(engine::EvaluationReason reason, std::int64_t iterations,
                                         engine::ConvergenceCriteria criteria = {}) {
  engine::ConvergenceEvaluation e;
  e.reason = reason;
  e.iterations = iterations;
  e.max_iterations = json::Value(10);
  e.first = 2;
  e.last = iterations;
  e.streak = iterations - 1;
  e.criteria = criteria;
  return e;
}

TEST_F(WordingTest, TheLoopsEvaluationInEachLanguage) {
  using enum engine::EvaluationReason;
  // The first member is the least confidence, the second the number of supported iterations needed
  // in a row. Leaving the first empty drops the confidence clause from the text.
  const engine::ConvergenceCriteria strict{0.8, 2};
  const engine::ConvergenceCriteria in_a_row{std::nullopt, 3};
  struct Case {
    engine::ConvergenceEvaluation e;
    const char* chinese;
    const char* english;
  };
  // The rows pin the forms that vary. A streak with first equal to last prints "#2" and not a
  // range, one iteration takes the singular in English, and NotYet mentions the streak only when
  // criteria are set. The texts follow the reason given: the last row says "2 of the 2 needed" and
  // still continues, as evaluation_text does not decide again.
  const Case cases[] = {
      {evaluation(NoIterations, 0), "还没有迭代：继续", "No iterations yet: continue"},
      {evaluation(MarkedAborted, 4), "#4 由研究者标记为 aborted：已中止",
       "#4 marked aborted by the researcher: aborted"},
      {evaluation(MarkedConverged, 4), "#4 由研究者标记为 converged：已收敛",
       "#4 marked converged by the researcher: converged"},
      {evaluation(CriteriaMet, 4, strict), "#2–#4 均为 supported，置信度 ≥ 0.8：已收敛",
       "#2–#4 all supported (confidence ≥ 0.8): converged"},
      {evaluation(CriteriaMet, 2, in_a_row), "#2 为 supported：已收敛", "#2 supported: converged"},
      {evaluation(LimitReached, 10), "已有 10 次迭代，达到迭代上限 10：已收敛",
       "10 iterations, the iteration limit of 10 reached: converged"},
      {evaluation(Redirected, 3), "#3 已重定向：继续", "#3 redirected: continue"},
      {evaluation(NotYet, 1), "已有 1 次迭代，未达到迭代上限 10：继续",
       "1 iteration, under the iteration limit of 10: continue"},
      {evaluation(NotYet, 3, in_a_row),
       "已有 3 次迭代，未达到迭代上限 10；最近连续 supported 的迭代 2 次，需要 3 次：继续",
       "3 iterations, under the iteration limit of 10; latest supported in a row: 2 of the 3 needed: continue"},
      {evaluation(NotYet, 3, strict),
       "已有 3 次迭代，未达到迭代上限 10；最近连续 supported，置信度 ≥ 0.8 的迭代 2 次，需要 2 次：继续",
       "3 iterations, under the iteration limit of 10; latest supported (confidence ≥ 0.8) in a row: 2 of the 2 "
       "needed: continue"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluation_text(c.e, Language::Zh), c.chinese);
    EXPECT_EQ(evaluation_text(c.e, Language::En), c.english);
    // Without a language argument the process's current one applies, so this holds only while no
    // earlier test leaves another language set.
    EXPECT_EQ(evaluation_text(c.e), c.chinese) << "the interface's language, Chinese by default";
  }
  const json::Value ten(10);
  EXPECT_EQ(criteria_text({}, ten, Language::Zh), "迭代上限 10");
  EXPECT_EQ(criteria_text({}, ten, Language::En), "iteration limit 10");
  EXPECT_EQ(criteria_text(strict, ten, Language::Zh), "连续 2 次迭代 supported，置信度 ≥ 0.8；迭代上限 10");
  EXPECT_EQ(criteria_text(strict, ten, Language::En),
            "2 supported iterations in a row (confidence ≥ 0.8); iteration limit 10");
  // With a confidence but no count, the text asks for one supported iteration, in the singular.
  EXPECT_EQ(criteria_text({0.5, std::nullopt}, ten, Language::En),
            "1 supported iteration in a row (confidence ≥ 0.5); iteration limit 10");
}

TEST_F(WordingTest, OutcomesAndBudgetWarningsFollowTheInterface) {
  ResearchOutcome filled{ResearchOutcome::Kind::ModelFilled, 3, "{\"hypothesis\": \"H\"}", ""};
  // A default outcome stands for the run that could not start for want of a key.
  ResearchOutcome no_key;
  CallTotals used;
  used.calls = used.calls_with_usage = 2;
  used.tokens_total = 12000;
  used.cost = 1234.5;
  EXPECT_EQ(filled.text(), "✅ 迭代 #3 完成（LLM 推理已落盘）\n\n{\"hypothesis\": \"H\"}");
  EXPECT_EQ(no_key.text(), "请先在 ① 设置 里填 API Key");
  // 12000 is past the limit of 10000, so the budget counts as reached. The cost in the totals is
  // not mentioned, because this budget sets no cost limit.
  EXPECT_EQ(budget_warning(Budget{10000, std::nullopt}, used),
            "⚠️ 预算提醒：已用 12000 tokens，已达到本项目的预算 10000 tokens");

  // The same objects are asked again after the switch: the wording is chosen when the text is
  // made, not when the outcome is built. The model's JSON stays as it is in both languages.
  i18n::set_language(Language::En);
  EXPECT_EQ(filled.text(), "✅ Iteration #3 done (the LLM's reasoning is saved)\n\n{\"hypothesis\": \"H\"}");
  EXPECT_EQ(no_key.text(), "Enter an API key under ① Settings first");
  EXPECT_EQ(budget_warning(Budget{10000, std::nullopt}, used),
            "⚠️ Budget: 12,000 tokens used, which reaches this project's budget of 10,000 tokens");
  // Here the limit is not reached yet. The next run is estimated at the mean of the calls so far,
  // 1234.5 / 2 = 617.25, and 1234.5 + 617.25 = 1851.75 would pass 1500.
  EXPECT_EQ(budget_warning(Budget{std::nullopt, 1500.0}, used),
            "⚠️ Budget: 1,234.5000 spent and the next run costs about 617.2500, likely to exceed this project's "
            "budget of 1,500.0000");
}

}  // namespace
}  // namespace kestrova::research
