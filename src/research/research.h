// One Research Loop iteration of a project, asked of the model service and
// recorded in the project file: the work behind the page's "跑研究（LLM）"
// and the command line's `run`, free of any widget.
//
// A run has three steps. prepare_research reads the settings and the project
// and builds the prompt; ask_model waits for the answer, holding no lock;
// finish_research takes the project's lock, reads the project again, switches
// it into loop mode when it is not there yet (a configuration with
// max_iterations 10), records the iteration (model-filled, or a placeholder
// when the answer holds no JSON object) and saves, all before releasing the
// lock. Runs of one project in several processes therefore each add exactly
// one iteration, numbered after whatever the others saved first.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrova::research {

// What the model is asked, with the settings it is asked through.
struct ResearchRequest {
  std::string project_id;
  std::string question;  // as given; the iteration receives it untrimmed
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string prompt;
};

// How a run ended.
struct ResearchOutcome {
  enum class Kind { NoApiKey, ModelFailed, Placeholder, ModelFilled };
  Kind kind = Kind::NoApiKey;
  std::int64_t index = 0;  // the recorded iteration's index
  std::string answer;      // the model's text, as the chat call returned it
  std::string failure;     // the model call's failure message

  bool recorded() const { return kind == Kind::Placeholder || kind == Kind::ModelFilled; }

  // The page's status text: "请先在 ① 设置 里填 API Key", "❌ " and the
  // failure, or the outcome line, a blank line and the answer.
  std::string text() const;
  // The first line of text().
  std::string headline() const;
};

// Reads the settings, then the project, and builds the prompt. No value when
// the stored API key is empty (the project is not read then). Throws what
// load_settings and ProjectState::load throw (ProjectNotFoundError, ...).
std::optional<ResearchRequest> prepare_research(std::string_view project_id, std::string_view question);

// The model's answer as text. Every failure of the call propagates.
// A stop requested through `stop` ends the wait at once with a failure.
std::string ask_model(const ResearchRequest& request, double timeout, const std::stop_token& stop = {});

// Records the answer under the project's lock, as described above. Throws
// what loading, the loop engine and saving throw; a switch into loop mode
// that was saved stays saved.
ResearchOutcome finish_research(const ResearchRequest& request, const std::string& answer);

// The three steps in order. A failure of the model call becomes a
// ModelFailed outcome with nothing written; other failures propagate.
ResearchOutcome run_research_once(std::string_view project_id, std::string_view question, double timeout);

}  // namespace kestrova::research
