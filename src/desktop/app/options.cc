#include "desktop/app/workbench.h"
#include "disciplines/registry.h"
#include "engine/project.h"

namespace kestrova::desktop {

namespace {

// Adds one option the way a map does: a value seen before keeps its first
// place and takes the later text. Copied project files can share an id.
void put(ui::Options& options, const std::string& value, const std::string& text) {
  for (auto& [v, t] : options) {
    if (v == value) {
      t = text;
      return;
    }
  }
  options.emplace_back(value, text);
}

}  // namespace

ui::Options discipline_options() {
  ui::Options out;
  for (const disciplines::DisciplineConfig& d : disciplines::registry.list_all()) put(out, d.id, d.label());
  return out;
}

ui::Options direction_options(const std::string& discipline_id) {
  ui::Options out;
  for (const disciplines::ResearchDirection& r : disciplines::registry.get(discipline_id).research_directions)
    put(out, r.id, r.name.at("en"));
  return out;
}

ui::Options project_options() {
  ui::Options out;
  for (const engine::IndexEntry& e : engine::ProjectState::list_all()) put(out, e.project_id, e.project_id);
  return out;
}

}  // namespace kestrova::desktop
