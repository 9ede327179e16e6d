/*
 * Compares whole prompts byte for byte, so a changed blank, line break or punctuation mark fails.
 * The first two prompt lines vary with the arguments, while kLine3 and kLine4 supply the fixed
 * tail in every test.
 */
#include "research/research_prompt.h"

#include <gtest/gtest.h>

namespace kestrova::research {
namespace {

const std::string kLine3 = "请严格返回一个 JSON 对象（不要 markdown 代码块），字段：";
const std::string kLine4 =
    R"({"hypothesis": "研究假设", "experiment_design": "实验设计", "prediction": "可验证的预期结果", "metrics": ["指标1", "指标2"]})";

TEST(ResearchPrompt, ByteExact) {
  EXPECT_EQ(research_prompt("物理学", "凝聚态", "拓扑绝缘体", "能否在室温观测？"),
            "你是科研助手。学科：物理学；方向：凝聚态；课题：拓扑绝缘体。\n"
            "问题：能否在室温观测？\n" +
                kLine3 + "\n" + kLine4);
  // Full-width punctuation, spelled out by code point.
  EXPECT_EQ(kLine3,
            "\u8bf7\u4e25\u683c\u8fd4\u56de\u4e00\u4e2a JSON \u5bf9\u8c61\uff08\u4e0d\u8981 markdown "
            "\u4ee3\u7801\u5757\uff09\uff0c\u5b57\u6bb5\uff1a");
}

TEST(ResearchPrompt, QuestionTrimmedOrDefaulted) {
  struct Case {
    std::string question;
    std::string line2;
  };
  // In the second row the ideographic and no-break spaces go with the ASCII blanks, so nothing is
  // left and the default question appears. The third row loses only its outer blanks.
  const Case cases[] = {
      {"", "问题：请提出一个可验证的研究假设"},
      {" \t\n\u3000\u00a0", "问题：请提出一个可验证的研究假设"},
      {"\u3000 为什么 会 这样？\n", "问题：为什么 会 这样？"},
      {"\u200bq", "问题：\u200bq"},  // a zero-width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(research_prompt("d", "r", "t", c.question),
              "你是科研助手。学科：d；方向：r；课题：t。\n" + c.line2 + "\n" + kLine3 + "\n" + kLine4)
        << c.question;
  }
}

TEST(ResearchPrompt, OtherFieldsInsertedUnchanged) {
  // The line break inside the third field survives, so this prompt has five lines, not four.
  EXPECT_EQ(research_prompt(" 数学 ", "a\"b{}", "第一行\n第二行", "q"),
            "你是科研助手。学科： 数学 ；方向：a\"b{}；课题：第一行\n第二行。\n问题：q\n" + kLine3 + "\n" + kLine4);
}

}  // namespace
}  // namespace kestrova::research
