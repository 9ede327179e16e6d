/*
 * Turns the ids, timestamps, shares and phase numbers a project stores into text for the console.
 * A lookup that finds nothing gives back the stored id, so a project naming an unknown discipline,
 * direction or task can still be shown. The overloads without a language take the interface's
 * current one and hand on to those that name it.
 */
#include "desktop/console/names.h"

#include <cmath>

#include "disciplines/registry.h"
#include "engine/workflow.h"
#include "i18n/local_time.h"

namespace kestrova::desktop::console {

namespace {

// Turns the registry's exception into a null pointer, so both lookups below can treat an unknown
// id as an ordinary case.
const disciplines::DisciplineConfig* find_discipline(const std::string& id) {
  try {
    return &disciplines::registry.get(id);
  } catch (const disciplines::UnknownDisciplineError&) {
    return nullptr;
  }
}

}  // namespace

std::string discipline_label(const std::string& discipline_id) {
  return discipline_label(i18n::language(), discipline_id);
}

std::string discipline_label(i18n::Language language, const std::string& discipline_id) {
  const disciplines::DisciplineConfig* d = find_discipline(discipline_id);
  if (!d) return discipline_id;
  const auto name = d->name.find(std::string(i18n::code(language)));
  // A discipline without a name in this language falls back to its own label.
  return name == d->name.end() ? d->label() : d->emoji + " " + name->second;
}

std::string direction_name(const std::string& discipline_id, const std::string& direction_id) {
  return direction_name(i18n::language(), discipline_id, direction_id);
}

std::string direction_name(i18n::Language language, const std::string& discipline_id, const std::string& direction_id) {
  if (const disciplines::DisciplineConfig* d = find_discipline(discipline_id)) {
    for (const disciplines::ResearchDirection& r : d->research_directions) {
      if (r.id != direction_id) continue;
      auto name = r.name.find(std::string(i18n::code(language)));
      // A missing translation tries English first; without that too, the loop runs on and the id
      // is returned.
      if (name == r.name.end()) name = r.name.find("en");
      if (name != r.name.end()) return name->second;
    }
  }
  return direction_id;
}

std::string time_text(std::string_view t) { return i18n::utc_time_text(t); }

std::string local_time_text(std::string_view t) { return i18n::local_time_text(t); }

ui::Cell time_cell(std::string_view t) {
  if (!i18n::stored_instant(t)) return ui::Cell(std::string(t));
  return ui::Cell::titled(i18n::local_time_text(t), i18n::utc_time_text(t));
}

std::string percent_text(double share) {
  // NaN and infinity count as 0, since lround has no defined result for them. A share of 0.426
  // gives 42.6 and reads "43%".
  if (!std::isfinite(share)) share = 0;
  return std::to_string(static_cast<long>(std::lround(share * 100))) + "%";
}

std::string phase_text(std::int64_t phase) {
  // The three of the workflow made once.
  static const std::string kNames[] = {engine::phase_name(0), engine::phase_name(1), engine::phase_name(2)};
  // The range check guards the array; other phases, such as 7, ask the engine each time.
  const std::string& pair = phase >= 0 && phase <= 2 ? kNames[phase] : engine::phase_name(phase);
  return i18n::language() == i18n::Language::En ? std::string(engine::name_in(pair, i18n::Language::En)) : pair;
}

std::string task_label(std::string_view pair) {
  return std::string(i18n::language() == i18n::Language::En ? engine::name_in(pair, i18n::Language::En) : pair);
}

std::string task_in_message(std::string_view task_id) {
  const engine::TaskDef* t = engine::find_task(task_id);
  return std::string(t ? engine::name_in(t->label, i18n::language()) : task_id);
}

}  // namespace kestrova::desktop::console
