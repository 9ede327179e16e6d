// Several models asked the project's research question at once: their
// answers side by side (blind if asked), each waiting with a cancel of its
// own, and the researcher's choice of what to record, and ratings.
//
// The comparison belongs to the program (research/comparison_table.h): the
// page follows each answer as waiting work and shows the comparison as the
// files hold it (comparisons.json and the receipts), so a page opened later,
// or in another tab, shows the same.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_write.h"
#include "common/text.h"
#include "desktop/console/names.h"
#include "desktop/console/project_view.h"
#include "desktop/shared/project_lock_wait.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "model/answer.h"
#include "model/profiles.h"
#include "research/compare.h"
#include "research/comparison_table.h"
#include "research/memory.h"
#include "ui/signal.h"
#include "ui/waiting.h"

namespace kestrova::desktop::console {

namespace {

// The section's texts, the catalogue's: translated where shown.
constexpr const char* kHeading = i18n::mark("多模型比较");
constexpr const char* kIntro = i18n::mark(
    "同一个研究问题同时问 2 到 6 "
    "个模型（与“跑研究（LLM）”发送相同的研究记忆和提示）；回答并排显示，选定之前不记录任何迭代，"
    "每次调用都留有收据。");
constexpr const char* kUnused = i18n::mark("（不用）");
constexpr const char* kAsk = i18n::mark("同时询问");
constexpr const char* kRecord = i18n::mark("记录为迭代");
constexpr const char* kNone = i18n::mark("都不记录");
constexpr const char* kRate = i18n::mark("保存评分");
constexpr const char* kWaiting = i18n::mark("⏳ 等待回答…");
constexpr const char* kHidden = i18n::mark("（盲评：选定后显示）");
constexpr const char* kAllEnded = i18n::mark("全部回答已结束：选定要记录的回答，或选“都不记录”。");
constexpr const char* kBusy = i18n::mark("⏳ 该项目已有一次比较在进行，请等它结束");
// "tokens" reads alike in every language.
constexpr const char* kRows[] = {i18n::mark("回答者"), i18n::mark("状态"), i18n::mark("假设"), i18n::mark("实验设计"),
                                 i18n::mark("预测"),   i18n::mark("指标"), i18n::mark("原文"), "tokens",
                                 i18n::mark("用时"),   i18n::mark("评分")};

// Raised after every start of a comparison and end of an answer anywhere.
ui::Signal& comparisons_changed() {
  // The initialiser runs once, on the first call, so the program's comparisons get a single
  // follower however many pages are opened.
  static ui::Signal& signal = []() -> ui::Signal& {
    // Never destroyed: an answer's thread may still raise it while the program ends.
    static auto* s = new ui::Signal;  // NOLINT(cppcoreguidelines-owning-memory)
    research::comparisons().follow([] { s->raise(); });
    return *s;
  }();
  return signal;
}

// The order of the tests matters. A recorded answer shows its iteration whatever its receipt says;
// without a receipt, waiting tells a call still running from one that never finished; an outcome
// that matches none of the known ones is shown as a failure with its message.
std::string state_text(const research::AnswerState& a, bool waiting) {
  if (a.iteration) return i18n::fill(i18n::tr("✅ 已记录为迭代 #{0}"), {std::to_string(*a.iteration)});
  if (!a.call) return waiting ? i18n::tr(kWaiting) : i18n::tr("没有收据（调用未结束）");
  const std::string& o = a.call->outcome;
  if (o == research::kCompared) return i18n::tr("✅ 已回答");
  if (o == research::kUnstructured) return i18n::tr("⚠️ 没有结构化回答（不能记录）");
  if (o == research::kCancelled) return i18n::tr("已取消");
  return "❌ " + a.call->failure;
}

std::string answerer_text(const research::AnswerState& a, bool hidden) {
  // The host is withheld along with the name, since either could give the model away in a blind
  // comparison.
  if (hidden) return i18n::tr(kHidden);
  return research::answerer_name(a.answerer) + " · " + research::service_host(a.answerer.base_url);
}

std::string field_text(const json::Object& answer, const char* key) {
  const json::Value* v = answer.find(key);
  if (!v) return "";
  // A list is joined into one cell, so ["a", "b"] reads "a、b" unless the catalogue has another
  // separator. A missing key gives an empty cell.
  if (v->is_array()) {
    const std::string separator = i18n::trc("list", "、");
    std::string out;
    for (const json::Value& e : v->as_array()) out += (out.empty() ? "" : separator) + json::text_of(e, "");
    return out;
  }
  return json::text_of(*v, "");
}

// What the section's handlers share: the comparison on show and one wait for each possible answer.
// Place i in waits belongs to the answer labelled answer_label(i).
struct Shown {
  std::string comparison_id;  // "" while no comparison is shown
  std::array<ui::Wait, research::kMostAnswers> waits;
};

}  // namespace

// Builds the form, the table and the buttons, then ties them together with three functions: render
// redraws from the files, follow waits for answers still under way, and show_latest picks the
// newest comparison and calls both. The handlers change the files or start calls and then render,
// so the table is never edited in place.
void build_compare(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading(i18n::tr(kHeading), 2, "text-lg font-semibold mt-4");
  page.label(i18n::tr(kIntro));

  // The empty value stands for an unused place; the ask handler skips it.
  ui::Options answerer_options{{"", i18n::tr(kUnused)}};
  try {
    const std::string named = i18n::tr("{0}（{1}）");
    const std::string no_model = i18n::tr("未设模型");
    for (const model::Profile& p : model::load_profiles().items)
      answerer_options.emplace_back(p.name, i18n::fill(named, {p.name, p.model.empty() ? no_model : p.model}));
  } catch (const std::exception&) {
    // Without profiles there is nobody to ask; the button says so.
  }
  // The two lists run in parallel: models[i] belongs to the profile picked in who[i].
  std::vector<ui::Select*> who;
  std::vector<ui::TextInput*> models;
  for (std::size_t i = 0; i < research::kMostAnswers; ++i) {
    const std::string n = std::to_string(i + 1);
    who.push_back(&page.select(i18n::fill(i18n::tr("回答者 {0}"), {n}), answerer_options, "", "w-64")
                       .named("comparison_who_" + n));
    models.push_back(&page.input(i18n::fill(i18n::tr("回答者 {0} 的模型（留空则用配置里的模型）"), {n}), "", "w-64")
                          .named("comparison_model_" + n));
  }
  auto& question = page.input(i18n::tr("比较的研究问题（留空则自动）"), "", "w-96").named("comparison_question");
  auto& blind = page.select(i18n::tr("盲评"),
                            {{"false", i18n::tr("显示模型")}, {"true", i18n::tr("盲评：选定之前只显示 A、B、C")}},
                            "false", "w-96")
                    .named("comparison_blind");
  auto& ask = page.button(i18n::tr(kAsk)).named("comparison_ask");
  question.submits(ask);
  auto& status = page.status().named("comparison_status");
  // The seconds the answers wait, outside the status, which says once that
  // they wait and once how each ended.
  auto& elapsed = page.label("").named("comparison_elapsed");
  std::vector<std::string> header{i18n::tr("项")};
  auto& table = page.table(i18n::tr("并排的回答"), header).named("comparison_answers");
  std::vector<ui::Button*> cancels;
  // One cancel button is made for each possible answer up front and kept hidden; render shows
  // those whose answer still waits.
  for (std::size_t i = 0; i < research::kMostAnswers; ++i) {
    const std::string label = research::answer_label(i);
    cancels.push_back(&page.button(i18n::fill(i18n::tr("取消 {0}"), {label})).named("comparison_cancel_" + label));
    cancels.back()->set_hidden(true);
  }
  auto& record_choice =
      page.select(i18n::tr("要记录的回答"), {}, std::nullopt, "w-64").named("comparison_record_choice");
  auto& record = page.button(i18n::tr(kRecord)).named("comparison_record");
  auto& none = page.button(i18n::tr(kNone)).named("comparison_none");
  auto& rate_choice = page.select(i18n::tr("要评分的回答"), {}, std::nullopt, "w-64").named("comparison_rate_choice");
  auto& rating = page.select(i18n::tr("评分（1 差 – 5 好）"),
                             {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}}, "3", "w-64")
                     .named("comparison_rating");
  auto& rate = page.button(i18n::tr(kRate)).named("comparison_rate");
  auto& choice_status = page.status().named("comparison_choice_status");

