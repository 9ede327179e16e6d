// "跑研究（LLM）": one Research Loop iteration of the chosen project, end to end.
#include <string>

#include "desktop/app/settings_text.h"
#include "desktop/app/workbench.h"
#include "desktop/config/answer.h"
#include "desktop/config/chat.h"
#include "desktop/app/research_prompt.h"
#include "desktop/config/settings.h"
#include "engine/project.h"

namespace kestrova::desktop {

void run_research(Workbench& w) {
  const std::optional<std::string>& chosen = w.project_select.value();
  if (!chosen) {
    w.loop_status.set_text("请先选择项目");
    return;
  }
  const json::Object settings = load_settings();
  const std::string api_key = setting_text(settings, "api_key");
  if (api_key.empty()) {
    w.loop_status.set_text("请先在 ① 设置 里填 API Key");
    return;
  }
  engine::ProjectState project = engine::ProjectState::load(*chosen);
  const std::string question = w.question.value();
  const std::string prompt = research_prompt(project.discipline, project.direction, project.title, question);

  json::Array messages{json::Object{{"role", "user"}, {"content", prompt}}};
  std::string answer;
  try {
    answer = value_text(chat(setting_text(settings, "base_url"), api_key, setting_text(settings, "model"), messages,
                                 research_chat_timeout));
  } catch (const std::exception& e) {
    // Every failure of the call itself, whatever its kind, is the model call failing.
    w.loop_status.set_text(std::string("❌ ") + e.what());
    return;
  }

  if (project.research_mode != "loop") _LOOP.start_loop(project, _LOOP.create_config(10));
  const json::Object reasoning = parse_llm_json(answer);
  if (reasoning.empty()) {
    engine::Iteration it = _LOOP.run_iteration(project, question);
    w.loop_status.set_text("⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #" + std::to_string(it.index_number()) +
                           "）\n\n" + answer);
    return;
  }
  engine::Iteration it = _LOOP.run_iteration_llm(project, question, reasoning);
  w.loop_status.set_text("✅ 迭代 #" + std::to_string(it.index_number()) + " 完成（LLM 推理已落盘）\n\n" + answer);
}

}  // namespace kestrova::desktop
