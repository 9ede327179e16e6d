// One Research Loop iteration of a project, asked of the model service and
// recorded in the project file: the work behind the page's "跑研究（LLM）"
// and the command line's `run`, free of any widget.
//
// A run has three steps. prepare_research reads the settings and the
// project's summary and builds the prompt; ask_model waits for the answer,
// holding no lock, and brings back the exchange as it went; finish_research
// takes the project's lock, reads the project again, switches it into loop
// mode when it is not there yet (a configuration with max_iterations 10),
// records the iteration (model-filled, or a placeholder when the answer holds
// no JSON object), saves, and appends the call's receipt (receipts.h), all
// before releasing the lock. Runs of one project in several processes
// therefore each add exactly one iteration, numbered after whatever the
// others saved first, and one receipt in the same order.
//
// Every model call leaves a receipt: finish_research writes the receipt of an
// answered call, record_unanswered that of a call that failed or was
// cancelled. All of these may run on any thread; none touches a widget. A
// page's run that waits for the model on a worker thread can write the
// receipt of a failed or cancelled call right there:
//
//   try {
//     return research::ask_model(request, timeout, stop);
//   } catch (const research::ModelCallError& e) {
//     research::record_unanswered(request, e.reply(), e.reply().stopped);
//     throw;
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include <vector>

#include "common/json.h"
#include "model/chat.h"
#include "model/settings.h"
#include "research/receipts.h"

namespace kestrova::research {

// What the model is asked, with the settings it is asked through.
struct ResearchRequest {
  std::string project_id;
  std::string question;  // as given; the iteration receives it untrimmed
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string prompt;    // the research prompt: the last message
  json::Array messages;  // what is sent (research/memory.h); the prompt alone on the page at "/"
  // The answer members the prompt asks for, for the console and the command
  // line (research/memory.h); empty on the page at "/", which records as it always has.
  std::vector<std::string> asked_fields;
  // For the receipt.
  FrontEnd front_end = FrontEnd::Page;
  std::string profile;                                // the profile whose values the settings held, or ""
  std::optional<Prices> prices;                       // that profile's prices, when it has both
  std::chrono::system_clock::time_point prepared_at;  // when the run started
  // The comparison the call belongs to (research/compare.h), for its receipt;
  // none for a run of its own.
  std::optional<ComparisonTag> comparison = std::nullopt;
};

// A model call as it went: the answer's text and the exchange's details.
struct ModelReply {
  std::string answer;  // the answer's content as text ("" when none), the API key masked
  model::ChatRecord exchange;
  std::chrono::system_clock::time_point started;  // when the call started
  std::chrono::system_clock::time_point ended;    // when it ended
  std::int64_t duration_ms = 0;                   // measured on a steady clock
  bool stopped = false;                           // a stop was requested during the call
};

// The model call failed: what() is the failure's message exactly as
// model::chat throws it; reply() holds the exchange as it went.
class ModelCallError : public std::runtime_error {
 public:
  explicit ModelCallError(ModelReply reply) : std::runtime_error(reply.exchange.message), reply_(std::move(reply)) {}
  const ModelReply& reply() const noexcept { return reply_; }

 private:
  ModelReply reply_;
};

// How a run of the console or the command line is made.
struct RunOptions {
  bool with_memory = true;  // send the research memory before the prompt
  // The connection to use in place of the settings file's (the command
  // line's flags, environment and profile laid over the file); the settings
  // file is not read then.
  std::optional<model::Connection> connection = std::nullopt;
};

// A model run that the project's reasoning mode does not allow ("induction");
// what() says why, in the pages' words.
class ModelRunRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a run ended. Unstructured: the console's or the command line's run got
// an answer without a structured object and recorded nothing. ProjectBusy: the
// answer came, but another program held the project's lock for the whole of
// the wait (engine::ProjectBusy), so neither it nor its receipt was recorded.
struct ResearchOutcome {
  enum class Kind { NoApiKey, ModelFailed, Placeholder, ModelFilled, Unstructured, ProjectBusy };
  Kind kind = Kind::NoApiKey;
  std::int64_t index = 0;  // the recorded iteration's index
  std::string answer;      // the model's text, as the chat call returned it
  std::string failure;     // the model call's failure message

  bool recorded() const { return kind == Kind::Placeholder || kind == Kind::ModelFilled; }

