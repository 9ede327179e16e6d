/*
 * Carries a question to the model and turns what comes back into a stored iteration, a receipt, or
 * both. prepare_research builds a ResearchRequest, ask_model turns it into a ModelReply or throws
 * ModelCallError, and the record functions consume the two together, so one request must accompany
 * its reply to the end. No state lives between calls except in the project's stored data, which is
 * written only while a ProjectLock is held. The waiting for the model happens outside that lock,
 * so recording loads the project afresh instead of reusing what the prompt was built from. The
 * Page front end stores a placeholder for an unusable answer, while the others leave just a
 * receipt.
 */
#include "research/research.h"

#include <algorithm>

#include "common/clock.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "common/version.h"
#include "engine/loop_engine.h"
#include "engine/project.h"
#include "engine/project_append.h"
#include "engine/project_lock.h"
#include "i18n/catalogue.h"
#include "model/answer.h"
#include "model/chat.h"
#include "model/http_exchange.h"
#include "model/profiles.h"
#include "model/settings.h"
#include "research/loop_settings.h"
#include "research/memory.h"
#include "research/project_change.h"
#include "research/research_language.h"
#include "research/research_prompt.h"

namespace kestrova::research {

std::string ResearchOutcome::headline() const {
  switch (kind) {
    case Kind::NoApiKey:
      return i18n::tr("请先在 ① 设置 里填 API Key");
    case Kind::ModelFailed:
      return "❌ " + failure;
    case Kind::Placeholder:
      return i18n::fill(i18n::tr("⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #{0}）"),
                        {std::to_string(index)});
    case Kind::ModelFilled:
      return i18n::fill(i18n::tr("✅ 迭代 #{0} 完成（LLM 推理已落盘）"), {std::to_string(index)});
    case Kind::Unstructured:
      return i18n::tr("⚠️ 模型没有给出结构化回答；未记录迭代，原文见调用记录");
    case Kind::ProjectBusy:
      return i18n::tr("❌ 项目正被另一个程序占用：模型的回答未能记录，原文如下");
  }
  // Reached only when kind holds a value outside the enumerators, since each case above returns.
  return "";
}

// NoApiKey and ModelFailed have no answer to show, so they give the headline alone. Unstructured
// and ProjectBusy are not recorded() but still carry the model's text, which the user would
// otherwise not see here.
std::string ResearchOutcome::text() const {
  if (!recorded() && kind != Kind::Unstructured && kind != Kind::ProjectBusy) return headline();
  return headline() + "\n\n" + answer;
}

namespace {

using Clock = std::chrono::system_clock;

// The sampling parameters of a request body: its members other than the
// model and the messages.
json::Object sampling_of(const std::string& body) {
  // For a body such as {"model": "m", "messages": [...], "temperature": 0.7} the result is
  // {"temperature": 0.7}. An empty body, one that does not parse and one that is not an object all
  // give an empty object, so building a receipt never fails on this account.
  json::Object out;
  if (body.empty()) return out;
  try {
    json::Value doc = json::parse(body);
    if (!doc.is_object()) return out;
    for (json::Member& m : doc.as_object())
      if (m.key != "model" && m.key != "messages") out.append_unique(std::move(m.key), std::move(m.value));
  } catch (const std::exception&) {
    // A body that does not read holds no parameters to name.
  }
  return out;
}

// The receipt's members that the request and the exchange give.
Receipt receipt_of_call(const ResearchRequest& request, const ModelReply& reply) {
  // A default ended time marks a call that never returned. Its receipt then runs from the start of
  // the call, or from prepared_at if that is unset too, up to now.
  const bool returned = reply.ended != Clock::time_point{};
  const Clock::time_point started = reply.started != Clock::time_point{} ? reply.started : request.prepared_at;
  const Clock::time_point ended = returned ? reply.ended : Clock::now();
  Receipt r;
  r.version = KESTROVA_VERSION;
  r.started_at = utc_timestamp_ms(started);
  r.ended_at = utc_timestamp_ms(ended);
  // The fallback subtracts wall-clock times, which can run backwards when the system clock is set:
  // started at 10:00:05 and ended at 10:00:02 would be -3000 ms, and is stored as 0.
  r.duration_ms = returned ? reply.duration_ms
                           : std::max<std::int64_t>(
                                 0, std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count());
  r.front_end = std::string(front_end_name(request.front_end));
  r.profile = request.profile;
  r.base_url = request.base_url;
  r.model = request.model;
  r.prices = request.prices;
  const model::ChatRecord& x = reply.exchange;
  r.request_body = x.request_body;
  r.sampling = sampling_of(x.request_body);
  // Status 0 leaves http_status without a value, so that a reader can tell it from a real status.
  if (x.status != 0) r.http_status = x.status;
  r.response_body = x.response_body;
  r.answer = reply.answer;
  r.usage = x.usage;
  r.system_fingerprint = x.system_fingerprint;
  r.answered_model = x.answered_model;
  r.failure_kind = std::string(model::failure_kind(x));
  r.failure = x.message;
  r.comparison = request.comparison;
  return r;
}

// Appends a receipt under the project's lock. A project that is gone gets none.
Receipt append_locked(const ResearchRequest& request, Receipt receipt) {
  require_project(request.project_id);
  const engine::ProjectLock lock(request.project_id);
  return append_receipt(request.project_id, std::move(receipt), request.api_key);
}

// What the iteration stored of the answer.
void note_fields(Receipt& r, const engine::AnswerFields& fields, bool placeholder) {
  // The mode is noted even for a placeholder, whose four answer fields are all listed as not
  // stored.
  r.reasoning_mode = fields.reasoning_mode;
  if (placeholder) {
    r.fields_not_stored = {"hypothesis", "experiment_design", "prediction", "metrics"};
  } else {
    r.fields_stored = fields.stored;
    r.fields_not_stored = fields.not_stored;
  }
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// What the iteration of a console or command-line run stored of the answer:
// the stored fields (the rationale among them when it was asked for, given
// and the hypothesis stored), and of the rest those that were asked for or
// that the answer gave anyway (the rationale only when given: without one
// the hypothesis stands as its own).
void note_asked_fields(Receipt& r, const engine::AnswerFields& fields, const std::vector<std::string>& asked,
                       const json::Object& reasoning) {
  // Example: asked is {hypothesis, rationale}, the answer holds hypothesis and prediction, and the
  // engine stored hypothesis. The loop then lists only prediction as not stored: the rationale was
  // asked for but not given, and the other two were neither asked for nor given. Entries are
  // appended, so fields_not_stored must arrive empty.
  r.reasoning_mode = fields.reasoning_mode;
  r.fields_stored = fields.stored;
  const json::Value* rationale = reasoning.find("rationale");
  const bool rationale_given = rationale && rationale->truthy();
  // Finding "hypothesis" among the stored fields also proves the list is not empty, which the
  // insertion at begin() + 1 needs.
  if (contains(asked, "rationale") && rationale_given && contains(fields.stored, "hypothesis"))
    r.fields_stored.insert(r.fields_stored.begin() + 1, "rationale");
  for (const char* f : {"hypothesis", "rationale", "experiment_design", "prediction", "metrics"})
    if (!contains(r.fields_stored, f) && (contains(asked, f) || reasoning.find(f)) &&
        (f != std::string_view("rationale") || rationale_given))
      r.fields_not_stored.emplace_back(f);
}

}  // namespace

RunPlan plan_run(std::string_view project_id, std::string_view question, const RunOptions& options) {
  const engine::ProjectState project = engine::ProjectState::load(project_id);
  const std::string mode = reasoning_mode_of(project);
  // Checked before the loop settings are loaded and any message is built, so a refused mode costs
  // no model call.
  if (const std::optional<std::string> refusal = model_run_refusal(mode)) throw ModelRunRefused(*refusal);
  return RunPlan{research_messages(project, load_loop_settings(project_id), question, options.with_memory,
                                   research_language(project_id).language),
                 asked_fields(mode)};
}

std::optional<ResearchRequest> prepare_research(std::string_view project_id, std::string_view question,
                                                FrontEnd front_end, const RunOptions& options) {
  // Taken before the settings are read, so a receipt that falls back on prepared_at covers the
  // preparation too.
  const Clock::time_point now = Clock::now();
  model::Connection connection =
      options.connection ? *options.connection : model::connection_of(model::load_settings());
  ResearchRequest request;
  request.api_key = std::move(connection.api_key);
  if (request.api_key.empty()) return std::nullopt;
  request.base_url = std::move(connection.base_url);
  request.model = std::move(connection.model);
  request.project_id = std::string(project_id);
  request.question = std::string(question);
  // The page leaves asked_fields empty, and record_with relies on that: the rationale is then not
  // passed on for storing. The other branch can throw ModelRunRefused through plan_run.
  if (front_end == FrontEnd::Page) {
    const engine::ProjectSummary project = engine::ProjectState::read_summary(project_id);
    request.prompt = research_prompt(project.discipline, project.direction, project.title, question);
    request.messages = json::Array{json::Object{{"role", "user"}, {"content", request.prompt}}};
  } else {
    RunPlan plan = plan_run(project_id, question, options);
    request.messages = std::move(plan.messages);
    // Relies on the plan holding at least one message and on the last one being the prompt.
    request.prompt = json::text_of(request.messages.back().as_object().at("content"), "");
    request.asked_fields = std::move(plan.asked_fields);
  }
  request.front_end = front_end;
  request.prepared_at = now;
  try {
    // The match is made on the values the call will use, so a connection given in options can find
    // its profile as well.
    if (const std::optional<model::Profile> profile =
            model::profile_matching(model::Connection{request.base_url, request.api_key, request.model})) {
      request.profile = profile->name;
      // Prices are taken only as a pair; a profile with just one of them leaves the request
      // without prices.
      if (profile->input_price && profile->output_price)
        request.prices = Prices{*profile->input_price, *profile->output_price};
    }
  } catch (const std::exception&) {
    // The profile only names the settings in the receipt; the run does not need it.
  }
  return request;
}

ModelReply ask_model(const ResearchRequest& request, double timeout, const std::stop_token& stop) {
  const json::Array messages = !request.messages.empty()
                                   ? request.messages
                                   : json::Array{json::Object{{"role", "user"}, {"content", request.prompt}}};
  ModelReply reply;
  reply.started = Clock::now();
  // The duration comes from the steady clock, so a change of the system time during the call
  // cannot distort it. It may therefore differ from ended minus started.
  const auto t0 = std::chrono::steady_clock::now();
  reply.exchange = model::chat_exchange(request.base_url, request.api_key, request.model, messages, timeout, stop);
  reply.ended = Clock::now();
  reply.duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Read after the call, so it can be true beside a good answer when the stop came too late.
  // run_research still records such an answer, and looks at the flag only for a failed call.
  reply.stopped = stop.stop_requested();
  if (!reply.exchange.ok()) throw ModelCallError(std::move(reply));
  // An answer's content of another JSON type is taken as its JSON text (null
  // as none). A service that echoes the key does not get it into the project.
  reply.answer = model::http::mask_key(json::text_of(reply.exchange.content, ""), request.api_key);
  return reply;
}

namespace {

// Records the answer and appends the receipt, whose call members are filled
// already: record_answer's work.
RecordedRun record_with(const ResearchRequest& request, const std::string& answer, Receipt receipt) {
  const engine::LoopEngine loop;
  // An empty result is the one sign of an unusable answer; record_compared applies the same test.
  const json::Object reasoning = model::parse_llm_json(answer);
  const bool placeholder = reasoning.empty();
  const bool page = request.front_end == FrontEnd::Page;
  const bool rationale = contains(request.asked_fields, "rationale");
  if (placeholder && !page) {
    // The console and the command line record no iteration the model did not fill.
    receipt.outcome = std::string(kUnstructured);
    ResearchOutcome outcome;
    outcome.kind = ResearchOutcome::Kind::Unstructured;
    outcome.answer = answer;
    receipt = append_locked(request, std::move(receipt));
    return RecordedRun{std::move(outcome), std::move(receipt)};
  }
  bool saved = false;
  try {
    require_project(request.project_id);
    const engine::ProjectLock lock(request.project_id);
    // Both branches below overwrite this, and a failure leaves the block before the index is used.
    engine::Iteration it(0);
    engine::AnswerFields fields;
    // A project in loop mode whose file is in the store's own form gets the
    // iteration appended without reading the earlier ones into values.
    if (std::optional<engine::AppendableProject> stored = engine::AppendableProject::open(request.project_id);
        stored && stored->head().research_mode == "loop") {
      fields = loop.answer_fields(stored->head());
      it = placeholder ? loop.run_iteration(*stored, request.question)
                       : loop.run_iteration_llm(*stored, request.question, reasoning, rationale);
    } else {
      // Loaded after the lock is taken, so the new iteration follows whatever another process
      // saved meanwhile. Loading it earlier could overwrite that work.
      engine::ProjectState project = engine::ProjectState::load(request.project_id);
      // The switch into loop mode comes before answer_fields, which is thus given the project as
      // the iteration will find it.
      if (project.research_mode != "loop") loop.start_loop(project, loop.create_config(10));
      fields = loop.answer_fields(project);
      it = placeholder ? loop.run_iteration(project, request.question)
                       : loop.run_iteration_llm(project, request.question, reasoning, rationale);
    }
    // From here on a failure must not write a kFailed receipt, because the iteration is already in
    // the project.
    saved = true;
    ResearchOutcome outcome;
    outcome.answer = answer;
    outcome.kind = placeholder ? ResearchOutcome::Kind::Placeholder : ResearchOutcome::Kind::ModelFilled;
    outcome.index = it.index_number();
    receipt.outcome = std::string(placeholder ? kPlaceholder : kModelFilled);
    receipt.iteration = outcome.index;
    receipt.iteration_timestamp = json::text_of(it.timestamp, "");
    if (page)
      note_fields(receipt, fields, placeholder);
    else
      note_asked_fields(receipt, fields, request.asked_fields, reasoning);
    // Calls append_receipt directly because this block already holds the lock that append_locked
    // would take. Holding it until now keeps receipts in the order of the iterations.
    receipt = append_receipt(request.project_id, std::move(receipt), request.api_key);
    return RecordedRun{std::move(outcome), std::move(receipt)};
  } catch (const engine::ProjectBusy&) {
    throw;  // the receipt would wait for the same lock
  } catch (const std::exception& e) {
    // Leaving the try block has released its lock, so append_locked can take it again. The receipt
    // is still whole here, since it is moved from only after saved is set.
    if (!saved) {
      receipt.outcome = std::string(kFailed);
      receipt.failure_kind = "recording";
      receipt.failure = e.what();
      try {
        append_locked(request, std::move(receipt));
      } catch (const std::exception&) {
        // The failure to record is what the caller hears of.
      }
    }
    // Rethrows the recording failure, even when writing the receipt failed as well.
    throw;
  }
}

}  // namespace

RecordedRun record_answer(const ResearchRequest& request, const ModelReply& reply) {
  return record_with(request, reply.answer, receipt_of_call(request, reply));
}

// Keeps the call's members, such as the bodies, usage and times, and clears those that tell of the
// earlier recording. Without this an unstructured answer would keep the old iteration, and
// note_asked_fields would add to the old fields_not_stored.
RecordedRun record_kept_answer(const ResearchRequest& request, const Receipt& kept) {
  Receipt receipt = kept;
  receipt.prev.clear();
  receipt.outcome.clear();
  receipt.iteration.reset();
  receipt.iteration_timestamp.clear();
  receipt.reasoning_mode.clear();
  receipt.fields_stored.clear();
  receipt.fields_not_stored.clear();
  receipt.comparison = request.comparison;
  return record_with(request, kept.answer, std::move(receipt));
}

Receipt record_compared(const ResearchRequest& request, const ModelReply& reply) {
  Receipt receipt = receipt_of_call(request, reply);
  receipt.outcome = std::string(model::parse_llm_json(reply.answer).empty() ? kUnstructured : kCompared);
  return append_locked(request, std::move(receipt));
}

ResearchOutcome finish_research(const ResearchRequest& request, const ModelReply& reply) {
  return record_answer(request, reply).outcome;
}

// The failure members come from the exchange in both cases; `cancelled` decides only the outcome.
Receipt record_unanswered(const ResearchRequest& request, const ModelReply& reply, bool cancelled) {
  Receipt receipt = receipt_of_call(request, reply);
  receipt.outcome = std::string(cancelled ? kCancelled : kFailed);
  return append_locked(request, std::move(receipt));
}

ResearchRun run_research(std::string_view project_id, std::string_view question, double timeout, FrontEnd front_end,
                         const std::stop_token& stop, const RunOptions& options) {
  const std::optional<ResearchRequest> request = prepare_research(project_id, question, front_end, options);
  // A default ResearchRun already means NoApiKey and holds no receipt.
  if (!request) return ResearchRun{};
  ModelReply reply;
  try {
    // Only the call sits in the try block, so a failure to record is not reported as ModelFailed.
    reply = ask_model(*request, timeout, stop);
  } catch (const ModelCallError& e) {
    // Every failure of the call itself, whatever its kind, is the model call failing.
    ResearchRun failed;
    failed.outcome.kind = ResearchOutcome::Kind::ModelFailed;
    failed.outcome.failure = e.what();
    // If this write throws, its exception leaves run_research in place of the ModelFailed outcome.
    failed.receipt = record_unanswered(*request, e.reply(), e.reply().stopped);
    return failed;
  }
  RecordedRun recorded = record_answer(*request, reply);
  return ResearchRun{std::move(recorded.outcome), std::move(recorded.receipt)};
}

std::string partial_mode_note(const Receipt& receipt) {
  if (receipt.outcome != "model_filled" || receipt.fields_not_stored.empty()) return {};
  if (receipt.reasoning_mode == "abduction")
    return i18n::tr("本次模式只记录溯因阶段；模型回答的其余部分保存在调用记录中");
  if (receipt.reasoning_mode == "deduction")
    return i18n::tr("本次模式只记录演绎阶段；模型回答的其余部分保存在调用记录中");
  // Comes after the two named modes, so those keep their own wording even when no field was
  // stored.
  if (receipt.fields_stored.empty()) return i18n::tr("本次模式不记录模型回答的任何字段；模型回答保存在调用记录中");
  return i18n::tr("本次模式只记录部分字段；模型回答的其余部分保存在调用记录中");
}

// The note goes between headline and answer, which is why the text is put together here; with no
// receipt or no note it is plain text().
std::string outcome_text(const ResearchOutcome& outcome, const std::optional<Receipt>& receipt) {
  const std::string note = receipt ? partial_mode_note(*receipt) : std::string();
  if (note.empty() || !outcome.recorded()) return outcome.text();
  return outcome.headline() + "\n" + note + "\n\n" + outcome.answer;
}

ResearchOutcome run_research_once(std::string_view project_id, std::string_view question, double timeout,
                                  FrontEnd front_end) {
  return run_research(project_id, question, timeout, front_end).outcome;
}

}  // namespace kestrova::research
