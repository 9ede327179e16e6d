/*
 * Builds the model's prompt by appending the project's fields and the fixed lines in order.
 */
#include "research/research_prompt.h"

#include "common/text.h"

namespace kestrova::research {

std::string research_prompt(std::string_view discipline, std::string_view direction, std::string_view title,
                            std::string_view question) {
  // Only the question is trimmed, so one made of white space alone counts as empty and gets the
  // default.
  std::string q = text::trim(question);
  if (q.empty()) q = DEFAULT_QUESTION;

  std::string out;
  out.append("你是科研助手。学科：").append(discipline);
  out.append("；方向：").append(direction);
  out.append("；课题：").append(title).append("。\n");
  out.append("问题：").append(q).append("\n");
  out.append("请严格返回一个 JSON 对象（不要 markdown 代码块），字段：\n");
  out.append(ANSWER_FORM);
  return out;
}

}  // namespace kestrova::research
