/*
 * Puts one question to several models and keeps what came back apart from the project until an
 * answer is chosen. prepare_comparison plans a single run, copies its messages into one request
 * per answerer and stores the comparison; ask_all then runs ask_answer for each request on its own
 * thread, and each call leaves a receipt in the calls log. comparison_state joins the stored
 * comparison with those receipts by id and label. choose_answers and rate_comparison_answer check
 * against that joined state before they write.
 */
#include "research/compare.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <span>
#include <thread>

#include "common/clock.h"
#include "common/json_write.h"
#include "engine/project_lock.h"
#include "engine/project_outline.h"
#include "i18n/catalogue.h"
#include "model/answer.h"
#include "platform/env.h"
#include "research/memory.h"
#include "research/project_change.h"

namespace kestrova::research {

namespace {

std::uint64_t random_word() {
  std::uint64_t bits = 0;
  platform::env().random_bytes(std::as_writable_bytes(std::span(&bits, 1)));
  return bits;
}

// "cmp-" and 12 lowercase hex digits (48 random bits).
std::string new_comparison_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t bits = random_word();
  std::string id = "cmp-";
  // Takes the low 48 bits four at a time, highest first, so leading zeros are kept: low bits 0x2a
  // give "cmp-00000000002a".
  for (int i = 11; i >= 0; --i) id += kHex[(bits >> (4 * i)) & 15];
  return id;
}

// 0 .. n-1, shuffled when blind (Fisher–Yates over the system's random bits).
std::vector<std::size_t> label_order(std::size_t n, bool blind) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (!blind) return order;
  // Each step fills the last open place with one of the first i entries, itself included. For n =
  // 3, place 2 swaps with one of 0 to 2, then place 1 with 0 or 1; place 0 is what remains.
  for (std::size_t i = n; i > 1; --i) std::swap(order[i - 1], order[random_word() % i]);
  return order;
}

// Names an answerer in a refusal by its profile, or by its model when the connection came from no
// profile.
std::string answerer_words(const Answerer& a) {
  return a.profile.empty() ? i18n::fill(i18n::tr("the answerer with model {0}"), {a.connection.model})
                           : i18n::fill(i18n::tr("profile {0}"), {a.profile});
}

// The lines of the calls log that name the comparison, read as receipts.
CallsLog calls_of(std::string_view project_id, std::string_view comparison_id) {
  // The plain text search spares parsing the whole log, but also passes a line that holds the id
  // in some other field. comparison_state therefore checks the parsed id again.
  const std::string text = stored_calls_text(project_id);
  std::string lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a torn last line is no receipt
    const std::string_view line(text.data() + at, end - at);
    if (line.find(comparison_id) != std::string_view::npos) {
      lines.append(line);
      lines += '\n';
    }
    at = end + 1;
  }
  return parse_calls(lines);
}

// A name that matches neither the command line nor the page falls back to Console.
FrontEnd front_end_of(std::string_view name) {
  if (name == front_end_name(FrontEnd::Cli)) return FrontEnd::Cli;
  if (name == front_end_name(FrontEnd::Page)) return FrontEnd::Page;
  return FrontEnd::Console;
}

// The answers of this process's comparisons write their receipts one at a
// time: they wait for each other here, not for the project's lock, which is
// for other programs.
std::mutex& receipt_writes() {
  static std::mutex m;
  return m;
}

// The caller must hold the project's lock. A comparison already decided keeps its first time, so
// deciding again changes nothing.
void decide_locked(std::string_view project_id, std::string_view comparison_id) {
  change_comparison_locked(project_id, comparison_id, [](Comparison& c) {
    if (c.decided_at.empty()) c.decided_at = utc_timestamp();
  });
}

}  // namespace

