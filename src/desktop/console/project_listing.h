// One listing of the store's projects that every /projects visit shares: read
// once, immutable, made again when the store changed, from the one before: a
// file whose name, modification time and size are as they were keeps its
// row, and only the others are read. A visit holds the listing and the page
// of rows it shows, never a copy of the rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/project_overview.h"
#include "i18n/language.h"

namespace kestrova::desktop::console {

// One project as /projects lists it.
struct ListedProject {
  std::string id;
  std::string title;
  std::uint32_t discipline = 0;  // in ProjectListing::disciplines
  std::uint32_t direction = 0;   // in ProjectListing::directions
  std::int64_t phase = 0;
  double progress = 0;
  std::size_t iteration_count = 0;
  std::string research_mode;
  std::string updated_at;
  bool archived = false;
  // Whether a project file is named after the id: what the row's link opens.
  // A file copied or renamed by hand may hold an id that names no file.
  bool has_file = true;
  std::string file;  // the name of the file the row came from, kept when !has_file
  // What a search looks in, lower-cased: title, id, the discipline's id and
  // its labels in each language, the direction's id and name, one per line.
  std::string haystack;
};

struct ProjectListing {
  struct Discipline {
    std::string id;
    std::string label;     // in Chinese (names.h)
    std::string label_en;  // in English
    const std::string& label_in(i18n::Language language) const {
      return language == i18n::Language::En ? label_en : label;
    }
  };
  struct Direction {
    std::string discipline_id;
    std::string id;
    std::string name;     // in Chinese
    std::string name_en;  // in English
    const std::string& name_in(i18n::Language language) const {
      return language == i18n::Language::En ? name_en : name;
    }
  };
  std::vector<ListedProject> projects;      // newest modification time first, has_file or not
  std::vector<std::uint32_t> without_file;  // the rows of projects that are not has_file, in that order
  std::vector<Discipline> disciplines;
  std::vector<Direction> directions;
  std::vector<engine::UnreadableProject> unreadable;
};

// The listing of the store as it stands: the one made last when no project
// file has come, gone or changed its modification time or size since (and
// nothing was told to project_listing_changed), else a new one. With
// fresh_for, a listing whose files were looked at less than that long ago,
// and told nothing since, is taken without looking again: for the events of
// one visit, which follow each other quickly. Thread-safe; throws what
// engine::scan_overviews throws.
std::shared_ptr<const ProjectListing> project_listing(
    std::chrono::steady_clock::duration fresh_for = std::chrono::steady_clock::duration::zero());

// Tells the listing that something it shows changed (an archive mark, or a
// project file this process changed): the next project_listing() looks at
// the store again, and reads the archive marks again.
void project_listing_changed();

}  // namespace kestrova::desktop::console
