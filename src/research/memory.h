// What a research run of the console or the command line sends the model:
// the research prompt of the project's reasoning mode, after the project's
// research memory, so that each iteration builds on the ones before.
//
// The messages are two when the memory goes along:
//   {"role": "system", "content": <the research memory>}
//   {"role": "user", "content": <the mode's research prompt>}
// and the prompt alone otherwise. The page at "/" sends research_prompt
// (research_prompt.h) as it always has, and nothing of this.
//
// The messages are written in the project's research language
// (research/research_language.h), Chinese as it always was unless the
// project chose English, whose prompt also asks the model to answer in
// English; the stored values (modes, decisions, statuses, the researcher's
// and the model's texts) go in as stored. The memory holds the reasoning mode and the
// iteration limit, the convergence criteria (the free text, the evaluable
// ones and their evaluation now), then the iterations newest first: the
// latest kMemoryFullIterations whole (the selected hypothesis, the experiment
// design, the prediction and metrics, the recorded results: hypothesis
// status, confidence, summary, learned patterns, next questions; the
// decision with the researcher's reason, and whether it was recorded without
// the model), the older ones one line each. It never passes the project's
// memory budget (LoopSettings::memory_budget, bytes of UTF-8): what does not
// fit is counted in a closing line instead of listed.
//
// Everything here is pure: it reads nothing and changes nothing, so that the
// page's preview, the run and the tests build the very same messages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engine/project.h"
#include "i18n/language.h"
#include "research/loop_settings.h"

namespace kestrova::research {

// How many of the latest iterations the memory gives whole, at most.
inline constexpr std::size_t kMemoryFullIterations = 5;

// Why a model run in this mode is refused ("induction": the researcher
// records results, the model has nothing to add), or none.
std::optional<std::string> model_run_refusal(std::string_view reasoning_mode);

// The members of the answer that the mode's prompt asks for, in the order
// asked: "full" hypothesis, experiment_design, prediction, metrics;
// "abduction" hypothesis, rationale; "deduction" experiment_design,
// prediction, metrics; any other mode none.
std::vector<std::string> asked_fields(std::string_view reasoning_mode);

// The project's reasoning mode in force: its configuration's, or "full"
// when it has none (a run switches the project into loop mode with the
// default configuration).
std::string reasoning_mode_of(const engine::ProjectState& project);

// The research prompt of the project's mode, in language. "full" is
// research_prompt exactly in Chinese, and its translation in English;
// "abduction" asks for a hypothesis and its rationale; "deduction" gives the
// current hypothesis (the latest iteration's selected hypothesis that is not
// empty) and asks for the experiment design, prediction and metrics.
std::string mode_prompt(const engine::ProjectState& project, std::string_view question,
                        i18n::Language language = i18n::Language::Zh);

// The research memory of the project, in language, within
// settings.memory_budget bytes.
std::string research_memory(const engine::ProjectState& project, const LoopSettings& settings,
                            i18n::Language language = i18n::Language::Zh);

// The messages of the next run in language, as described above.
json::Array research_messages(const engine::ProjectState& project, const LoopSettings& settings,
                              std::string_view question, bool with_memory,
                              i18n::Language language = i18n::Language::Zh);

// The messages as a person reads them: each as "【role】" on a line of its
// own and its content, separated by a blank line.
std::string messages_text(const json::Array& messages);

}  // namespace kestrova::research
