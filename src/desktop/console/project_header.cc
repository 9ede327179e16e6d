// The project page's heading and its facts.
#include "desktop/console/labels.h"
#include "desktop/console/names.h"
#include "desktop/console/project_view.h"
#include "i18n/catalogue.h"

namespace kestrova::desktop::console {

// Only lays out empty widgets. Their text comes from the kHead refresher registered here, so it
// appears when project_page calls show() at its end.
void build_header(const ViewPtr& view) {
  ui::Page& page = view->page;
  auto& title = page.heading("", 1, "text-2xl font-bold").named("project_title");
  page.link(i18n::tr("← 全部项目"), "/projects");
  auto& facts = page.table(i18n::tr("项目信息"), {i18n::tr("项"), i18n::tr("内容")}).named("project_facts");
  // Captures the widgets, not view: view keeps this refresher, and a shared pointer in it would
  // keep the view alive for good.
  view->on_show(kHead, [&title, &facts](const engine::ProjectOutline& o) {
    const engine::ProjectState& p = o.head;
    // An untitled project is headed by its id; the title row below still shows the stored, empty
    // title.
    title.set_text(p.title.empty() ? p.project_id : p.title);
    facts.set_rows({{i18n::tr("标题"), p.title},
                    {i18n::tr("项目 ID"), p.project_id},
                    {i18n::tr("学科"), discipline_label(p.discipline)},
                    {i18n::tr("研究方向"), direction_name(p.discipline, p.direction)},
                    {i18n::tr("阶段"), phase_text(p.phase)},
                    {i18n::tr("创建时间"), time_cell(p.created_at)},
                    {i18n::tr("更新时间"), time_cell(p.updated_at)},
                    {i18n::tr("研究模式"), code_name(Coded::ResearchMode, p.research_mode)}});
  });
}

}  // namespace kestrova::desktop::console
