// The Research Loop of a project: starting it with a configuration, saving
// changed settings later (the iterations kept), its status, the research run
// with the model (with the project's research memory, and a preview of
// exactly what it sends) and a plain iteration without the model.
#include <memory>
#include <optional>
#include <string>

#include "common/json_write.h"
#include "common/number_text.h"
#include "common/text.h"
#include "desktop/console/iterations.h"
#include "desktop/console/labels.h"
#include "desktop/console/project_view.h"
#include "desktop/shared/research_run.h"
#include "desktop/shared/run_signal.h"
#include "engine/loop_engine.h"
#include "i18n/catalogue.h"
#include "i18n/numbers.h"
#include "research/loop_settings.h"
#include "research/memory.h"
#include "research/research.h"

namespace kestrova::desktop::console {

namespace {

// "10" -> 10; refuses anything but a whole number of at least `least`.
std::int64_t whole_number(const std::string& typed, std::int64_t least, const std::string& what) {
  // The trimmed text is what gets checked and what the refusal quotes, so spaces around a number
  // neither fail nor show up in the message.
  const std::string t = text::trim(typed);
  std::int64_t n = 0;
  // Nine digits at most keep n at 999999999 or less, so the sum below cannot overflow. An empty
  // box fails here too, since the loop would never run and would leave n at 0.
  bool ok = !t.empty() && t.size() <= 9;
  for (char c : t) {
    if (c < '0' || c > '9')
      ok = false;
    else if (ok)
      n = n * 10 + (c - '0');
  }
  // A sign, a decimal point or an inner space has already cleared ok. "007" passes as 7, while "0"
  // with a least of 1 is refused by the second test.
  if (!ok || n < least)
    throw Refused(i18n::fill(i18n::tr("{0}须是不小于 {1} 的整数，而不是“{2}”"), {what, std::to_string(least), t}));
  return n;
}

// The evaluable criteria as typed; an empty box sets none.
engine::ConvergenceCriteria typed_criteria(const std::string& confidence, const std::string& in_a_row) {
  // Both criteria start unset, and each is set only when its box holds something other than
  // spaces, so the two can be used alone, together or not at all.
  engine::ConvergenceCriteria c;
  const std::string t = text::trim(confidence);
  if (!t.empty()) {
    const std::optional<double> value = text::finite_number(t);
    // Both ends of the range are allowed: "0" and "1" pass, "1.2" and "-0.1" are refused, as is
    // text that yields no finite number.
    if (!value || !(*value >= 0.0 && *value <= 1.0))
      throw Refused(i18n::fill(i18n::tr("最低置信度须是 0 到 1 之间的数，而不是“{0}”"), {t}));
    c.min_confidence = value;
  }
  if (!text::trim(in_a_row).empty()) c.supported_in_a_row = whole_number(in_a_row, 1, i18n::tr("连续 supported 次数"));
  return c;
}

// A member of the loop's status as the table shows it: by its name, its
// value by its name where it is a code.
ui::Row status_row(const json::Member& m) {
  const std::string value = json::text_of(m.value);
  // The stored text is the fallback: a key not handled below keeps it, and so does a
  // checkpoint_on_iteration that is not a boolean.
  std::string shown = value;
  if (m.key == "research_mode")
    shown = code_name(Coded::ResearchMode, value);
  else if (m.key == "reasoning_mode")
    shown = code_name(Coded::ReasoningMode, value);
  else if (m.key == "last_decision")
    shown = code_name(Coded::Decision, value);
  else if (m.key == "checkpoint_on_iteration" && m.value.is_bool())
    shown = yes_no(m.value.as_bool());
  return {code_name(Coded::LoopStatusMember, m.key), std::move(shown)};
}

// Everything the settings boxes hold, read and checked.
struct TypedSettings {
  // Filled by read_boxes as a whole or not at all, so a handler that gets one may pass every
  // member on without checking again.
  engine::LoopConfig config;
  engine::ConvergenceCriteria criteria;
  std::size_t memory_budget = research::kDefaultMemoryBudget;
};

}  // namespace

// Builds the section once and ties its handlers together. Start and save take the settings through
// read_boxes and store them through apply_research. The research run goes through the shared run
// code, with its state in Following. The refresher at the end then brings the note, the buttons,
// the table and the boxes in line with the outline shown. Handlers hold the page's widgets by
// reference, so they read what a box contains at the moment of a press.
void build_loop_section(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading(i18n::tr("Research Loop"), 2, "text-lg font-semibold mt-4");
  auto& mode_note = page.label("").named("loop_mode_note");
  auto& state = page.table(i18n::tr("循环状态"), {i18n::tr("项"), i18n::tr("值")}).named("loop_state");

  // The select starts at "full", which is also what read_boxes falls back to when the select has
  // no value.
  static constexpr std::string_view kModes[] = {"full", "abduction", "deduction", "induction"};
  auto& max = page.input(i18n::tr("迭代上限（max_iterations）"), "10", "w-64").named("max_iterations");
  auto& criteria = page.input(i18n::tr("收敛标准（convergence_criteria）"), "", "w-96").named("convergence_criteria");
  auto& mode =
      page.select(i18n::tr("推理模式（reasoning_mode）"), code_options(Coded::ReasoningMode, kModes), "full", "w-64")
          .named("reasoning_mode");
  auto& checkpoint = page.select(i18n::tr("每次迭代后核对（checkpoint_on_iteration）"),
                                 {{"true", yes_no(true)}, {"false", yes_no(false)}}, "true", "w-64")
                         .named("checkpoint_on_iteration");
  auto& min_confidence =
      page.input(i18n::tr("可判定收敛：最低置信度（0 到 1，留空不用）"), "", "w-64").named("min_confidence");
  auto& in_a_row =
      page.input(i18n::tr("可判定收敛：连续 supported 的迭代数（留空不用）"), "", "w-64").named("supported_in_a_row");
  auto& budget = page.input(i18n::tr("研究记忆上限（字节）"), std::to_string(research::kDefaultMemoryBudget), "w-64")
                     .named("memory_budget");
  auto& start = page.button(i18n::tr("启动 Research Loop"));
  auto& save = page.button(i18n::tr("保存循环设置"));
  for (ui::TextInput* box : {&max, &criteria, &min_confidence, &in_a_row, &budget}) box->submits(start);

  auto& question = page.input(i18n::tr("研究问题 / 假设提示（留空则自动）"), "", "w-96").named("question");
  auto& memory = page.select(i18n::tr("带上研究记忆"),
                             {{"true", i18n::tr("带上研究记忆")}, {"false", i18n::tr("只发研究提示")}}, "true", "w-64")
                     .named("with_memory");
  auto& run = page.button(i18n::tr("跑研究（LLM）"));
  auto& cancel = page.button(i18n::tr("取消")).named("cancel_research").pressed_by_escape();
  // Hidden until a run needs it; the button is handed to the run code through run_view, and
  // nothing else in this section shows it.
  cancel.set_hidden(true);
  question.submits(run);
  auto& preview_button = page.button(i18n::tr("提示预览")).named("show_prompt_preview");
  auto& preview = page.label("", "whitespace-pre-line page-wide").named("prompt_preview");
  auto& hypothesis = page.input(i18n::tr("假设提示（无模型迭代）"), "", "w-96").named("hypothesis_prompt");
  auto& plain = page.button(i18n::tr("跑一次迭代（无模型）"));
  hypothesis.submits(plain);
  auto& status = page.status().named("loop_run_status");
  // The seconds a run waits, counted outside the status: the status says
  // once that the run waits and once how it ended.
  auto& elapsed = page.label("").named("loop_run_elapsed");

  // The settings as typed, or none when a box is refused (status says why).
  const auto read_boxes = [&max, &criteria, &mode, &checkpoint, &min_confidence, &in_a_row, &budget,
                           &status]() -> std::optional<TypedSettings> {
    // The boxes are checked in turn and the first refusal ends the reading, so the status names
    // one problem at a time and no half-read settings leave this function.
    TypedSettings s;
    try {
      const engine::LoopEngine loop;
      // The fallbacks for an empty select repeat the initial choices, "full" and "true". The
      // convergence text is taken as typed, since only the two evaluable criteria have a form to
      // check.
      s.config = loop.create_config(whole_number(max.value(), 1, code_name(Coded::LoopStatusMember, "max_iterations")),
                                    criteria.value(), mode.value().value_or("full"),
                                    checkpoint.value().value_or("true") == "true");
      s.criteria = typed_criteria(min_confidence.value(), in_a_row.value());
      // whole_number accepts digits alone, so the result is never negative and the cast to an
      // unsigned size keeps its value.
      s.memory_budget = static_cast<std::size_t>(whole_number(
          budget.value(), static_cast<std::int64_t>(research::kLeastMemoryBudget), i18n::tr("研究记忆上限")));
    } catch (const Refused& e) {
      // Only a refused box ends up here; an exception of another type passes on to the handler's
      // caller.
      status.set_text(std::string("❌ ") + e.what());
      return std::nullopt;
    }
    return s;
  };

  // Starting the loop drops the iterations a project holds: only when
  // pressed again after the page said how many.
  auto armed_drop = std::make_shared<std::size_t>(0);
  start.on_click([view, read_boxes, armed_drop, &status] {
    const std::optional<TypedSettings> s = read_boxes();
    if (!s) return;
    // The button is hidden in loop mode, but a start that still arrives must not go on to the
    // deletion of iterations below. Changed settings belong to the save button, which keeps them.
    if (view->shown.head.research_mode == "loop") {
      status.set_text(i18n::tr("❌ 项目已在 loop 模式：改设置请按“保存循环设置”"));
      return;
    }
    const std::size_t held = view->shown.iterations.size();
    // What is remembered is the count the user was told, not a mere yes. With 3 iterations the
    // first press stores 3 and warns, and the second finds 3 and goes on. If a fourth was shown in
    // between, 4 differs from 3 and the warning comes again with the new number.
    if (held > 0 && *armed_drop != held) {
      *armed_drop = held;
      const auto n = static_cast<long>(held);
      status.set_text(i18n::fill(i18n::trn("⚠️ 项目里已有 {0} 次迭代，启动 Research Loop "
                                           "会把它们全部删除；再按一次“启动 Research Loop”确认",
                                           "⚠️ 项目里已有 {0} 次迭代，启动 Research Loop "
                                           "会把它们全部删除；再按一次“启动 Research Loop”确认",
                                           n),
                                 {i18n::count_text(n)}));
      return;
    }
    // True only after a confirmed warning. With no iterations shown, start_loop is told not to
    // discard, so the page never asks for a deletion the user was not warned of.
    const bool discard = held > 0;
    *armed_drop = 0;
    // The change carries its own copies of the id and the settings, so later edits in the boxes do
    // not alter what is stored.
    apply_research(*view, status, [id = view->project_id, s = *s, discard] {
      // The message counts what start_loop reports as dropped, not the number the page had shown
      // before.
      const std::size_t dropped = research::start_loop(id, s.config, s.criteria, s.memory_budget, discard);
      const auto n = static_cast<long>(dropped);
      return dropped > 0 ? i18n::fill(i18n::trn("✅ Research Loop 已启动（删除了 {0} 次迭代）",
                                                "✅ Research Loop 已启动（删除了 {0} 次迭代）", n),
                                      {i18n::count_text(n)})
                         : i18n::tr("✅ Research Loop 已启动");
    });
  });

  save.on_click([view, read_boxes, &status] {
    const std::optional<TypedSettings> s = read_boxes();
    if (!s) return;
    // The settings are copied but the view is reached through a plain pointer, so the view must
    // still exist when the change runs.
    apply_research(*view, status, [pv = view.get(), s = *s] {
      research::configure_loop(pv->project_id, s.config, s.criteria, s.memory_budget);
      // Read after the settings are stored, from the iterations the view holds at that moment.
      const auto n = static_cast<long>(pv->shown.iterations.size());
      return i18n::fill(i18n::trn("✅ 循环设置已保存（{0} 次迭代保留）", "✅ 循环设置已保存（{0} 次迭代保留）", n),
                        {i18n::count_text(n)});
    });
  });

  // The visit's following of a run of the project, which the page's handlers share.
  struct Following {
    // Pending while this visit follows a run. The run button then skips the convergence question,
    // and news of runs elsewhere is ignored.
    ui::Wait wait;
    std::optional<research::RunTable::RunId> run;
    // Set when the convergence question has been put, and cleared as soon as a press goes through
    // to start_research.
    bool asked_past_convergence = false;
  };
  auto following = std::make_shared<Following>();
  ResearchRunView run_view{page,
                           status,
                           run,
                           cancel,
                           following->wait,
                           following->run,
                           view->research_chat_timeout,
                           research::FrontEnd::Console};
  run_view.elapsed = &elapsed;
  auto reload_view = [view, &status] { reload(*view, status); };
  // Read at each press and used by both the run and the preview, so the two agree on whether the
  // memory goes along.
  const auto options = [&memory] { return research::RunOptions{memory.value().value_or("true") == "true"}; };
  run.on_click([view, run_view, following, &question, &status, reload_view, options] {
    // A loop that has converged runs again only when asked twice.
    if (!following->wait.pending() && research::reasoning_mode_of(view->shown.head) != "induction") {
      try {
        // Evaluated afresh on each press, so the answer follows the iterations stored now.
        // Induction is left out of the question, and so is a press made while a run is pending,
        // which goes straight to start_research.
        const engine::ConvergenceEvaluation e = research::evaluate_loop(view->project_id);
        // On a converged loop the first press sets the flag, shows the reason and returns. The
        // second finds the flag set, passes and clears it, so the press after that run asks again
        // if the loop still counts as converged.
        if (e.stops() && !following->asked_past_convergence) {
          following->asked_past_convergence = true;
          status.set_text(i18n::fill(i18n::tr("循环已收敛，仍要继续？{0}；再按一次“跑研究（LLM）”继续"),
                                     {research::evaluation_text(e)}));
          return;
        }
      } catch (const std::exception& e) {
        // An evaluation that fails blocks the run rather than letting it start with convergence
        // unknown.
        status.set_text(std::string("❌ ") + e.what());
        return;
      }
    }
    following->asked_past_convergence = false;
    start_research(run_view, view->project_id, question.value(), reload_view, options());
  });
  // The handler does not use following itself; its share keeps the wait and the run id alive as
  // long as the button can be pressed.
  cancel.on_click([run_view, following] { cancel_research(run_view); });
  // A page opened while a run of the project waits follows it too; so does
  // an open page when a run of the project starts elsewhere (another tab, the
  // Workbench), and it shows what a run that ended unfollowed recorded.
  follow_research(run_view, view->project_id, reload_view);
  page.follow(runs_changed(), [view, run_view, following, reload_view] {
    // This visit already follows a run, and that run's own ending will call reload_view.
    if (following->wait.pending()) return;
    // When there is no run to follow, the news was of one that ended, so the view is reloaded here
    // to show what it recorded.
    if (!follow_research(run_view, view->project_id, reload_view)) reload_view();
  });

  preview_button.on_click([view, &question, &preview, options] {
    try {
      // Takes the same question and options as the run button but stops at the plan, whose
      // messages are only turned into text. A failure appears in the preview's place and leaves
      // the run's status alone.
      preview.set_text(
          research::messages_text(research::plan_run(view->project_id, question.value(), options()).messages));
    } catch (const std::exception& e) {
      preview.set_text(std::string("⚠️ ") + e.what());
    }
  });

  plain.on_click([view, &hypothesis, &status] {
    // Copied before the change is handed over, so the iteration uses the prompt as it stood at the
    // press.
    const std::string prompt = hypothesis.value();
    apply_research(*view, status, [id = view->project_id, prompt] {
      const engine::Iteration it = research::run_plain_iteration(id, prompt);
      return i18n::fill(i18n::tr("✅ 迭代 #{0} 已记录（无模型）"), {std::to_string(it.index_number())});
    });
  });

  // What the settings boxes were last filled with: a box the user is editing
  // keeps its text until the stored settings change.
  auto filled = std::make_shared<std::string>();
  // Runs when the head or the iterations are shown anew. It captures widgets and filled but not
  // the view: the view keeps its refreshers, and a share of it here would keep both alive for
  // ever.
  view->on_show(kHead | kIterations, [&mode_note, &state, &start, &save, &run, &plain, &max, &criteria, &mode,
                                      &checkpoint, &min_confidence, &in_a_row, &budget,
                                      filled](const engine::ProjectOutline& o) {
    const engine::ProjectState& p = o.head;
    const bool looping = p.research_mode == "loop";
    // A reasoning mode counts only in loop mode, so a project outside it gets the first note
    // whatever its settings hold.
    const bool induction = looping && research::reasoning_mode_of(p) == "induction";
    mode_note.set_text(i18n::tr(
        !looping ? i18n::mark("项目尚未进入 loop 模式：设好配置后启动 Research Loop。")
        : induction
            ? i18n::mark("项目在 loop 模式，推理模式为 induction：实验结果由研究者在“记录实验结果”里记录，不调用模型。")
            : i18n::mark("项目已在 loop 模式：可跑研究迭代；改过的设置按“保存循环设置”保存，迭代保留。")));
    start.set_hidden(looping);
    save.set_hidden(!looping);
    run.set_hidden(!looping);
    plain.set_hidden(!looping);
    std::vector<ui::Row> rows;
    try {
      // Rows made before a failure stay, and the error follows them as a last row, so the table
      // still shows what could be read.
      for (const json::Member& m : engine::loop_status_of(o)) rows.push_back(status_row(m));
    } catch (const std::exception& e) {
      rows.push_back({"error", e.what()});
    }
    state.set_rows(std::move(rows));
    // Outside loop mode there is nothing stored to show, and the boxes keep what the user is
    // preparing for the start.
    if (!looping || !p.loop_config.is_object()) return;
    research::LoopSettings stored;
    try {
      stored = research::load_loop_settings(p.project_id);
    } catch (const std::exception&) {
      // The boxes show the defaults; saving writes the file anew.
    }
    const engine::LoopConfig config = engine::loop_config_from_dict(p.loop_config.as_object());
    // Configuration, criteria and budget are joined into one text that stands for all stored
    // settings; a change in one of them makes it differ from the last fill.
    std::string now = json::dump(json::Value(p.loop_config), json::Style::SingleLine);
    now += json::dump(json::Value(stored.to_dict().at("criteria")), json::Style::SingleLine);
    now += std::to_string(stored.memory_budget);
    // If the user has typed 20 over a stored 10 and an iteration is recorded meanwhile, the stored
    // settings are the same and the 20 stays. Once 20 is saved the text differs and every box is
    // filled again.
    if (now == *filled) return;
    *filled = now;
    max.set_value(json::text_of(config.max_iterations));
    criteria.set_value(json::text_of(config.convergence_criteria, ""));
    mode.set_value(json::text_of(config.reasoning_mode, "full"));
    // Only a stored false selects "false"; a missing value or one that is not a boolean shows as
    // "true", the initial choice.
    checkpoint.set_value(
        config.checkpoint_on_iteration.is_bool() && !config.checkpoint_on_iteration.as_bool() ? "false" : "true");
    // An unset criterion becomes an empty box, which typed_criteria reads back as unset, so saving
    // untouched boxes does not invent one.
    min_confidence.set_value(stored.criteria.min_confidence ? json::real_text(*stored.criteria.min_confidence) : "");
    in_a_row.set_value(stored.criteria.supported_in_a_row ? std::to_string(*stored.criteria.supported_in_a_row) : "");
    budget.set_value(std::to_string(stored.memory_budget));
  });
}

}  // namespace kestrova::desktop::console
