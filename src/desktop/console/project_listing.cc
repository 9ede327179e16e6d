#include "desktop/console/project_listing.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "desktop/console/names.h"
#include "engine/project.h"
#include "engine/project_shelf.h"
#include "platform/env.h"

namespace kestrova::desktop::console {

namespace {

// What the listing was made from: the directory, each project file's name,
// modification time and size, and the count of changes told.
struct Made {
  std::filesystem::path dir;
  std::vector<platform::FileStamp> files;
  std::uint64_t told = 0;
  std::chrono::steady_clock::time_point looked;  // when the files were last found as made
  std::shared_ptr<const ProjectListing> listing;
};

std::mutex g_mutex;
Made g_made;
std::atomic<std::uint64_t> g_told{0};

std::uint32_t discipline_of(ProjectListing& l, std::string_view id) {
  for (std::uint32_t i = 0; i < l.disciplines.size(); ++i)
    if (l.disciplines[i].id == id) return i;
  l.disciplines.push_back({std::string(id), discipline_label(std::string(id))});
  return static_cast<std::uint32_t>(l.disciplines.size() - 1);
}

std::uint32_t direction_of(ProjectListing& l, std::string_view discipline_id, std::string_view id) {
  for (std::uint32_t i = 0; i < l.directions.size(); ++i)
    if (l.directions[i].id == id && l.directions[i].discipline_id == discipline_id) return i;
  l.directions.push_back(
      {std::string(discipline_id), std::string(id), direction_name(std::string(discipline_id), std::string(id))});
  return static_cast<std::uint32_t>(l.directions.size() - 1);
}

// Reads the store. The archive marks are looked up again only for projects
// that earlier did not list, unless recheck: they change only when this
// process says so (project_listing_changed), so a listing made again because
// a project file changed takes them from the one before.
std::shared_ptr<const ProjectListing> read_listing(const ProjectListing* earlier, bool recheck) {
  std::unordered_map<std::string_view, bool> archived;
  if (earlier && !recheck) {
    archived.reserve(earlier->projects.size());
    for (const ListedProject& p : earlier->projects) archived.emplace(p.id, p.archived);
  }
  auto out = std::make_shared<ProjectListing>();
  std::vector<ListedProject> found;
  const std::vector<std::size_t> order = engine::scan_overviews(
      [&](const engine::OverviewView& p) {
        ListedProject r;
        r.id = p.project_id;
        r.title = p.title;
        r.discipline = discipline_of(*out, p.discipline);
        r.direction = direction_of(*out, p.discipline, p.direction);
        r.phase = p.phase;
        r.progress = p.progress();
        r.iteration_count = p.iteration_count;
        r.research_mode = p.research_mode;
        r.updated_at = p.updated_at;
        found.push_back(std::move(r));
      },
      out->unreadable);
  out->projects.reserve(order.size());
  for (std::size_t i : order) {
    ListedProject& r = found[i];
    const auto known = archived.find(r.id);
    r.archived =
        known != archived.end() ? known->second : engine::is_usable_project_id(r.id) && engine::is_archived(r.id);
    const ProjectListing::Discipline& d = out->disciplines[r.discipline];
    const ProjectListing::Direction& n = out->directions[r.direction];
    r.haystack = text::to_lower(r.title + '\n' + r.id + '\n' + d.id + '\n' + d.label + '\n' + n.id + '\n' + n.name);
    out->projects.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::shared_ptr<const ProjectListing> project_listing(std::chrono::steady_clock::duration fresh_for) {
  const std::filesystem::path dir = engine::_projects_dir();
  const auto now = std::chrono::steady_clock::now();
  if (fresh_for > std::chrono::steady_clock::duration::zero()) {
    std::lock_guard lock(g_mutex);
    if (g_made.listing && g_made.told == g_told.load() && g_made.dir == dir && now - g_made.looked < fresh_for)
      return g_made.listing;
  }
  std::vector<platform::FileStamp> files = platform::env().stat_files(dir, ".json");
  const std::uint64_t told = g_told.load();
  std::lock_guard lock(g_mutex);
  if (g_made.listing && g_made.told == told && g_made.dir == dir && g_made.files == files) {
    g_made.looked = now;
    return g_made.listing;
  }
  const bool recheck = !g_made.listing || g_made.told != told || g_made.dir != dir;
  std::shared_ptr<const ProjectListing> listing = read_listing(g_made.listing.get(), recheck);
  g_made = Made{dir, std::move(files), told, now, listing};
  return listing;
}

void project_listing_changed() { g_told.fetch_add(1); }

}  // namespace kestrova::desktop::console
