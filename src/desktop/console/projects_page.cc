// /projects: every project, newest first, one row each, with a search over
// title, id, discipline and direction.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "desktop/console/console.h"
#include "desktop/console/names.h"
#include "engine/project_overview.h"
#include "engine/workflow.h"

namespace kestrova::desktop::console {

namespace {

struct Listed {
  ui::Row row;
  std::string haystack;  // lower-cased texts the search looks in, one per line
};

// Names of disciplines and directions, looked up once per listing.
class Namer {
 public:
  const std::string& discipline(const std::string& id) {
    auto [it, fresh] = disciplines_.try_emplace(id);
    if (fresh) it->second = discipline_label(id);
    return it->second;
  }
  const std::string& direction(const std::string& discipline_id, const std::string& direction_id) {
    auto [it, fresh] = directions_.try_emplace(discipline_id + '\n' + direction_id);
    if (fresh) it->second = direction_name(discipline_id, direction_id);
    return it->second;
  }

 private:
  std::map<std::string, std::string> disciplines_;
  std::map<std::string, std::string> directions_;
};

Listed listed(const engine::ProjectOverview& p, Namer& names) {
  const std::string& discipline = names.discipline(p.discipline);
  const std::string& direction = names.direction(p.discipline, p.direction);
  Listed out;
  out.row = {ui::Cell(p.title.empty() ? p.project_id : p.title, project_href(p.project_id)),
             discipline,
             direction,
             engine::phase_name(p.phase),
             ui::Cell::with_bar(p.progress(), percent_text(p.progress())),
             std::to_string(p.iteration_count),
             p.research_mode,
             time_text(p.updated_at)};
  out.haystack = text::to_lower(p.title + '\n' + p.project_id + '\n' + p.discipline + '\n' + discipline + '\n' +
                                p.direction + '\n' + direction);
  return out;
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

  engine::ProjectOverviews overviews = engine::list_overviews();
  auto all = std::make_shared<std::vector<Listed>>();
  all->reserve(overviews.projects.size());
  Namer names;
  for (const engine::ProjectOverview& p : overviews.projects) all->push_back(listed(p, names));

  std::vector<ui::Row> rows;
  rows.reserve(all->size());
  for (const Listed& l : *all) rows.push_back(l.row);
  auto& table = page.table("项目列表（最新在前）",
                           {"标题", "学科", "研究方向", "阶段", "工作流进度", "迭代数", "研究模式", "更新时间"},
                           std::move(rows))
                    .named("projects");
  count.set_text(all->empty() ? "还没有项目：请在工作台创建一个" : count_text(all->size(), all->size()));
  if (!overviews.unreadable.empty()) {
    std::string text = "⚠️ " + std::to_string(overviews.unreadable.size()) + " 个项目文件无法读取，未列出：";
    for (const engine::UnreadableProject& u : overviews.unreadable) text += "\n" + u.file + "：" + u.message;
    page.label(text).named("unreadable");
  }

  search_button.on_click([all, &search, &table, &count] {
    const std::string query = text::to_lower(text::trim(search.value()));
    std::vector<ui::Row> shown;
    for (const Listed& l : *all)
      if (query.empty() || l.haystack.find(query) != std::string::npos) shown.push_back(l.row);
    const std::size_t n = shown.size();
    table.set_rows(std::move(shown));
    count.set_text(count_text(n, all->size()));
  });
}

}  // namespace kestrova::desktop::console
