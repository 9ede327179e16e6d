#include "desktop/app/workbench.h"
#include "disciplines/registry.h"
#include "engine/project.h"

namespace kestrova::desktop {

ui::Options discipline_options() {
  ui::Options out;
  for (const disciplines::DisciplineConfig& d : disciplines::registry.list_all()) out.emplace_back(d.id, d.label());
  return out;
}

ui::Options direction_options(const std::string& discipline_id) {
  ui::Options out;
  for (const disciplines::ResearchDirection& r : disciplines::registry.get(discipline_id).research_directions)
    out.emplace_back(r.id, r.name.at("en"));
  return out;
}

ui::Options project_options() {
  ui::Options out;
  for (const engine::IndexEntry& e : engine::ProjectState::list_all()) out.emplace_back(e.project_id, e.project_id);
  return out;
}

}  // namespace kestrova::desktop
