// Charts of the loop: confidence per iteration, and hypotheses by status.
#include <string>
#include <vector>

#include "desktop/console/iterations.h"
#include "desktop/console/project_view.h"
#include "engine/loop_results.h"

namespace kestrova::desktop::console {

void build_charts(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading("图表", 2, "text-lg font-semibold mt-4");
  auto& confidence =
      page.chart("每次迭代的置信度", ui::ChartKind::Line).axes("迭代", "置信度").named("confidence_chart");
  auto& statuses = page.chart("各状态的假设数", ui::ChartKind::Bar).axes("假设状态", "迭代数").named("status_chart");
  view->on_show([&confidence, &statuses](const engine::ProjectState& p) {
    std::vector<ui::ChartPoint> points;
    std::vector<ui::ChartPoint> counts;
    // Every known status starts at 0, so its bar keeps its place even when no iteration has that
    // status.
    for (std::string_view s : engine::HYPOTHESIS_STATUSES) counts.push_back({std::string(s), 0});
    for (const json::Value& it : iterations_of(p)) {
      const json::Value* c = stage_member(it, "induction", "confidence");
      // A missing or non-numeric confidence is drawn as 0, so the line has one point for each
      // iteration.
      points.push_back({index_text(it), c && c->is_number() ? c->as_real() : 0.0});
      const json::Value* s = stage_member(it, "induction", "hypothesis_status");
      // A missing or non-string status counts as "inconclusive".
      const std::string status = s && s->is_string() ? s->as_string() : "inconclusive";
      bool counted = false;
      for (ui::ChartPoint& point : counts) {
        if (point.label != status) continue;
        point.value += 1;
        counted = true;
      }
      // A status outside the known ones gets a bar of its own after them. The next iteration with
      // the same status finds that bar in the loop above and raises it to 2.
      if (!counted) counts.push_back({status, 1});
    }
    confidence.set_points(std::move(points));
    statuses.set_points(std::move(counts));
  });
}

}  // namespace kestrova::desktop::console
