// Convergence of the latest iteration under the stored configuration, with
// its reason, and redirecting that iteration.
#include <string>

#include "common/json_write.h"
#include "desktop/console/iterations.h"
#include "desktop/console/project_view.h"
#include "engine/loop_engine.h"

namespace kestrova::desktop::console {

namespace {

// The engine's reason for its decision, in words.
std::string reason_text(engine::ConvergenceReason reason, const engine::Iteration& it,
                        const engine::LoopConfig& config) {
  const std::string index = json::text_of(it.index);
  const std::string max = json::text_of(config.max_iterations);
  switch (reason) {
    case engine::ConvergenceReason::Redirected:
      return "最新迭代的决定是 redirected";
    case engine::ConvergenceReason::Aborted:
      return "最新迭代的决定是 aborted，视为收敛";
    case engine::ConvergenceReason::LimitReached:
      return "迭代序号 " + index + " 已达到 max_iterations " + max;
    case engine::ConvergenceReason::MarkedConverged:
      return "最新迭代的决定是 converged";
    case engine::ConvergenceReason::BelowLimit:
      break;
  }
  return "迭代序号 " + index + " 未达到 max_iterations " + max + "，决定为 " + json::text_of(it.decision);
}

// The latest stored iteration as a record; throws LoopDataError for one of
// another shape.
engine::Iteration latest(const engine::ProjectState& p) {
  const json::Value& last = iterations_of(p).back();
  if (!last.is_object()) throw engine::LoopDataError("the latest stored iteration is not an object");
  return engine::iteration_from_dict(last.as_object());
}

}  // namespace

void build_convergence(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading("收敛判断", 2, "text-lg font-semibold mt-4");
  auto& verdict = page.label("").named("convergence");
  auto& redirect = page.button("重定向最新迭代（redirect）");
  auto& status = page.status().named("convergence_status");
  redirect.on_click([view, &status] {
    apply_change(*view, status, [](engine::ProjectState& p) {
      if (iterations_of(p).empty()) throw Refused("还没有迭代");
      const engine::Iteration it = latest(p);
      engine::LoopEngine{}.redirect(p, it);
      return "✅ 迭代 " + index_text(iterations_of(p).back()) + " 已重定向";
    });
  });
  view->on_show([&verdict, &redirect](const engine::ProjectState& p) {
    if (iterations_of(p).empty()) {
      verdict.set_text("还没有迭代，无从判断收敛。");
      redirect.set_hidden(true);
      return;
    }
    try {
      const engine::Iteration it = latest(p);
      const engine::LoopEngine loop;
      const engine::LoopConfig config = engine::loop_config_from_dict(loop.loop_status(p));
      const engine::Convergence judged = loop.judge(it, config);
      verdict.set_text("最新迭代 " + index_text(iterations_of(p).back()) + "：converge → " + judged.decision +
                       "\n原因：" + reason_text(judged.reason, it, config));
      redirect.set_hidden(judged.decision == "redirected");
    } catch (const std::exception& e) {
      verdict.set_text(std::string("❌ 无法判断收敛：") + e.what());
      redirect.set_hidden(true);
    }
  });
}

}  // namespace kestrova::desktop::console