  // The page's status text, in the interface language (by default exactly
  // these Chinese texts): "请先在 ① 设置 里填 API Key", "❌ " and the
  // failure, or the outcome line ("⚠️ 模型没有给出结构化回答；未记录迭代，原文见
  // 调用记录" for Unstructured, "❌ 项目正被另一个程序占用：…" for
  // ProjectBusy), a blank line and the answer.
  std::string text() const;
  // The first line of text().
  std::string headline() const;
};

// What a run of the console or the command line will send, from the project
// and its loop settings as stored now: research_messages (research/memory.h)
// in the project's research language (research/research_language.h: its
// choice, or the interface language) and the fields its prompt asks for. Throws ModelRunRefused for a project
// whose mode allows no model run, and what loading throws. The page's
// "提示预览" shows these messages; prepare_research sends them.
struct RunPlan {
  json::Array messages;
  std::vector<std::string> asked_fields;
};
RunPlan plan_run(std::string_view project_id, std::string_view question, const RunOptions& options = {});

// Reads the settings, then the project, and builds the messages; notes the
// front end, the profile in use and the time. The page at "/" reads only the
// project's summary (ProjectState::read_summary) and sends research_prompt
// alone; the console and the command line send plan_run's messages (with the
// memory unless options say otherwise), and a project whose mode allows no
// model run throws ModelRunRefused. No value when the stored API key is empty (the
// project is not read then). Throws what load_settings and loading throw
// (ProjectNotFoundError, ...).
std::optional<ResearchRequest> prepare_research(std::string_view project_id, std::string_view question,
                                                FrontEnd front_end = FrontEnd::Page, const RunOptions& options = {});

// Asks the model and returns its answer with the exchange. Every failure of
// the call throws ModelCallError, whose message is the failure's. A stop
// requested through `stop` ends the wait at once with a failure (and the
// reply's `stopped`). Writes nothing.
ModelReply ask_model(const ResearchRequest& request, double timeout, const std::stop_token& stop = {});

// An answered call as recorded: the outcome, and the receipt as written.
struct RecordedRun {
  ResearchOutcome outcome;
  Receipt receipt;
};

// Records the answer under the project's lock, as described above, and
// appends the call's receipt in the same change, after the iteration is
// saved. A run of the console or the command line records no placeholder:
// an answer without a structured object leaves only its receipt (outcome
// kUnstructured) and an Unstructured outcome. The answer's "rationale" is
// stored when the prompt asked for it. Throws what loading, the loop engine and saving throw; a switch into
// loop mode that was saved stays saved. When recording fails before the
// iteration is saved, the receipt says so (failure_kind "recording") and the
// failure propagates; but when the project's lock stays held by another
// program beyond the wait (engine::ProjectBusy, engine/project_lock.h),
// nothing is written at all, the receipt included.
RecordedRun record_answer(const ResearchRequest& request, const ModelReply& reply);

// Records an answer that a receipt kept (a comparison's, research/compare.h)
// exactly as record_answer records the answer of a call: the same iteration,
// and a receipt that is the kept one's call with this recording (outcome,
// iteration, fields) and request.comparison. The kept answer must hold a
// structured object: one without records nothing but that receipt
// (kUnstructured). Throws as record_answer.
RecordedRun record_kept_answer(const ResearchRequest& request, const Receipt& kept);

// Appends the receipt of a comparison's answered call (request.comparison
// set): outcome kCompared, or kUnstructured when the answer holds no
// structured object; nothing is recorded in the project. Takes the project's
// lock; throws file-system failures and ProjectNotFoundError for a project
// that is gone.
Receipt record_compared(const ResearchRequest& request, const ModelReply& reply);

// record_answer's outcome.
ResearchOutcome finish_research(const ResearchRequest& request, const ModelReply& reply);

// Appends the receipt of a call that brought no answer to record: failed, or
// cancelled (when `cancelled`, whatever failure the reply holds). A reply
// from a call that never returned may be default: the receipt then runs from
// request.prepared_at to now. Takes the project's lock; throws file-system
// failures, and engine::ProjectBusy when the lock stays held too long.
Receipt record_unanswered(const ResearchRequest& request, const ModelReply& reply, bool cancelled);

// The three steps in order, with a receipt on every path that called the
// model. A failure of the model call becomes a ModelFailed outcome, with its
// receipt and nothing else written; other failures propagate. No receipt for
// NoApiKey, where nothing was asked.
struct ResearchRun {
  ResearchOutcome outcome;
  std::optional<Receipt> receipt;
};
ResearchRun run_research(std::string_view project_id, std::string_view question, double timeout, FrontEnd front_end,
                         const std::stop_token& stop = {}, const RunOptions& options = {});

// What a run whose reasoning mode keeps only some of the answer's fields
// says of it: "本次模式只记录溯因阶段；模型回答的其余部分保存在调用记录中" and its
// like, in the interface language; "" for a run that kept every field, or
// recorded no answer.
std::string partial_mode_note(const Receipt& receipt);

// The outcome's text with the partial mode's note after its first line (the
// console's and the command line's status; the page at "/" shows text()).
std::string outcome_text(const ResearchOutcome& outcome, const std::optional<Receipt>& receipt);

// run_research's outcome.
ResearchOutcome run_research_once(std::string_view project_id, std::string_view question, double timeout,
                                  FrontEnd front_end = FrontEnd::Cli);

}  // namespace kestrova::research
