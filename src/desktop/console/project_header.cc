// The project page's heading and its facts.
#include "desktop/console/names.h"
#include "desktop/console/project_view.h"
#include "engine/workflow.h"

namespace kestrova::desktop::console {

void build_header(const ViewPtr& view) {
  ui::Page& page = view->page;
  auto& title = page.heading("", 1, "text-2xl font-bold").named("project_title");
  page.link("← 全部项目", "/projects");
  auto& facts = page.table("项目信息", {"项", "内容"}).named("project_facts");
  view->on_show(kHead, [&title, &facts](const engine::ProjectOutline& o) {
    const engine::ProjectState& p = o.head;
    title.set_text(p.title.empty() ? p.project_id : p.title);
    facts.set_rows({{"标题", p.title},
                    {"项目 ID", p.project_id},
                    {"学科", discipline_label(p.discipline)},
                    {"研究方向", direction_name(p.discipline, p.direction)},
                    {"阶段", engine::phase_name(p.phase)},
                    {"创建时间", time_text(p.created_at)},
                    {"更新时间", time_text(p.updated_at)},
                    {"研究模式", p.research_mode}});
  });
}

}  // namespace kestrova::desktop::console