  // Held by shared pointer because the handlers outlive this function and must all see the same
  // comparison.
  auto shown = std::make_shared<Shown>();
  // Handlers that capture this plain pointer take no share of the view and so do not keep it
  // alive.
  ProjectView* v = view.get();

  // Shows the comparison as the files hold it, with the answers that still wait.
  const auto render = [v, shown, &table, cancels, &record_choice, &record, &none, &rate_choice, &rate, &elapsed,
                       &status] {
    if (shown->comparison_id.empty()) return;
    std::optional<research::ComparisonState> state;
    try {
      // Read afresh on each redraw, so choices and ratings made in another tab appear too. If
      // reading fails, the table stays as it was and only the status changes.
      state = research::comparison_state(v->project_id, shown->comparison_id);
    } catch (const std::exception& e) {
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    const std::vector<std::string> waiting = research::comparisons().waiting(shown->comparison_id);
    const auto waits = [&](const std::string& label) {
      return std::find(waiting.begin(), waiting.end(), label) != waiting.end();
    };
    const bool hidden = state->hides_answerers();
    std::vector<std::string> head{i18n::tr("项")};
    // The table lies on its side: one row for each entry of kRows and one column for each answer.
    std::vector<ui::Row> rows(std::size(kRows));
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r].emplace_back(i18n::tr(kRows[r]));
    const std::string answer_pattern = i18n::tr("回答 {0}");
    ui::Options recordable, rateable;
    for (const research::AnswerState& a : state->answers) {
      const std::string& label = a.answerer.label;
      head.push_back(label);
      // Without a receipt the object is empty, so the four field cells below come out blank.
      const json::Object answer = a.call ? model::parse_llm_json(a.call->answer) : json::Object{};
      // An unstructured answer has still come and can be rated, though it cannot be recorded.
      const bool came =
          a.call && (a.call->outcome == research::kCompared || a.call->outcome == research::kUnstructured);
      std::optional<std::int64_t> tokens;
      if (a.call && a.call->usage) tokens = a.call->usage->total_tokens;
      // The cells must stand in the order of kRows and match it in number, because the loop below
      // pairs them by index. A new row needs an entry in both. The duration is kept in
      // milliseconds, so 1500 shows as "1.5 s".
      const std::string cells[] = {
          answerer_text(a, hidden),
          state_text(a, waits(label)),
          field_text(answer, "hypothesis"),
          field_text(answer, "experiment_design"),
          field_text(answer, "prediction"),
          field_text(answer, "metrics"),
          a.call ? a.call->answer : std::string(),
          tokens ? i18n::count_text(*tokens) : "",
          a.call ? json::real_text(static_cast<double>(a.call->duration_ms) / 1000.0) + " s" : "",
          a.rating ? std::to_string(*a.rating) + " / 5" : ""};
      for (std::size_t r = 0; r < rows.size(); ++r) rows[r].emplace_back(cells[r]);
      // An answer already recorded is no longer offered, so it is not picked for a second
      // iteration.
      if (a.recordable() && !a.iteration) recordable.emplace_back(label, i18n::fill(answer_pattern, {label}));
      if (came) rateable.emplace_back(label, i18n::fill(answer_pattern, {label}));
    }
    table.set_rows(std::move(head), std::move(rows));
    for (std::size_t i = 0; i < cancels.size(); ++i) cancels[i]->set_hidden(!waits(research::answer_label(i)));
    // render runs after many events, including changes to other comparisons, so the options are
    // replaced only when they differ. The first one is preselected only if nothing is chosen,
    // which leaves the researcher's pick alone.
    if (recordable != record_choice.options()) {
      record_choice.set_options(recordable);
      if (!recordable.empty() && !record_choice.value()) record_choice.set_value(recordable.front().first);
    }
    if (rateable != rate_choice.options()) {
      rate_choice.set_options(rateable);
      if (!rateable.empty() && !rate_choice.value()) rate_choice.set_value(rateable.front().first);
    }
    record.set_hidden(recordable.empty());
    // Offered until the comparison is decided, even when no answer can be recorded, since
    // recording none is a decision too. Rating does not depend on the decision.
    none.set_hidden(state->decided());
    rate.set_hidden(rateable.empty());
    // Clears the last count of seconds once no answer is left to wait for.
    if (waiting.empty()) elapsed.set_text("");
  };