// Joins the profile's address and key with the model to ask; an empty model means the profile's
// own.
Answerer answerer_of(const model::Profile& profile, std::string_view model) {
  Answerer a;
  a.profile = profile.name;
  a.connection =
      model::Connection{profile.base_url, profile.api_key, model.empty() ? profile.model : std::string(model)};
  // Prices are taken as a pair: a profile with only one of them leaves prices empty, as if it had
  // none.
  if (profile.input_price && profile.output_price) a.prices = Prices{*profile.input_price, *profile.output_price};
  return a;
}

std::string answerer_name(const ComparedAnswer& answer) {
  return answer.profile.empty() ? answer.model : i18n::fill(i18n::tr("{0}（{1}）"), {answer.model, answer.profile});
}

PreparedComparison prepare_comparison(std::string_view project_id, std::string_view question,
                                      const std::vector<Answerer>& answerers, bool blind, FrontEnd front_end,
                                      bool with_memory) {
  if (answerers.size() < kLeastAnswers || answerers.size() > kMostAnswers)
    throw ComparisonError(
        i18n::fill(i18n::tr("a comparison asks {0} to {1} models, not {2}"),
                   {std::to_string(kLeastAnswers), std::to_string(kMostAnswers), std::to_string(answerers.size())}));
  for (const Answerer& a : answerers)
    if (a.connection.api_key.empty())
      throw ComparisonError(i18n::fill(i18n::tr("{0} holds no API key"), {answerer_words(a)}));
  // Read once, so the comparison's start and the prepared_at of its requests are the same moment.
  const auto now = std::chrono::system_clock::now();
  RunPlan plan = plan_run(project_id, question, RunOptions{with_memory});
  PreparedComparison out;
  Comparison& c = out.comparison;
  c.id = new_comparison_id();
  c.started_at = utc_timestamp(now);
  c.question = std::string(question);
  c.blind = blind;
  const std::vector<std::size_t> order = label_order(answerers.size(), blind);
  // The prompt is the content of the plan's last message, so the plan must hold at least one.
  const std::string prompt = json::text_of(plan.messages.back().as_object().at("content"), "");
  // order maps a label's place to an answerer's index: with order {2, 0, 1}, A is the third
  // answerer given, B the first and C the second. Answers and requests are filled in the same
  // pass, so both stand in label order.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Answerer& a = answerers[order[i]];
    const std::string label = answer_label(i);
    c.answers.push_back(ComparedAnswer{label, a.profile, a.connection.base_url, a.connection.model});
    ResearchRequest r;
    r.project_id = std::string(project_id);
    r.question = std::string(question);
    r.base_url = a.connection.base_url;
    r.api_key = a.connection.api_key;
    r.model = a.connection.model;
    r.prompt = prompt;
    r.messages = plan.messages;
    r.asked_fields = plan.asked_fields;
    r.front_end = front_end;
    r.profile = a.profile;
    r.prices = a.prices;
    r.prepared_at = now;
    r.comparison = ComparisonTag{c.id, label, false};
    out.requests.push_back(std::move(r));
  }
  // Stored only once all requests are built, and before the caller gets them, so a failure above
  // leaves no comparison behind and the calls' receipts have a stored one to refer to.
  add_comparison(project_id, c);
  return out;
}

