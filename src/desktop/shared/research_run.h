// The research run of a page: the model is asked as waiting work, with a
// counting status, a busy run button and a cancel button, and one run per
// project at a time across all visits of all pages. The Workbench's
// "跑研究（LLM）" and the project page's run are this same run.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/page.h"
#include "ui/waiting.h"

namespace kestrova::desktop {

// The widgets a run works on; they belong to one visit and live as long as it.
struct ResearchRunView {
  ui::Page& page;
  ui::Label& status;
  ui::Button& run_button;
  ui::Button& cancel_button;  // shown while the run waits for the model
  ui::Wait& wait;             // the visit's run that waits, if any
  // How long the model call waits at each step (connecting, and every wait
  // for data), in seconds.
  double timeout;
};

// Starts a run of the project with the question: refuses with a status text
// when no project is chosen, a run of the project waits already or no API
// key is stored; otherwise reads the settings and the project at once
// (their failures propagate, nothing written) and asks the model as waiting
// work. When the answer has been recorded, the status shows the outcome and
// recorded() runs; a failing model call shows "❌ " and its message.
void start_research(const ResearchRunView& v, const std::optional<std::string>& chosen, const std::string& question,
                    std::function<void()> recorded = {});

// Ends the view's waiting run at once: nothing is written and the status
// says "已取消". Does nothing when no run waits.
void cancel_research(const ResearchRunView& view);

}  // namespace kestrova::desktop
