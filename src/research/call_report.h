// What the receipts tell about a project's iterations, for people: the notes
// of the Markdown report, and the line a receipt is summed up in.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "engine/project.h"
#include "i18n/language.h"
#include "research/loop_settings.h"
#include "research/receipts.h"

namespace kestrova::research {

// "m · api.example.com · 100 in / 20 out / 120 tokens · 1.25 s": the model
// (and the one that answered, when another), the service's host, the tokens
// when reported, and the duration; in English unless language says otherwise
// (the report of a project in Chinese).
std::string call_summary(const Receipt& receipt, i18n::Language language = i18n::Language::En);

// The text of the messages that the request body sent, one after the other
// (the prompt as the model got it); the body itself when it does not read.
std::string sent_prompt(const Receipt& receipt);

// For each stored iteration with a receipt, by its place in the list from 1:
// its call_summary, and for a placeholder that the model gave no structured
// answer.
std::map<std::size_t, std::string> iteration_notes(const CallsLog& log, const json::Value& iterations,
                                                   i18n::Language language = i18n::Language::En);

// iteration_notes with what the loop settings note of each iteration: "no
// model: recorded without the model" and the researcher's reasons
// ("redirected: …").
std::map<std::size_t, std::string> iteration_notes(const CallsLog& log, const json::Value& iterations,
                                                   const LoopSettings& settings,
                                                   i18n::Language language = i18n::Language::En);

// The project's Markdown report with the notes of its receipts and of its
// loop settings, in its research language when it chose one and in English,
// the report's own, when it did not (research/research_language.h).
std::string markdown_report_with_calls(const engine::ProjectState& project);

}  // namespace kestrova::research
