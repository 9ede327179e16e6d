/*
 * Turns stored codes, task ids and JSON values into text for plain output. The two tables hold
 * message text that is only marked for translation, and the functions translate it at each call,
 * so the interface language in force at that moment applies. Task names come from the engine's
 * catalogue instead. A code or id with no match falls back to its stored text, so a new one still
 * prints.
 */
#include "cli/words.h"

#include <optional>
#include <utility>

#include "common/json_write.h"
#include "engine/task_catalogue.h"
#include "i18n/catalogue.h"

namespace kestrova::cli {

namespace {

constexpr std::pair<std::string_view, const char*> kLoopLabels[] = {
    {"research_mode", i18n::mark("Research mode")},
    {"iteration", i18n::mark("Iterations")},
    {"max_iterations", i18n::mark("Iteration limit")},
    {"convergence_criteria", i18n::mark("Convergence criteria in words")},
    {"reasoning_mode", i18n::mark("Reasoning mode")},
    {"checkpoint_on_iteration", i18n::mark("Checkpoint after each iteration")},
    {"last_hypothesis", i18n::mark("Last hypothesis")},
    {"last_decision", i18n::mark("Last decision")},
    {"criteria", i18n::mark("Evaluable criteria")},
    {"evaluation", i18n::mark("Evaluation")},
    {"memory_budget_bytes", i18n::mark("Research memory budget (bytes)")},
};

// The context "outcome" must be the same here and in outcome_words, since a message is looked up
// by context and text together.
constexpr std::pair<std::string_view, const char*> kOutcomes[] = {
    {"model_filled", i18n::markc("outcome", "model_filled")}, {"placeholder", i18n::markc("outcome", "placeholder")},
    {"unstructured", i18n::markc("outcome", "unstructured")}, {"failed", i18n::markc("outcome", "failed")},
    {"cancelled", i18n::markc("outcome", "cancelled")},       {"compared", i18n::markc("outcome", "compared")},
};

}  // namespace

std::string outcome_words(std::string_view outcome) {
  for (const auto& [code, words] : kOutcomes)
    if (code == outcome) return i18n::trc("outcome", words);
  return std::string(outcome);
}

std::string loop_label(std::string_view key) {
  for (const auto& [name, label] : kLoopLabels)
    if (name == key) return i18n::tr(label);
  return std::string(key);
}

namespace {

// The task's name in the interface language; none for a task the catalogue
// does not hold.
std::optional<std::string> task_name(std::string_view task_id) {
  const engine::TaskDef* t = engine::find_task(task_id);
  if (!t) return std::nullopt;
  // The label carries its own translations, so the name is picked by language, not looked up with
  // tr.
  return std::string(engine::name_in(t->label, i18n::language()));
}

}  // namespace

std::string task_label(std::string_view task_id) {
  const std::optional<std::string> name = task_name(task_id);
  if (!name) return std::string(task_id);
  // The pattern is itself a message, so a translation can change the brackets and spacing.
  return i18n::fill(i18n::trc("task", "{0} ({1})"), {*name, task_id});
}

std::string task_label(std::string_view task_id, std::string_view detail) {
  const std::optional<std::string> name = task_name(task_id);
  // Here {0} is the id, not a name: "x1" with "pending" gives "x1 (pending)" in English.
  if (!name) return i18n::fill(i18n::tr("{0} ({1})"), {task_id, detail});
  return i18n::fill(i18n::trc("task", "{0} ({1}, {2})"), {*name, task_id, detail});
}

std::string loop_value(const json::Value& value) {
  if (value.is_bool()) return value.as_bool() ? i18n::tr("yes") : i18n::tr("no");
  return json::text_of(value);
}

}  // namespace kestrova::cli
