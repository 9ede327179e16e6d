// Charts of the loop: confidence per iteration (an iteration without
// recorded results is a gap, not a zero; the latest kChartedIterations
// iterations, so that a page stays small whatever the project holds), and
// hypotheses by status (of every iteration).
#include <cstddef>
#include <string>
#include <vector>

#include "desktop/console/project_view.h"
#include "engine/loop_results.h"

namespace kestrova::desktop::console {

namespace {

constexpr std::size_t kChartedIterations = 1000;

}  // namespace

void build_charts(const ViewPtr& view) {
  ui::Page& page = view->page;
  page.heading("图表", 2, "text-lg font-semibold mt-4");
  auto& confidence =
      page.chart("每次迭代的置信度", ui::ChartKind::Line).axes("迭代", "置信度").named("confidence_chart");
  auto& statuses = page.chart("各状态的假设数", ui::ChartKind::Bar).axes("假设状态", "迭代数").named("status_chart");
  view->on_show(kIterations, [&confidence, &statuses](const engine::ProjectOutline& p) {
    std::vector<ui::ChartPoint> points;
    points.reserve(p.iterations.size());
    std::vector<ui::ChartPoint> counts;
    for (std::string_view s : engine::HYPOTHESIS_STATUSES) counts.push_back({std::string(s), 0});
    const std::size_t first = p.iterations.size() > kChartedIterations ? p.iterations.size() - kChartedIterations : 0;
    for (std::size_t i = 0; i < p.iterations.size(); ++i) {
      const engine::IterationOutline& it = p.iterations[i];
      const bool value = it.has_results && it.confidence.has_value();
      if (i >= first) points.push_back({it.index_text, value ? *it.confidence : 0.0, !value});
      const std::string status = it.status.empty() ? "inconclusive" : it.status;
      bool counted = false;
      for (ui::ChartPoint& point : counts) {
        if (point.label != status) continue;
        point.value += 1;
        counted = true;
      }
      if (!counted) counts.push_back({status, 1});
    }
    confidence.set_points(std::move(points));
    statuses.set_points(std::move(counts));
  });
}

}  // namespace kestrova::desktop::console
