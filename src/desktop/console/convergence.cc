// Convergence of the latest iteration under the stored configuration, with
// its reason; the evaluation of the evaluable criteria; and the researcher's
// own verdict on the latest iteration (converged, aborted, redirected), with
// the reason kept.
#include <string>

#include "common/json_write.h"
#include "desktop/console/iterations.h"
#include "desktop/console/labels.h"
#include "desktop/console/project_view.h"
#include "engine/convergence.h"
#include "engine/loop_engine.h"
#include "i18n/catalogue.h"
#include "research/loop_settings.h"

namespace kestrova::desktop::console {

namespace {

// The engine's reason for its decision, in words.
std::string reason_text(engine::ConvergenceReason reason, const engine::Iteration& it,
                        const engine::LoopConfig& config) {
  const std::string index = json::text_of(it.index);
  const std::string max = json::text_of(config.max_iterations);
  switch (reason) {
    case engine::ConvergenceReason::Redirected:
      return i18n::tr("最新迭代已重定向");
    case engine::ConvergenceReason::Aborted:
      return i18n::tr("最新迭代已中止，视为收敛");
    case engine::ConvergenceReason::LimitReached:
      return i18n::fill(i18n::tr("迭代 #{0} 已达到迭代上限 {1}"), {index, max});
    case engine::ConvergenceReason::MarkedConverged:
      return i18n::tr("最新迭代已标记为收敛");
    // Leaves the switch for the sentence below, which also names the decision. Without a default
    // case, a compiler that checks enum switches can point out a reason added later.
    case engine::ConvergenceReason::BelowLimit:
      break;
  }
  // The stored decision need not be a string: a string is shown by the name of its code, anything
  // else as its JSON text.
  const std::string decision =
      it.decision.is_string() ? code_name(Coded::Decision, it.decision.as_string()) : json::text_of(it.decision);
  return i18n::fill(i18n::tr("迭代 #{0} 未达到迭代上限 {1}，决定为{2}"), {index, max, decision});
}

// The latest stored iteration as a record; throws LoopDataError for one of
// another shape.
engine::Iteration latest(const engine::ProjectOutline& p) {
  const json::Value& last = p.last;
  // Checked before as_object below, which needs an object. build_convergence calls this inside a
  // try block and shows the message as the verdict.
  if (!last.is_object()) throw engine::LoopDataError("the latest stored iteration is not an object");
  return engine::iteration_from_dict(last.as_object());
}

}  // namespace

// Lays out the widgets once, then leaves their content to the on_show callback. That callback
// judges twice, by the criteria and by the engine's loop rules, each in its own try block, so a
// failure of one still leaves the other on the page.
void build_convergence(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading(i18n::tr("收敛判断"), 2, "text-lg font-semibold mt-4");
  auto& verdict = page.label("").named("convergence");
  auto& evaluation = page.label("").named("convergence_evaluation");
  auto& reason = page.input(i18n::tr("理由（重定向、收敛或中止时记下）"), "", "w-96").named("decision_reason");
  auto& redirect = page.button(i18n::tr("重定向最新迭代（redirect）"));
  auto& converged = page.button(i18n::tr("标记最新迭代为已收敛（converged）")).named("mark_converged");
  auto& aborted = page.button(i18n::tr("标记最新迭代为中止（aborted）")).named("mark_aborted");
  auto& status = page.status().named("convergence_status");
  const auto decide = [view, &reason, &status](const char* decision, const char* done) {
    // Read at the click and passed on by value, so the reason stored is the one typed at that
    // moment.
    const std::string why = reason.value();
    apply_research(
        *view, status,
        [id = view->project_id, decision, done, why] {
          // No iteration number is given here, so the message takes its number from what
          // decide_iteration returns.
          const std::int64_t index = research::decide_iteration(id, std::nullopt, decision, why);
          return i18n::fill(i18n::tr(done), {std::to_string(index)});
        },
        [&reason](bool changed) {
          // After a change that did not go through, the typed reason stays for another try.
          if (changed) reason.set_value("");
        });
  };
  // mark leaves the text untranslated for the catalogue; tr(done) in decide translates it when the
  // message is made.
  redirect.on_click([decide] { decide("redirected", i18n::mark("✅ 迭代 #{0} 已重定向")); });
  converged.on_click([decide] { decide("converged", i18n::mark("✅ 迭代 #{0} 已标记为 converged")); });
  aborted.on_click([decide] { decide("aborted", i18n::mark("✅ 迭代 #{0} 已标记为 aborted")); });
  // Holds references to widgets but no share of view: the view keeps this callback, and a share in
  // it would keep the view alive for good.
  view->on_show(
      kHead | kIterations, [&verdict, &evaluation, &redirect, &converged, &aborted](const engine::ProjectOutline& p) {
        // Without an iteration there is nothing to decide on, so the buttons go; they come back at
        // the refresh after the first one.
        const bool none = p.iterations.empty();
        converged.set_hidden(none);
        aborted.set_hidden(none);
        try {
          const research::LoopSettings settings = research::load_loop_settings(p.head.project_id);
          const engine::ConvergenceEvaluation e = engine::evaluate_convergence(p, settings.criteria);
          evaluation.set_text(
              i18n::fill(i18n::tr("可判定标准（{0}）：{1}"),
                         {research::criteria_text(settings.criteria, e.max_iterations), research::evaluation_text(e)}));
        } catch (const std::exception& e) {
          evaluation.set_text(i18n::fill(i18n::tr("❌ 无法按标准判断：{0}"), {e.what()}));
        }
        // Returns before latest(), which throws when the last stored value is not an object.
        if (none) {
          verdict.set_text(i18n::tr("还没有迭代，无从判断收敛。"));
          redirect.set_hidden(true);
          return;
        }
        try {
          const engine::Iteration it = latest(p);
          const engine::LoopEngine loop;
          // The limit comes from the loop status in the outline, not from a default configuration,
          // so the verdict follows what the project stores.
          const engine::LoopConfig config = engine::loop_config_from_dict(engine::loop_status_of(p));
          const engine::Convergence judged = loop.judge(it, config);
          verdict.set_text(i18n::fill(i18n::tr("最新迭代 {0}：converge → {1}\n原因：{2}"),
                                      {p.iterations.back().index_text, code_name(Coded::Decision, judged.decision),
                                       reason_text(judged.reason, it, config)}));
          // Set both ways, since an earlier refresh may have hidden the button.
          redirect.set_hidden(judged.decision == "redirected");
        } catch (const std::exception& e) {
          verdict.set_text(i18n::fill(i18n::tr("❌ 无法判断收敛：{0}"), {e.what()}));
          redirect.set_hidden(true);
        }
      });
}

}  // namespace kestrova::desktop::console