  // Follows each answer of the shown comparison that still waits.
  const auto follow = [&page, v, shown, render, &elapsed, &status] {
    // A copy, so the callbacks below keep to the comparison they were started for even if the page
    // moves on to another.
    const std::string cid = shown->comparison_id;
    const std::vector<std::string> waiting = research::comparisons().waiting(cid);
    for (std::size_t i = 0; i < research::kMostAnswers; ++i) {
      const std::string label = research::answer_label(i);
      // Skips answers that have ended and those already followed, so calling follow again does not
      // start a second wait for the same answer.
      if (std::find(waiting.begin(), waiting.end(), label) == waiting.end() || shown->waits[i].pending()) continue;
      // The work takes only copies of the id and the label and touches nothing of the page; the
      // callbacks after it are the ones that update the widgets.
      shown->waits[i] = ui::wait(
          page, [cid, label](const std::stop_token& stop) { return research::comparisons().wait(cid, label, stop); },
          [v, cid, render, label, &status](const std::optional<research::AnswerEnd>& end) {
            // Redraws before the status is set, so the table already shows the end that the status
            // announces.
            render();
            // A receipt that could not be written is reported even for the last answer, in place
            // of the message that all have ended.
            if (end && !end->receipt_error.empty())
              status.set_text(i18n::fill(i18n::tr("❌ 回答 {0} 的调用记录未能写入：{1}"), {label, end->receipt_error}));
            else if (research::comparisons().waiting(cid).empty())
              status.set_text(i18n::tr(kAllEnded));
            // The calls section counts the new receipt.
            engine::ProjectOutline o = std::move(v->shown);
            // Hands the outline already on show back to the view with only the calls marked as
            // changed, without reading the project again. Between the move and this call v->shown
            // is empty of content, so nothing may read it there.
            v->show(std::move(o), kCalls);
          },
          [render](const std::exception_ptr&) { render(); },
          [cid, &elapsed](std::chrono::seconds) {
            std::string text;
            const std::string separator = i18n::trc("list", "，");
            // Builds one text for all waiting answers, such as "A 12 s，C 12 s". An answer with no
            // known time counts as 0 s.
            for (const std::string& l : research::comparisons().waiting(cid)) {
              const auto s = research::comparisons().elapsed(cid, l);
              text += (text.empty() ? "" : separator) + l + " " + std::to_string(s ? s->count() : 0) + " s";
            }
            elapsed.set_text(text.empty() ? text : i18n::fill(i18n::tr("已等待 {0}"), {text}));
          });
    }
  };