// The call itself runs without a lock, so answers can wait on their models side by side; only
// writing the receipt is serialised.
AnswerEnd ask_answer(const ResearchRequest& request, double timeout, const std::stop_token& stop) {
  AnswerEnd end;
  end.label = request.comparison ? request.comparison->label : std::string();
  ModelReply reply;
  try {
    reply = ask_model(request, timeout, stop);
  } catch (const ModelCallError& e) {
    // The stop token decides, not the error: a call that fails once a stop was requested counts as
    // cancelled, whatever the error says.
    const bool cancelled = stop.stop_requested();
    end.kind = cancelled ? AnswerEnd::Kind::Cancelled : AnswerEnd::Kind::Failed;
    end.failure = e.what();
    try {
      const std::lock_guard one_at_a_time(receipt_writes());
      end.receipt = record_unanswered(request, e.reply(), cancelled);
    } catch (const std::exception& x) {
      end.receipt_error = x.what();
    }
    return end;
  } catch (const std::exception& e) {
    // An error other than ModelCallError carries no reply to record: the kind stays Failed and no
    // receipt is written.
    end.failure = e.what();
    return end;
  }
  end.answer = reply.answer;
  try {
    const std::lock_guard one_at_a_time(receipt_writes());
    // Asked again under the lock, because a stop may have come with the reply or while this thread
    // waited for another's receipt. The text stays in end.answer, though the receipt says
    // cancelled.
    if (stop.stop_requested()) {
      end.kind = AnswerEnd::Kind::Cancelled;
      end.receipt = record_unanswered(request, reply, true);
    } else {
      end.receipt = record_compared(request, reply);
      end.kind = end.receipt->outcome == kCompared ? AnswerEnd::Kind::Answered : AnswerEnd::Kind::Unstructured;
    }
  } catch (const std::exception& x) {
    // With no receipt to read the outcome from, the kind comes from the text itself: unstructured
    // when no object can be parsed out of it.
    end.kind = model::parse_llm_json(reply.answer).empty() ? AnswerEnd::Kind::Unstructured : AnswerEnd::Kind::Answered;
    end.receipt_error = x.what();
  }
  return end;
}

std::vector<AnswerEnd> ask_all(const PreparedComparison& prepared, double timeout, const std::stop_token& stop) {
  // Sized before any thread starts, so each thread writes its own element and the vector never
  // moves under them.
  std::vector<AnswerEnd> ends(prepared.requests.size());
  {
    // The inner scope ends the calls: the jthread destructors join there, before ends is returned.
    // They also request a stop on their own tokens, which ask_answer does not see, since it is
    // handed the caller's.
    std::vector<std::jthread> threads;
    threads.reserve(prepared.requests.size());
    for (std::size_t i = 0; i < prepared.requests.size(); ++i)
      threads.emplace_back([&, i] { ends[i] = ask_answer(prepared.requests[i], timeout, stop); });
  }
  return ends;
}

// A recorded iteration decides too. choose_answers records first and sets the mark last, so a
// failure in between leaves iterations without the mark.
bool ComparisonState::decided() const {
  if (comparison.decided()) return true;
  return std::any_of(answers.begin(), answers.end(), [](const AnswerState& a) { return a.iteration.has_value(); });
}

// The pointer leads into this state's answers and lasts only as long as they do.
const AnswerState* ComparisonState::answer(std::string_view label) const {
  for (const AnswerState& a : answers)
    if (a.answerer.label == label) return &a;
  return nullptr;
}

ComparisonState comparison_state(std::string_view project_id, std::string_view comparison_id) {
  ComparisonState state;
  state.comparison = read_comparison(project_id, comparison_id);
  for (const ComparedAnswer& a : state.comparison.answers)
    state.answers.push_back(AnswerState{a, std::nullopt, std::nullopt, state.comparison.rating(a.label)});
  CallsLog log = calls_of(project_id, comparison_id);
  for (Receipt& r : log.receipts) {
    // Drops lines that merely mention the id, such as a receipt of another call whose text
    // contains it.
    if (!r.comparison || r.comparison->id != comparison_id) continue;
    auto it = std::find_if(state.answers.begin(), state.answers.end(),
                           [&](const AnswerState& a) { return a.answerer.label == r.comparison->label; });
    if (it == state.answers.end()) continue;
    if (r.comparison->chosen) {
      // A chosen line counts as recorded only with an iteration and the outcome kModelFilled;
      // otherwise the answer can still be chosen.
      if (r.iteration && r.outcome == kModelFilled) it->iteration = r.iteration;
    } else {
      // The call's own receipt. Should the log hold several for one label, the last one stands.
      it->call = std::move(r);
    }
  }
  return state;
}

