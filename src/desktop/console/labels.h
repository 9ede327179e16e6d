// Human names of what a project stores as codes: hypothesis statuses,
// decisions, reasoning and research modes, task statuses, and the members
// of the loop's status. The stored code stays the value a select carries and
// what an address keeps; only the shown text changes.
//
// A text or a cell shows a code by its name in the interface language
// ("Supported", "支持"). An option of a select shows the name in English,
// and in Chinese the code with its name, as the task statuses always read
// ("supported（支持）"), since a researcher may type the code elsewhere. A
// code that is none of these reads as it is stored.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ui/page.h"

namespace kestrova::desktop::console {

// The kinds of code named here.
enum class Coded { HypothesisStatus, Decision, ReasoningMode, ResearchMode, TaskStatus, LoopStatusMember };

// The code as a text or a table cell shows it.
std::string code_name(Coded kind, std::string_view code);
// The code as an option of a select shows it.
std::string code_option(Coded kind, std::string_view code);
// Options for codes, each carrying its code.
ui::Options code_options(Coded kind, std::span<const std::string_view> codes);

// A configuration value true or false as a select offers it ("是", "Yes").
std::string yes_no(bool value);

}  // namespace kestrova::desktop::console
