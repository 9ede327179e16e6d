// The pages' view of the research runs under way in the program: a signal
// raised whenever a run starts or ends anywhere, and the navigation bar's
// note of how many wait.
#pragma once

#include <string>

#include "ui/signal.h"

namespace kestrova::desktop {

// Raised after every start and end of a research run (research::runs()).
// The first call ties it to the run table.
ui::Signal& runs_changed();

// "⏳ N 次研究进行中" while N runs wait for the model, "" when none does.
std::string runs_under_way_text();

// What closing the window asks first: "有 N 次研究仍在等待模型回答，关闭将放弃它们"
// while N runs wait, "" when none does.
std::string close_question_text();

}  // namespace kestrova::desktop