std::optional<ComparisonState> latest_comparison(std::string_view project_id) {
  const std::vector<Comparison> all = read_comparisons(project_id);
  if (all.empty()) return std::nullopt;
  return comparison_state(project_id, all.back().id);
}

// Works in three passes: check all labels, record the picked answers one by one, then mark the
// comparison decided. A bad third label thus stops the first two from being recorded.
std::vector<ChosenAnswer> choose_answers(std::string_view project_id, std::string_view comparison_id,
                                         const std::vector<std::string>& labels) {
  require_project(project_id);
  const ComparisonState state = comparison_state(project_id, comparison_id);
  std::vector<const AnswerState*> picked;
  for (const std::string& label : labels) {
    const AnswerState* a = state.answer(label);
    if (!a)
      throw ComparisonError(i18n::fill(i18n::tr("comparison {0} has no answer {1}"), {state.comparison.id, label}));
    // Comparing addresses is enough, as state does not change while picked points into it.
    if (std::find(picked.begin(), picked.end(), a) != picked.end())
      throw ComparisonError(i18n::fill(i18n::tr("answer {0} is given twice"), {label}));
    if (a->iteration)
      throw ComparisonError(i18n::fill(i18n::tr("answer {0} is recorded already, as iteration {1}"),
                                       {label, std::to_string(*a->iteration)}));
    if (!a->recordable())
      throw ComparisonError(i18n::fill(
          a->call ? i18n::tr("answer {0} holds no structured object to record") : i18n::tr("answer {0} did not come"),
          {label}));
    picked.push_back(a);
  }
  std::vector<ChosenAnswer> out;
  // With no labels the project's mode is not looked at, so a comparison can be closed with nothing
  // recorded even where model runs are refused.
  if (!picked.empty()) {
    const std::string mode = reasoning_mode_of(engine::load_outline(project_id).head);
    if (const std::optional<std::string> refusal = model_run_refusal(mode)) throw ModelRunRefused(*refusal);
    const std::vector<std::string> asked = asked_fields(mode);
    for (const AnswerState* a : picked) {
      const Receipt& kept = *a->call;
      // Address, model, profile and prices come from the kept receipt, so later edits to the
      // profile do not alter what is recorded. The asked fields come from the project's mode as it
      // is now.
      ResearchRequest request;
      request.project_id = std::string(project_id);
      request.question = state.comparison.question;
      request.base_url = kept.base_url;
      request.model = kept.model;
      request.asked_fields = asked;
      request.front_end = front_end_of(kept.front_end);
      request.profile = kept.profile;
      request.prices = kept.prices;
      // The true marks this receipt as a choice, so comparison_state reads it as the answer's
      // iteration and not as another call.
      request.comparison = ComparisonTag{state.comparison.id, a->answerer.label, true};
      RecordedRun recorded = record_kept_answer(request, kept);
      out.push_back(ChosenAnswer{a->answerer.label, recorded.outcome.index, std::move(recorded.receipt)});
    }
  }
  // decide_locked needs the lock; it is taken only after the recordings are done.
  const engine::ProjectLock lock(project_id);
  decide_locked(project_id, comparison_id);
  return out;
}

// An unstructured answer can be rated, though not recorded. A label the comparison does not hold
// passes this check and is left to rate_answer.
Comparison rate_comparison_answer(std::string_view project_id, std::string_view comparison_id, std::string_view label,
                                  std::int64_t rating) {
  const ComparisonState state = comparison_state(project_id, comparison_id);
  const AnswerState* a = state.answer(label);
  if (a && !(a->call && (a->call->outcome == kCompared || a->call->outcome == kUnstructured)))
    throw ComparisonError(i18n::fill(i18n::tr("answer {0} did not come: there is nothing to rate"), {label}));
  return rate_answer(project_id, comparison_id, label, rating);
}

}  // namespace kestrova::research
