/*
 * Turns receipts into text for people: a one-line summary of a call, the prompt taken back out of
 * a request body, and the notes that go into the Markdown report. markdown_report_with_calls loads
 * the project's receipts and loop settings and hands both to the longer iteration_notes, which
 * starts from the shorter one's map and appends what the settings note. Keys in both maps are the
 * iteration's index plus one.
 */
#include "research/call_report.h"

#include <cstdio>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/markdown_report.h"
#include "i18n/catalogue.h"
#include "research/research_language.h"

namespace kestrova::research {

std::string call_summary(const Receipt& r, i18n::Language language) {
  std::string out = r.model.empty() ? i18n::trc(language, "report", "(no model)") : r.model;
  // Compared with the stored model, not the text shown: an empty model answered by m reads "(no
  // model) (answered as m)" in English.
  if (r.answered_model && *r.answered_model != r.model)
    out += i18n::fill(i18n::trc(language, "report", " (answered as {0})"), {*r.answered_model});
  out += " · " + service_host(r.base_url);
  if (r.usage) {
    // A count that was not reported shows as "?", so it cannot be taken for a reported 0.
    const auto count = [](const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "?"; };
    out += i18n::fill(i18n::trc(language, "report", " · {0} in / {1} out / {2} tokens"),
                      {count(r.usage->prompt_tokens), count(r.usage->completion_tokens), count(r.usage->total_tokens)});
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(r.duration_ms) / 1000.0);
  out += " · ";
  out += seconds;
  return out;
}

std::string sent_prompt(const Receipt& receipt) {
  try {
    const json::Value body = json::parse(receipt.request_body);
    const json::Value* messages = body.is_object() ? body.as_object().find("messages") : nullptr;
    if (!messages || !messages->is_array()) return receipt.request_body;
    std::string out;
    for (const json::Value& m : messages->as_array()) {
      // A message that is no object or has no content adds nothing, not even a separator.
      const json::Value* content = m.is_object() ? m.as_object().find("content") : nullptr;
      if (!content) continue;
      if (!out.empty()) out += "\n\n";
      out += json::text_of(*content, "");
    }
    // An empty message list gives an empty text; the raw body is returned only when it does not
    // parse or holds no messages array.
    return out;
  } catch (const std::exception&) {
    return receipt.request_body;
  }
}

std::map<std::size_t, std::string> iteration_notes(const CallsLog& log, const json::Value& iterations,
                                                   i18n::Language language) {
  std::map<std::size_t, std::string> notes;
  const std::vector<const Receipt*> of = receipts_of_iterations(log, iterations);
  const std::string placeholder = i18n::trc(language, "report", " · no structured answer: a placeholder was recorded");
  for (std::size_t i = 0; i < of.size(); ++i) {
    // A null entry is an iteration without a receipt; it gets no key, and later ones keep their
    // own numbers.
    if (!of[i]) continue;
    std::string note = call_summary(*of[i], language);
    if (of[i]->outcome == kPlaceholder) note += placeholder;
    notes.emplace(i + 1, std::move(note));
  }
  return notes;
}

std::map<std::size_t, std::string> iteration_notes(const CallsLog& log, const json::Value& iterations,
                                                   const LoopSettings& settings, i18n::Language language) {
  std::map<std::size_t, std::string> notes = iteration_notes(log, iterations, language);
  // The array check must come before as_array below.
  if (settings.notes.empty() || !iterations.is_array()) return notes;
  const json::Array& its = iterations.as_array();
  const std::string no_model = i18n::trc(language, "report", "no model: recorded without the model");
  for (std::size_t i = 0; i < its.size(); ++i) {
    for (const IterationNote* n : settings.notes_of(its[i])) {
      std::string note =
          n->kind == kNoModelNote ? no_model : n->kind + (n->reason.empty() ? std::string() : ": " + n->reason);
      // Creates an empty entry for an iteration that had no receipt; the separator is then left
      // out, so its note does not begin with a dot.
      std::string& into = notes[i + 1];
      into += (into.empty() ? "" : " · ") + note;
    }
  }
  return notes;
}

std::string markdown_report_with_calls(const engine::ProjectState& project) {
  // Looked up once, so that the notes and the report around them are in the same language.
  const i18n::Language language = report_language(project.project_id);
  return engine::markdown_report(project,
                                 iteration_notes(read_calls(project.project_id), project.iterations,
                                                 load_loop_settings(project.project_id), language),
                                 language);
}

}  // namespace kestrova::research