  // The latest comparison of the project, and whatever of it still waits.
  const auto show_latest = [v, shown, render, follow, &status] {
    try {
      const std::vector<research::Comparison> all = research::read_comparisons(v->project_id);
      // With no comparison yet, the section stays as built, with its choice buttons hidden.
      if (all.empty()) return;
      // The last entry of the list is taken as the latest. The id must be set before render and
      // follow, which both read it.
      shown->comparison_id = all.back().id;
    } catch (const std::exception& e) {
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    render();
    follow();
  };

  // Every change of the files goes through the project's lock without the
  // UI thread waiting for it (desktop/shared/project_lock_wait.h).
  ask.on_click([&page, v, shown, who, models, &question, &blind, &status, &choice_status, render, follow] {
    // An early answer that spares the user the lock. It does not settle the matter, as another
    // comparison may begin before start is called below.
    if (research::comparisons().running(v->project_id)) {
      status.set_text(i18n::tr(kBusy));
      return;
    }
    std::vector<research::Answerer> answerers;
    try {
      // Loaded again at the click, because the select's options date from when the page was built
      // and a profile may have been renamed, removed or given a key since.
      const model::Profiles profiles = model::load_profiles();
      for (std::size_t i = 0; i < who.size(); ++i) {
        const std::string name = who[i]->value().value_or("");
        // Unused places are passed over, so picking only places 1 and 4 gives two answerers. The
        // same profile may be picked twice, for instance with two different models.
        if (name.empty()) continue;
        const auto p = std::find_if(profiles.items.begin(), profiles.items.end(),
                                    [&](const model::Profile& x) { return x.name == name; });
        if (p == profiles.items.end()) {
          status.set_text(i18n::fill(i18n::tr("❌ 没有名为“{0}”的配置"), {name}));
          return;
        }
        // One profile without a key stops the whole comparison before anything is prepared or
        // sent.
        if (p->api_key.empty()) {
          status.set_text(i18n::fill(i18n::tr("❌ 配置“{0}”没有 API Key：请先在设置页填写"), {name}));
          return;
        }
        // Trimmed, so a model field holding only spaces counts as left empty.
        answerers.push_back(research::answerer_of(*p, text::trim(models[i]->value())));
      }
    } catch (const std::exception& e) {
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    // Only the lower bound needs a test: there are no more selects than kMostAnswers, so the upper
    // one cannot be passed.
    if (answerers.size() < research::kLeastAnswers) {
      status.set_text(i18n::tr("❌ 请至少选择 2 个回答者（最多 6 个）"));
      return;
    }
    const bool is_blind = blind.value().value_or("false") == "true";
    // The function may run later, once the lock is free, so it carries the question, the answerers
    // and the blind setting as they were at the click; edits made meanwhile do not slip in.
    with_project_lock(
        page, status, v->project_id,
        [v, shown, answerers, q = question.value(), is_blind, &status, &choice_status, render, follow] {
          std::optional<research::PreparedComparison> prepared;
          try {
            // A refusal is caught apart from other errors, to be shown as a warning instead of a
            // failure.
            prepared = research::prepare_comparison(v->project_id, q, answerers, is_blind, research::FrontEnd::Console);
          } catch (const research::ModelRunRefused& e) {
            status.set_text(std::string("⚠️ ") + e.what());
            return;
          } catch (const std::exception& e) {
            status.set_text(std::string("❌ ") + e.what());
            return;
          }
          // The id and the number of requests are copied out first, because start takes over the
          // prepared comparison.
          const std::string cid = prepared->comparison.id;
          const std::size_t n = prepared->requests.size();
          if (!research::comparisons().start(std::move(*prepared), v->research_chat_timeout)) {
            status.set_text(i18n::tr(kBusy));  // another visit started one meanwhile
            return;
          }
          // Set only after a successful start, so a refused one leaves the earlier comparison on
          // the page.
          shown->comparison_id = cid;
          const auto many = static_cast<long>(n);
          status.set_text(i18n::fill(i18n::trn("⏳ 等待回答…（{0} 个模型）", "⏳ 等待回答…（{0} 个模型）", many),
                                     {i18n::count_text(many)}));
          // Drops the message about the previous comparison's choice or rating, which would
          // otherwise seem to speak of this one.
          choice_status.set_text("");
          render();
          follow();
        });
  });

  for (std::size_t i = 0; i < cancels.size(); ++i) {
    cancels[i]->on_click([shown, i, button = cancels[i]] {
      if (shown->comparison_id.empty()) return;
      // Hidden at once when the cancel is accepted, so it is not pressed again while the answer is
      // still coming to its end.
      if (research::comparisons().cancel(shown->comparison_id, research::answer_label(i))) button->set_hidden(true);
    });
  }

  record.on_click([view, shown, &record_choice, &choice_status, render] {
    const std::optional<std::string> label = record_choice.value();
    if (shown->comparison_id.empty() || !label) return;
    // The work gets copies of the ids and the label, so a later change in the select or of the
    // comparison on show cannot alter what is recorded.
    apply_research(
        *view, choice_status,
        [pid = view->project_id, cid = shown->comparison_id, label = *label] {
          // A single label goes in, so the first chosen entry holds the iteration named in the
          // message.
          const std::vector<research::ChosenAnswer> chosen = research::choose_answers(pid, cid, {label});
          return i18n::fill(i18n::tr("✅ 已把回答 {0} 记录为迭代 #{1}"),
                            {label, std::to_string(chosen.at(0).iteration)});
        },
        [render](bool) { render(); });
  });

  none.on_click([&page, v, shown, &choice_status, render] {
    if (shown->comparison_id.empty()) return;
    with_project_lock(
        page, choice_status, v->project_id,
        [pid = v->project_id, cid = shown->comparison_id, &choice_status, render] {
          try {
            // An empty list of labels settles the comparison without recording an iteration.
            research::choose_answers(pid, cid, {});
            choice_status.set_text(i18n::tr("✅ 本次比较不记录任何回答"));
          } catch (const std::exception& e) {
            choice_status.set_text(std::string("❌ ") + e.what());
          }
          // Runs after success and failure alike, so the buttons and the table follow what the
          // files now hold.
          render();
        },
        render);
  });

  rate.on_click([&page, v, shown, &rate_choice, &rating, &choice_status, render] {
    const std::optional<std::string> label = rate_choice.value();
    if (shown->comparison_id.empty() || !label) return;
    with_project_lock(
        page, choice_status, v->project_id,
        [pid = v->project_id, cid = shown->comparison_id, label = *label, r = rating.value().value_or("3"),
         &choice_status, render] {
          try {
            // The text is one of the select's values "1" to "5", or "3" when none is set, so it
            // always reads as a number.
            research::rate_comparison_answer(pid, cid, label, std::stoll(r));
            choice_status.set_text(i18n::fill(i18n::tr("✅ 回答 {0} 评为 {1} 分"), {label, r}));
          } catch (const std::exception& e) {
            choice_status.set_text(std::string("❌ ") + e.what());
          }
          render();
        },
        render);
  });

  // Hidden until render decides otherwise. In a project without comparisons render returns at once
  // and they stay hidden.
  record.set_hidden(true);
  none.set_hidden(true);
  rate.set_hidden(true);
  // Comes last, since it uses the widgets and functions set up above; this is how a page opened in
  // the middle of a comparison picks up its waiting answers.
  show_latest();
  // A comparison started elsewhere (another tab) is shown and followed too.
  page.follow(comparisons_changed(), [v, shown, show_latest, render] {
    const std::optional<std::string> running = research::comparisons().running(v->project_id);
    // A running comparison other than the one on show replaces it and is followed. In all other
    // cases, such as an answer that ended, a redraw is enough.
    if (running && *running != shown->comparison_id) {
      show_latest();
      return;
    }
    render();
  });
}

}  // namespace kestrova::desktop::console
