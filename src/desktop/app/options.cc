#include "desktop/app/workbench.h"

#include <unordered_map>
#include <utility>

#include "disciplines/registry.h"
#include "engine/project.h"

namespace kestrova::desktop {

namespace {

// Builds options the way a map fills: a value seen before keeps its first
// place and takes the later text. Copied project files can share an id.
class OptionMap {
 public:
  void put(const std::string& value, const std::string& text) {
    auto [it, fresh] = place_.try_emplace(value, options_.size());
    if (fresh)
      options_.emplace_back(value, text);
    else
      options_[it->second].second = text;
  }
  ui::Options take() && { return std::move(options_); }

 private:
  ui::Options options_;
  std::unordered_map<std::string, std::size_t> place_;
};

}  // namespace

ui::Options discipline_options() {
  OptionMap out;
  for (const disciplines::DisciplineConfig& d : disciplines::registry.list_all()) out.put(d.id, d.label());
  return std::move(out).take();
}

ui::Options direction_options(const std::string& discipline_id) {
  OptionMap out;
  for (const disciplines::ResearchDirection& r : disciplines::registry.get(discipline_id).research_directions)
    out.put(r.id, r.name.at("en"));
  return std::move(out).take();
}

ui::Options project_options() {
  OptionMap out;
  for (const engine::IndexEntry& e : engine::ProjectState::list_all()) out.put(e.project_id, e.project_id);
  return std::move(out).take();
}

}  // namespace kestrova::desktop
