#include "research/research.h"

#include "common/json_write.h"
#include "engine/loop_engine.h"
#include "engine/project.h"
#include "model/answer.h"
#include "model/chat.h"
#include "model/settings.h"
#include "research/project_change.h"
#include "research/research_prompt.h"

namespace kestrova::research {

std::string ResearchOutcome::headline() const {
  switch (kind) {
    case Kind::NoApiKey:
      return "请先在 ① 设置 里填 API Key";
    case Kind::ModelFailed:
      return "❌ " + failure;
    case Kind::Placeholder:
      return "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #" + std::to_string(index) + "）";
    case Kind::ModelFilled:
      return "✅ 迭代 #" + std::to_string(index) + " 完成（LLM 推理已落盘）";
  }
  return "";
}

std::string ResearchOutcome::text() const {
  if (!recorded()) return headline();
  return headline() + "\n\n" + answer;
}

std::optional<ResearchRequest> prepare_research(std::string_view project_id, std::string_view question) {
  const json::Object settings = model::load_settings();
  ResearchRequest request;
  request.api_key = model::setting_text(settings, "api_key");
  if (request.api_key.empty()) return std::nullopt;
  request.base_url = model::setting_text(settings, "base_url");
  request.model = model::setting_text(settings, "model");
  const engine::ProjectState project = engine::ProjectState::load(project_id);
  request.project_id = std::string(project_id);
  request.question = std::string(question);
  request.prompt = research_prompt(project.discipline, project.direction, project.title, question);
  return request;
}

std::string ask_model(const ResearchRequest& request, double timeout, const std::stop_token& stop) {
  json::Array messages{json::Object{{"role", "user"}, {"content", request.prompt}}};
  // An answer's content of another JSON type is taken as its JSON text (null as none).
  return json::text_of(model::chat(request.base_url, request.api_key, request.model, messages, timeout, stop), "");
}

ResearchOutcome finish_research(const ResearchRequest& request, const std::string& answer) {
  const engine::LoopEngine loop;
  return change_project(request.project_id,
                        [&](engine::ProjectState& project) {
                          if (project.research_mode != "loop") loop.start_loop(project, loop.create_config(10));
                          const json::Object reasoning = model::parse_llm_json(answer);
                          ResearchOutcome outcome;
                          outcome.answer = answer;
                          if (reasoning.empty()) {
                            outcome.kind = ResearchOutcome::Kind::Placeholder;
                            outcome.index = loop.run_iteration(project, request.question).index_number();
                          } else {
                            outcome.kind = ResearchOutcome::Kind::ModelFilled;
                            outcome.index = loop.run_iteration_llm(project, request.question, reasoning).index_number();
                          }
                          return outcome;
                        })
      .result;
}

ResearchOutcome run_research_once(std::string_view project_id, std::string_view question, double timeout) {
  const std::optional<ResearchRequest> request = prepare_research(project_id, question);
  if (!request) return ResearchOutcome{};
  std::string answer;
  try {
    answer = ask_model(*request, timeout);
  } catch (const std::exception& e) {
    // Every failure of the call itself, whatever its kind, is the model call failing.
    ResearchOutcome failed;
    failed.kind = ResearchOutcome::Kind::ModelFailed;
    failed.failure = e.what();
    return failed;
  }
  return finish_research(*request, answer);
}

}  // namespace kestrova::research
