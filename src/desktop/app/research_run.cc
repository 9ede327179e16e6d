// "跑研究（LLM）": one Research Loop iteration of the chosen project, end to end.
#include <string>

#include "desktop/app/research.h"
#include "desktop/app/workbench.h"

namespace kestrova::desktop {

void run_research(Workbench& w) {
  const std::optional<std::string>& chosen = w.project_select.value();
  if (!chosen) {
    w.loop_status.set_text("请先选择项目");
    return;
  }
  w.loop_status.set_text(run_research_once(*chosen, w.question.value(), research_chat_timeout).text());
}

}  // namespace kestrova::desktop
