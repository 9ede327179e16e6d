// /projects: every project, newest first, one row each, with a search over
// title, id, discipline and direction.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "desktop/console/console.h"
#include "desktop/console/names.h"
#include "engine/project_overview.h"
#include "engine/workflow.h"

namespace kestrova::desktop::console {

namespace {

// Where a row's discipline and direction stand in the Namer's lists.
struct NameKeys {
  std::uint32_t discipline = 0;
  std::uint32_t direction = 0;
};

// Names of disciplines and directions, looked up once per listing. Projects
// share a few of them, so a short list searched in turn serves best.
class Namer {
 public:
  struct Discipline {
    std::string id;
    std::string label;
  };
  struct Direction {
    std::string discipline_id;
    std::string id;
    std::string name;
  };

  // Returns the position of id, adding it with its label when it is new: "a", "b", "a" give 0, 1,
  // 0. Entries are only ever appended, so a position stays good, while a reference from
  // discipline_at may dangle after the next addition.
  std::uint32_t discipline(std::string_view id) {
    for (std::uint32_t i = 0; i < disciplines_.size(); ++i)
      if (disciplines_[i].id == id) return i;
    disciplines_.push_back(Discipline{std::string(id), discipline_label(std::string(id))});
    return static_cast<std::uint32_t>(disciplines_.size() - 1);
  }
  std::uint32_t direction(std::string_view discipline_id, std::string_view direction_id) {
    // A direction is known by its id together with its discipline, so the same id under two
    // disciplines gets two entries, each with its own name.
    for (std::uint32_t i = 0; i < directions_.size(); ++i)
      if (directions_[i].id == direction_id && directions_[i].discipline_id == discipline_id) return i;
    directions_.push_back(Direction{std::string(discipline_id), std::string(direction_id),
                                    direction_name(std::string(discipline_id), std::string(direction_id))});
    return static_cast<std::uint32_t>(directions_.size() - 1);
  }
  const Discipline& discipline_at(std::uint32_t i) const { return disciplines_[i]; }
  const Direction& direction_at(std::uint32_t i) const { return directions_[i]; }

