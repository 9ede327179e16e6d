// The research run of a page: the page starts a run that belongs to the
// program (research/run_table.h) and follows it as waiting work, with a
// counting status, a busy run button and a cancel button. One run per project
// at a time across all visits of all pages. Leaving or reloading the page
// ends only the following: the run goes on and records its answer. The
// Workbench's "跑研究（LLM）" and the project page's run are this same run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "research/run_table.h"
#include "ui/page.h"
#include "ui/waiting.h"

namespace kestrova::desktop {

// The widgets a run works on; they belong to one visit and live as long as it.
struct ResearchRunView {
  ui::Page& page;
  ui::Label& status;
  ui::Button& run_button;
  ui::Button& cancel_button;  // shown while the run waits for the model
  ui::Wait& wait;             // the visit's following of its run, if any
  // The run the visit follows (or followed last).
  std::optional<research::RunTable::RunId>& run;
  // How long the model call waits at each step (connecting, and every wait
  // for data), in seconds.
  double timeout;
  // Which front end the call's receipt names.
  research::FrontEnd front_end = research::FrontEnd::Page;
  // A plain label (no live region) that counts the seconds of the wait
  // ("已等待 N s"), so that the status, which assistive technology reads
  // out, says only that the wait began ("⏳ 等待模型回答…") and how it ended.
  // None: the status counts them itself ("⏳ 等待模型回答… N s").
  ui::Label* elapsed = nullptr;
  // The budget warning the visit showed last: a second press runs anyway.
  std::shared_ptr<std::string> warned = std::make_shared<std::string>();
};

// Starts a run of the project with the question: refuses with a status text
// when no project is chosen, a run of the project is under way already or no
// API key is stored; when the run would likely pass the project's budget,
// says so and runs only when pressed again; otherwise reads the settings and the project at once
// (their failures propagate, nothing written), starts the run and follows it
// (follow_research). A project whose reasoning mode allows no model run
// (research::ModelRunRefused) shows why, nothing started. When the answer
// has been recorded, or left only its receipt (an unstructured answer of
// the console), the status shows the outcome and recorded() runs; a failing
// model call shows "❌ " and its message. options go to
// research::prepare_research (the console's; the page at "/" passes none).
void start_research(const ResearchRunView& v, const std::optional<std::string>& chosen, const std::string& question,
                    std::function<void()> recorded = {}, const research::RunOptions& options = {});

// Follows the run of the project that is under way, if any (a page opened,
// or reloaded, while it waits): the same waiting status, busy button and
// cancel as the visit that started it, and the same end. Returns whether a
// run is followed.
bool follow_research(const ResearchRunView& v, const std::string& project_id, std::function<void()> recorded = {});

// Cancels the run the view follows: the model call ends at once, nothing is
// written and the status says "已取消". Does nothing when it follows none, or
// the run's answer is being recorded already.
void cancel_research(const ResearchRunView& view);

}  // namespace kestrova::desktop
