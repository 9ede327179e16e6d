#include "desktop/app/workbench.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "disciplines/registry.h"
#include "engine/project.h"
#include "i18n/language.h"

namespace kestrova::desktop {

namespace {

// Builds options the way a map fills: a value seen before keeps its first
// place and takes the later text. Copied project files can share an id.
// Room for every option is made up front, so the keys can view the values
// that the options hold.
class OptionMap {
 public:
  explicit OptionMap(std::size_t expected) {
    options_.reserve(expected);
    place_.reserve(expected);
  }

  void put(const std::string& value, const std::string& text) {
    if (auto it = place_.find(value); it != place_.end()) {
      options_[it->second].second = text;
      return;
    }
    if (options_.size() == options_.capacity()) rebuild_places(2 * options_.size() + 1);
    options_.emplace_back(value, text);
    place_.emplace(options_.back().first, options_.size() - 1);
  }

  ui::Options take() && { return std::move(options_); }

 private:
  // Grows the options; their values move, so the keys are made anew.
  void rebuild_places(std::size_t capacity) {
    options_.reserve(capacity);
    place_.clear();
    for (std::size_t i = 0; i < options_.size(); ++i) place_.emplace(options_[i].first, i);
  }

  ui::Options options_;
  std::unordered_map<std::string_view, std::size_t> place_;
};

}  // namespace

ui::Options discipline_options() {
  const auto& all = disciplines::registry.list_all();
  OptionMap out(all.size());
  // The page's own label in Chinese, both names; in English the English name alone.
  const bool english = i18n::language() == i18n::Language::En;
  for (const disciplines::DisciplineConfig& d : all)
    out.put(d.id, english ? d.emoji + " " + d.name_in("en") : d.label());
  return std::move(out).take();
}

ui::Options direction_options(const std::string& discipline_id) {
  const auto& directions = disciplines::registry.get(discipline_id).research_directions;
  OptionMap out(directions.size());
  for (const disciplines::ResearchDirection& r : directions) out.put(r.id, r.name.at("en"));
  return std::move(out).take();
}

ui::Options project_options() {
  const std::vector<engine::IndexEntry> entries = engine::ProjectState::list_all();
  OptionMap out(entries.size());
  for (const engine::IndexEntry& e : entries) out.put(e.project_id, e.project_id);
  return std::move(out).take();
}

}  // namespace kestrova::desktop
