#include "desktop/console/project_listing.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/text.h"
#include "desktop/console/names.h"
#include "engine/project.h"
#include "engine/project_shelf.h"
#include "platform/env.h"

namespace kestrova::desktop::console {

namespace {

// What the listing was made from: the directory, each project file's name,
// modification time and size, the count of changes told, and which row each
// listed file gave.
struct Made {
  std::filesystem::path dir;
  std::vector<platform::FileStamp> files;
  std::uint64_t told = 0;
  std::chrono::steady_clock::time_point looked;  // when the files were last found as made
  std::shared_ptr<const ProjectListing> listing;
  std::unordered_map<std::string, std::uint32_t> row_of_file;  // file name -> its row in listing
};

std::mutex g_mutex;
Made g_made;
std::atomic<std::uint64_t> g_told{0};

std::uint32_t discipline_of(ProjectListing& l, std::string_view id) {
  for (std::uint32_t i = 0; i < l.disciplines.size(); ++i)
    if (l.disciplines[i].id == id) return i;
  l.disciplines.push_back({std::string(id), discipline_label(i18n::Language::Zh, std::string(id)),
                           discipline_label(i18n::Language::En, std::string(id))});
  return static_cast<std::uint32_t>(l.disciplines.size() - 1);
}

std::uint32_t direction_of(ProjectListing& l, std::string_view discipline_id, std::string_view id) {
  for (std::uint32_t i = 0; i < l.directions.size(); ++i)
    if (l.directions[i].id == id && l.directions[i].discipline_id == discipline_id) return i;
  l.directions.push_back({std::string(discipline_id), std::string(id),
                          direction_name(i18n::Language::Zh, std::string(discipline_id), std::string(id)),
                          direction_name(i18n::Language::En, std::string(discipline_id), std::string(id))});
  return static_cast<std::uint32_t>(l.directions.size() - 1);
}

// A row being put into a listing: from the file it came from, with its time.
struct Found {
  std::int64_t modified_ns;
  std::string file;
  ListedProject row;
  bool fresh;  // read now, not taken from the listing before
};

ListedProject row_of(ProjectListing& l, const engine::OverviewView& p) {
  ListedProject r;
  r.id = p.project_id;
  r.title = p.title;
  r.discipline = discipline_of(l, p.discipline);
  r.direction = direction_of(l, p.discipline, p.direction);
  r.phase = p.phase;
  r.progress = p.progress();
  r.iteration_count = p.iteration_count;
  r.research_mode = p.research_mode;
  r.updated_at = p.updated_at;
  const ProjectListing::Discipline& d = l.disciplines[r.discipline];
  const ProjectListing::Direction& n = l.directions[r.direction];
  r.haystack = text::to_lower(r.title + '\n' + r.id + '\n' + d.id + '\n' + d.label + '\n' + d.label_en + '\n' + n.id +
                              '\n' + n.name + '\n' + n.name_en);
  return r;
}

// Orders the rows newest first (equal times in the directory's order) and
// puts them into made's listing; looks up the archive marks of the rows read
// now, or of every row when recheck, and tells each row whether one of the
// files is named after its id.
void finish(Made& made, const std::vector<platform::FileStamp>& files, std::shared_ptr<ProjectListing> out,
            std::vector<Found> found, bool recheck) {
  // The names, gathered only when a row came from a file not named after it.
  std::unordered_set<std::string_view> names;
  const auto file_named = [&](const std::string& id) {
    if (names.empty()) {
      names.reserve(files.size());
      for (const platform::FileStamp& f : files) names.insert(f.name);
    }
    return names.contains(id + ".json");
  };
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.modified_ns > b.modified_ns; });
  out->projects.reserve(found.size());
  made.row_of_file.clear();
  made.row_of_file.reserve(found.size());
  for (Found& f : found) {
    const bool own = f.file.size() == f.row.id.size() + 5 && f.file.starts_with(f.row.id) && f.file.ends_with(".json");
    f.row.has_file = own || file_named(f.row.id);
    f.row.file = f.row.has_file ? std::string() : f.file;
    if (f.fresh || recheck) f.row.archived = f.row.has_file && engine::is_archived(f.row.id);
    if (!f.row.has_file) out->without_file.push_back(static_cast<std::uint32_t>(out->projects.size()));
    made.row_of_file.emplace(std::move(f.file), static_cast<std::uint32_t>(out->projects.size()));
    out->projects.push_back(std::move(f.row));
  }
  made.listing = std::move(out);
}

// Reads every project file.
void read_all(Made& made, const std::vector<platform::FileStamp>& files) {
  auto out = std::make_shared<ProjectListing>();
  std::vector<Found> found;
  const std::vector<std::size_t> order = engine::scan_overviews(
      [&](const engine::OverviewView& p) {
        found.push_back(Found{0, std::string(p.file), row_of(*out, p), true});
      },
      out->unreadable);
  // scan_overviews gives the order, not the times: the position stands in.
  for (std::size_t k = 0; k < order.size(); ++k)
    found[order[k]].modified_ns = static_cast<std::int64_t>(order.size() - k);
  finish(made, files, std::move(out), std::move(found), true);
}

// Makes the listing again from the one before: a file whose stamp is as it
// was keeps its row (or its failure, or its being passed over); only the
// others are read.
void read_changed(Made& made, const std::vector<platform::FileStamp>& files, bool recheck) {
  const ProjectListing& earlier = *made.listing;
  auto out = std::make_shared<ProjectListing>();
  out->disciplines = earlier.disciplines;
  out->directions = earlier.directions;
  std::unordered_map<std::string_view, const platform::FileStamp*> before;
  before.reserve(made.files.size());
  for (const platform::FileStamp& f : made.files) before.emplace(f.name, &f);
  std::unordered_map<std::string_view, const engine::UnreadableProject*> failed;
  for (const engine::UnreadableProject& u : earlier.unreadable) failed.emplace(u.file, &u);
  std::vector<Found> found;
  found.reserve(files.size());
  for (const platform::FileStamp& f : files) {
    const auto was = before.find(f.name);
    if (was != before.end() && *was->second == f) {
      if (const auto row = made.row_of_file.find(f.name); row != made.row_of_file.end()) {
        found.push_back(Found{f.modified_ns, f.name, earlier.projects[row->second], false});
      } else if (const auto bad = failed.find(f.name); bad != failed.end()) {
        out->unreadable.push_back(*bad->second);
      }
      continue;
    }
    engine::read_overview(
        f.name,
        [&](const engine::OverviewView& p) {
          found.push_back(Found{f.modified_ns, f.name, row_of(*out, p), true});
        },
        out->unreadable);
  }
  finish(made, files, std::move(out), std::move(found), recheck);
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
  if (g_made.listing && g_made.dir == dir) {
    read_changed(g_made, files, g_made.told != told);
  } else {
    g_made = Made{};
    g_made.dir = dir;
    read_all(g_made, files);
  }
  g_made.files = std::move(files);
  g_made.told = told;
  g_made.looked = now;
  return g_made.listing;
}

void project_listing_changed() { g_told.fetch_add(1); }

}  // namespace kestrova::desktop::console
