// The Research Loop of a project: starting it with a configuration, its
// status, the research run with the model (the Workbench's very run) and a
// plain iteration without the model.
#include <memory>
#include <string>

#include "common/json_write.h"
#include "common/text.h"
#include "desktop/console/project_view.h"
#include "desktop/shared/research_run.h"
#include "desktop/shared/run_signal.h"
#include "engine/loop_engine.h"

namespace kestrova::desktop::console {

namespace {

// "10" -> 10; refuses anything but a whole number of at least 1.
std::int64_t max_iterations(const std::string& typed) {
  const std::string t = text::trim(typed);
  std::int64_t n = 0;
  bool ok = !t.empty() && t.size() <= 9;
  for (char c : t) {
    if (c < '0' || c > '9')
      ok = false;
    else if (ok)
      n = n * 10 + (c - '0');
  }
  if (!ok || n < 1) throw Refused("max_iterations 须是不小于 1 的整数，而不是“" + t + "”");
  return n;
}

}  // namespace

void build_loop_section(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading("Research Loop", 2, "text-lg font-semibold mt-4");
  auto& mode_note = page.label("").named("loop_mode_note");
  auto& state = page.table("loop_status", {"项", "值"}).named("loop_state");

  auto& max = page.input("max_iterations", "10", "w-64").named("max_iterations");
  auto& criteria = page.input("convergence_criteria", "", "w-96").named("convergence_criteria");
  auto& mode =
      page.select(
              "reasoning_mode",
              {{"full", "full"}, {"abduction", "abduction"}, {"deduction", "deduction"}, {"induction", "induction"}},
              "full", "w-64")
          .named("reasoning_mode");
  auto& checkpoint = page.select("checkpoint_on_iteration", {{"true", "true"}, {"false", "false"}}, "true", "w-64")
                         .named("checkpoint_on_iteration");
  auto& start = page.button("启动 Research Loop");
  max.submits(start);
  criteria.submits(start);

  auto& question = page.input("研究问题 / 假设提示（留空则自动）", "", "w-96").named("question");
  auto& run = page.button("跑研究（LLM）");
  auto& cancel = page.button("取消").named("cancel_research").pressed_by_escape();
  cancel.set_hidden(true);
  question.submits(run);
  auto& hypothesis = page.input("假设提示（无模型迭代）", "", "w-96").named("hypothesis_prompt");
  auto& plain = page.button("跑一次迭代（无模型）");
  hypothesis.submits(plain);
  auto& status = page.status().named("loop_run_status");

  start.on_click([view, &max, &criteria, &mode, &checkpoint, &status] {
    std::int64_t n = 0;
    try {
      n = max_iterations(max.value());
    } catch (const Refused& e) {
      status.set_text(std::string("❌ ") + e.what());
      return;
    }
    const engine::LoopEngine loop;
    const engine::LoopConfig config = loop.create_config(n, criteria.value(), mode.value().value_or("full"),
                                                         checkpoint.value().value_or("true") == "true");
    apply_change(*view, status, [&](engine::ProjectState& p) {
      if (p.research_mode == "loop") throw Refused("项目已在 loop 模式");
      engine::LoopEngine{}.start_loop(p, config);
      return std::string("✅ Research Loop 已启动");
    });
  });

  // The visit's following of a run of the project, which the page's handlers share.
  struct Following {
    ui::Wait wait;
    std::optional<research::RunTable::RunId> run;
  };
  auto following = std::make_shared<Following>();
  const ResearchRunView run_view{page,
                                 status,
                                 run,
                                 cancel,
                                 following->wait,
                                 following->run,
                                 view->research_chat_timeout,
                                 research::FrontEnd::Console};
  auto reload_view = [view, &status] { reload(*view, status); };
  run.on_click([view, run_view, following, &question, reload_view] {
    start_research(run_view, view->project_id, question.value(), reload_view);
  });
  cancel.on_click([run_view, following] { cancel_research(run_view); });
  // A page opened while a run of the project waits follows it too; so does
  // an open page when a run of the project starts elsewhere (another tab, the
  // Workbench), and it shows what a run that ended unfollowed recorded.
  follow_research(run_view, view->project_id, reload_view);
  page.follow(runs_changed(), [view, run_view, following, reload_view] {
    if (following->wait.pending()) return;
    if (!follow_research(run_view, view->project_id, reload_view)) reload_view();
  });

  plain.on_click([view, &hypothesis, &status] {
    const std::string prompt = hypothesis.value();
    apply_change(*view, status, [&](engine::ProjectState& p) {
      const engine::Iteration it = engine::LoopEngine{}.run_iteration(p, prompt);
      return "✅ 迭代 #" + std::to_string(it.index_number()) + " 已记录（无模型）";
    });
  });

  view->on_show([&mode_note, &state, &start, &run, &plain](const engine::ProjectState& p) {
    const bool looping = p.research_mode == "loop";
    mode_note.set_text(looping ? "项目已在 loop 模式：可跑研究迭代。"
                               : "项目尚未进入 loop 模式：设好配置后启动 Research Loop。");
    start.set_hidden(looping);
    run.set_hidden(!looping);
    plain.set_hidden(!looping);
    std::vector<ui::Row> rows;
    try {
      for (const json::Member& m : engine::LoopEngine{}.loop_status(p)) rows.push_back({m.key, json::text_of(m.value)});
    } catch (const std::exception& e) {
      rows.push_back({"error", e.what()});
    }
    state.set_rows(std::move(rows));
  });
}

}  // namespace kestrova::desktop::console
