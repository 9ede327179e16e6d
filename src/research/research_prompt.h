// The research prompt: the single user message that asks the model for a
// structured answer (one JSON object with "hypothesis", "experiment_design",
// "prediction" and "metrics"). Used by the page's research run.
#pragma once

#include <string>
#include <string_view>

#include "i18n/catalogue.h"

namespace kestrova::research {

// The question used when the given one is empty after trimming. (Marked for
// the catalogue: a run of a project in English asks its translation.)
inline constexpr std::string_view DEFAULT_QUESTION = i18n::mark("请提出一个可验证的研究假设");

// The prompt's last line: the form of the answer.
inline constexpr std::string_view ANSWER_FORM = i18n::mark(
    "{\"hypothesis\": \"研究假设\", \"experiment_design\": \"实验设计\", \"prediction\": \"可验证的预期结果\", "
    "\"metrics\": [\"指标1\", \"指标2\"]}");

// Four lines joined by "\n" (none after the last):
//   你是科研助手。学科：<discipline>；方向：<direction>；课题：<title>。
//   问题：<question, trimmed of Unicode white space, or DEFAULT_QUESTION>
//   请严格返回一个 JSON 对象（不要 markdown 代码块），字段：
//   {"hypothesis": "研究假设", "experiment_design": "实验设计", ...}
// discipline, direction and title go in unchanged (not trimmed, not escaped).
// Pure: reads nothing, changes nothing.
std::string research_prompt(std::string_view discipline, std::string_view direction, std::string_view title,
                            std::string_view question);

}  // namespace kestrova::research