 private:
  std::vector<Discipline> disciplines_;
  std::vector<Direction> directions_;
};

// What the search looks in. A plain visit keeps only where each row's names
// stand; the rows and their lower-cased texts are taken at the first search.
struct SearchIndex {
  Namer names;
  // In the order of the table: keys[i], rows[i] and haystacks[i] belong to the same project.
  std::vector<NameKeys> keys;
  std::vector<ui::Row> rows;  // every row, as the table showed them first
  std::vector<std::string> haystacks;
};

// The project id a row's link leads to.
std::string id_of(const ui::Row& row) {
  const std::string& href = row[0].href;
  std::string out;
  // Starts behind the prefix: sizeof counts the closing zero, so 11 - 1 = 10 characters are
  // skipped.
  for (std::size_t i = sizeof("/projects/") - 1; i < href.size(); ++i) {
    // Undoes percent escapes, so "a%20b" gives "a b". The two characters after the sign must be
    // hex digits, as stoi throws when it can read no number; a sign with fewer than two characters
    // behind it is kept.
    if (href[i] == '%' && i + 2 < href.size()) {
      out += static_cast<char>(std::stoi(href.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += href[i];
    }
  }
  return out;
}

// The phase's name; the three of the workflow made once.
std::string phase_text(std::int64_t phase) {
  static const std::string kNames[] = {engine::phase_name(0), engine::phase_name(1), engine::phase_name(2)};
  return phase >= 0 && phase <= 2 ? kNames[phase] : engine::phase_name(phase);
}

// The cells stand in the order of the headings that projects_page gives the table, and id_of reads
// the id back from the link in the first cell, so these places must change together. Both keys
// must come from the same Namer.
ui::Row row_of(const engine::OverviewView& p, const Namer& names, NameKeys keys) {
  const double progress = p.progress();
  const std::string_view title = p.title.empty() ? p.project_id : p.title;
  return {ui::Cell(std::string(title), project_href(p.project_id)),
          names.discipline_at(keys.discipline).label,
          names.direction_at(keys.direction).name,
          phase_text(p.phase),
          ui::Cell::with_bar(progress, percent_text(progress)),
          std::to_string(p.iteration_count),
          std::string(p.research_mode),
          time_text(p.updated_at)};
}

std::string count_text(std::size_t shown, std::size_t all) {
  if (shown == all) return "共 " + std::to_string(all) + " 个项目";
  return "找到 " + std::to_string(shown) + " 个项目（共 " + std::to_string(all) + " 个）";
}

}  // namespace

void projects_page(ui::Page& page) {
  page.set_title("项目 — Kestrova");
  page.heading("项目", 1, "text-2xl font-bold");
  auto& search = page.input("搜索（标题、ID、学科或方向）", "", "w-96").named("search");
  auto& search_button = page.button("搜索");
  search.submits(search_button);
  auto& count = page.status().named("project_count");

  std::vector<engine::UnreadableProject> unreadable;
  auto index = std::make_shared<SearchIndex>();
  std::vector<ui::Row> found;
  std::vector<NameKeys> keys;
  // The callback fills found and keys side by side in scan order, and order then lists positions
  // in them. With found A, B, C and order 2, 0, 1 the table shows C, A, B.
  const std::vector<std::size_t> order = engine::scan_overviews(
      [&](const engine::OverviewView& p) {
        // The names are entered before row_of runs, since it only looks them up by position.
        const NameKeys k{index->names.discipline(p.discipline), index->names.direction(p.discipline, p.direction)};
        found.push_back(row_of(p, index->names, k));
        keys.push_back(k);
      },
      unreadable);
  index->keys.reserve(order.size());
  std::vector<ui::Row> rows;
  rows.reserve(order.size());
  for (std::size_t i : order) {
    // Moves the row out of found, which relies on each position standing in order just once.
    rows.push_back(std::move(found[i]));
    index->keys.push_back(keys[i]);
  }
  // Taken now, because rows is moved into the table next.
  const std::size_t total = rows.size();
  auto& table = page.table("项目列表（最新在前）",
                           {"标题", "学科", "研究方向", "阶段", "工作流进度", "迭代数", "研究模式", "更新时间"},
                           std::move(rows), "page-wide")
                    .named("projects");
  count.set_text(total == 0 ? "还没有项目：请在工作台创建一个" : count_text(total, total));
  if (!unreadable.empty()) {
    std::string text = "⚠️ " + std::to_string(unreadable.size()) + " 个项目文件无法读取，未列出：";
    for (const engine::UnreadableProject& u : unreadable) text += "\n" + u.file + "：" + u.message;
    page.label(text).named("unreadable");
  }

  search_button.on_click([index, &search, &table, &count] {
    // The sizes differ until the first search has copied the rows; with no projects both are 0 and
    // there is nothing to build. The copy has to be made before set_rows below, after which the
    // table holds only the matches.
    if (index->rows.size() != index->keys.size()) {
      index->rows = table.rows();
      index->haystacks.reserve(index->rows.size());
      for (std::size_t i = 0; i < index->rows.size(); ++i) {
        const ui::Row& r = index->rows[i];
        const Namer::Discipline& d = index->names.discipline_at(index->keys[i].discipline);
        const Namer::Direction& n = index->names.direction_at(index->keys[i].direction);
        // The newlines keep the fields apart: a title ending in "a" followed by an id starting
        // with "b" is not found by "ab".
        index->haystacks.push_back(
            text::to_lower(r[0].text + '\n' + id_of(r) + '\n' + d.id + '\n' + d.label + '\n' + n.id + '\n' + n.name));
      }
    }
    // Lower-cased like the haystacks, so case does not matter. A blank query matches every row and
    // brings back the full list.
    const std::string query = text::to_lower(text::trim(search.value()));
    std::vector<ui::Row> shown;
    // Goes through the full copy rather than the table's present rows, so a search is not narrowed
    // by the one before it.
    for (std::size_t i = 0; i < index->rows.size(); ++i)
      if (query.empty() || index->haystacks[i].find(query) != std::string::npos) shown.push_back(index->rows[i]);
    const std::size_t n = shown.size();
    table.set_rows(std::move(shown));
    count.set_text(count_text(n, index->rows.size()));
  });
}

}  // namespace kestrova::desktop::console
