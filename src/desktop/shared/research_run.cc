// The research run of a page (research_run.h): one Research Loop iteration
// of the chosen project, end to end. The settings and the project are read
// on the UI thread; the run table asks the model and records the answer on a
// thread of the run's own (finish_research reads the project again, so that
// what another visit saved meanwhile is kept); the visit follows the run as
// waiting work and shows how it ended.
#include "desktop/shared/research_run.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "i18n/catalogue.h"
#include "research/call_totals.h"
#include "research/research.h"

namespace kestrova::desktop {

namespace {

constexpr const char* kWaiting = i18n::mark("⏳ 等待模型回答…");

// Shows how long the run has waited: in the elapsed label when the view has
// one, else in the status.
void show_elapsed(const ResearchRunView& v, std::chrono::seconds elapsed) {
  const std::string seconds = std::to_string(elapsed.count()) + " s";
  if (v.elapsed)
    v.elapsed->set_text(i18n::fill(i18n::tr("已等待 {0}"), {seconds}));
  else
    v.status.set_text(i18n::tr(kWaiting) + " " + seconds);
}

void show_idle(const ResearchRunView& v) {
  v.run_button.set_busy(false);
  v.cancel_button.set_hidden(true);
  if (v.elapsed) v.elapsed->set_text("");
}

void show_waiting(const ResearchRunView& v, research::RunTable::RunId run) {
  if (v.elapsed) v.status.set_text(i18n::tr(kWaiting));
  show_elapsed(v, research::runs().elapsed(run).value_or(std::chrono::seconds(0)));
  v.run_button.set_busy(true);
  v.cancel_button.set_hidden(false);
}

// Follows run until it ends; before is what the status showed when the
// following began, which a run whose recording fails leaves there.
void follow(const ResearchRunView& v, research::RunTable::RunId run, std::function<void()> recorded) {
  const std::string before = v.status.text();
  v.run = run;
  v.wait = ui::wait(
      v.page, [run](const std::stop_token& stop) { return research::runs().wait(run, stop); },
      [v, before, recorded = std::move(recorded)](const std::optional<research::RunTable::Ended>& ended) {
        show_idle(v);
        if (ended && !ended->receipt_error.empty()) {
          v.status.set_text(ended->cancelled ? i18n::tr("已取消") : ended->outcome.text());
          throw std::runtime_error(i18n::fill(i18n::tr("调用记录未能写入：{0}"), {ended->receipt_error}));
        }
        if (!ended || ended->cancelled) {
          v.status.set_text(i18n::tr("已取消"));
          return;
        }
        if (!ended->error.empty()) {
          v.status.set_text(before);
          throw std::runtime_error(ended->error);
        }
        // The page at "/" shows the outcome as it always has; the console says
        // too what a partial reasoning mode left out.
        v.status.set_text(v.front_end == research::FrontEnd::Page
                              ? ended->outcome.text()
                              : research::outcome_text(ended->outcome, ended->receipt));
        const bool wrote =
            ended->outcome.recorded() || ended->outcome.kind == research::ResearchOutcome::Kind::Unstructured;
        if (wrote && recorded) recorded();
      },
      [v](const std::exception_ptr&) { show_idle(v); },
      [v, run](std::chrono::seconds) {
        if (const auto elapsed = research::runs().elapsed(run)) show_elapsed(v, *elapsed);
      });
  show_waiting(v, run);
}

}  // namespace

void start_research(const ResearchRunView& v, const std::optional<std::string>& chosen, const std::string& question,
                    std::function<void()> recorded, const research::RunOptions& options) {
  if (!chosen) {
    v.status.set_text(i18n::tr("请先选择项目"));
    return;
  }
  static constexpr const char* kBusy = i18n::mark("⏳ 该项目已有一次研究在进行，请等它结束");
  if (research::runs().running(*chosen)) {
    v.status.set_text(i18n::tr(kBusy));
    return;
  }
  if (const std::optional<std::string> warning = research::budget_warning(*chosen)) {
    if (*v.warned != *warning) {
      *v.warned = *warning;
      v.status.set_text(i18n::fill(i18n::tr("{0}；再按一次“跑研究（LLM）”仍然运行"), {*warning}));
      return;
    }
  }
  v.warned->clear();
  std::optional<research::ResearchRequest> request;
  try {
    request = research::prepare_research(*chosen, question, v.front_end, options);
  } catch (const research::ModelRunRefused& e) {
    v.status.set_text(std::string("⚠️ ") + e.what());
    return;
  }
  if (!request) {
    v.status.set_text(research::ResearchOutcome{}.text());
    return;
  }
  const std::optional<research::RunTable::RunId> run = research::runs().start(std::move(*request), v.timeout);
  if (!run) {
    v.status.set_text(i18n::tr(kBusy));  // another visit started one meanwhile
    return;
  }
  follow(v, *run, std::move(recorded));
}

bool follow_research(const ResearchRunView& v, const std::string& project_id, std::function<void()> recorded) {
  if (v.wait.pending()) return true;
  const std::optional<research::RunTable::RunId> run = research::runs().running(project_id);
  if (!run) return false;
  follow(v, *run, std::move(recorded));
  return true;
}

void cancel_research(const ResearchRunView& v) {
  if (!v.wait.pending() || !v.run) return;
  if (!research::runs().cancel(*v.run)) return;  // its answer is being recorded
  v.wait.cancel();
  show_idle(v);
  v.status.set_text(i18n::tr("已取消"));
}

}  // namespace kestrova::desktop
