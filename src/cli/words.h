// The words plain output uses for what the engine stores: members of the
// loop's status by their names for people, in the interface language.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kestrova::cli {

// A member of the loop's status (engine::LoopEngine::loop_status) or of its
// settings as people read it: "max_iterations" is "Iteration limit"
// ("迭代上限"); a member it does not know, as it is named.
std::string loop_label(std::string_view key);

// A task as messages name it: its name in the interface language with its
// id, as scripts and the commands take it: "Ethics & Compliance
// (phase0_ethics)", "伦理与合规 phase0_ethics". A task the catalogue does not
// hold, by its id.
std::string task_label(std::string_view task_id);

// The same with a word about the task, its status: "Literature Search
// (phase0_literature_search, pending)", "文献检索
// phase0_literature_search（pending）"; a task the catalogue does not hold,
// "its_id (pending)".
std::string task_label(std::string_view task_id, std::string_view detail);

// A receipt's or an answer's outcome (model_filled, placeholder,
// unstructured, failed, cancelled, compared) as plain output names it: as
// stored in English, in words in Chinese; an outcome it does not know, as
// stored.
std::string outcome_words(std::string_view outcome);

// A stored value as plain output shows it: true and false as yes and no
// (translated), text as it is, anything else as JSON writes it.
std::string loop_value(const json::Value& value);

}  // namespace kestrova::cli
