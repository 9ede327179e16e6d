// The project page's charts: confidence per iteration, hypotheses by status
// (of every iteration), and any measurement against the iteration number,
// chosen in a select that the address keeps ("chart"); each line chart can
// be downloaded as SVG and its data as CSV (charts.h).
#include <cstddef>
#include <string>
#include <vector>

#include "desktop/console/charts.h"
#include "desktop/console/console.h"
#include "desktop/console/labels.h"
#include "desktop/console/project_view.h"
#include "engine/loop_results.h"
#include "i18n/catalogue.h"
#include "ui/address.h"

namespace kestrova::desktop::console {

// Lays out the charts, links and select once, nearly empty, and registers the functions that fill
// them. The bar and confidence charts are redrawn when the iterations are shown anew, the
// measurement chart also when the measurements are or when another one is chosen.
void build_charts(const ViewPtr& view) {
  ui::Page& page = view->page;
  const std::string base = project_href(view->project_id);
  page.heading(i18n::tr("图表"), 2, "text-lg font-semibold mt-4");
  auto& confidence = page.chart(confidence_chart_title(), ui::ChartKind::Line)
                         .axes(i18n::tr(kIterationAxis), i18n::tr(kConfidenceAxis))
                         .named("confidence_chart");
  page.link(i18n::tr("下载置信度图（SVG）"), base + "/charts/confidence.svg").named("confidence_svg");
  page.link(i18n::tr("下载置信度数据（CSV）"), base + "/charts/confidence.csv").named("confidence_csv");
  auto& statuses = page.chart(i18n::tr("各状态的假设数"), ui::ChartKind::Bar)
                       .axes(i18n::tr("假设状态"), i18n::tr("迭代数"))
                       .named("status_chart");

  // The name comes from the address and may match no measurement; draw decides what to show for
  // it.
  view->charted = page.query("chart");
  auto& choice = page.select(i18n::tr("图表中的测量"), {}, std::nullopt, "w-64").named("charted_measurement");
  auto& measured = page.chart(i18n::tr("测量"), ui::ChartKind::Line).named("measurement_chart");
  auto& svg = page.link(i18n::tr("下载测量图（SVG）"), base).named("measurement_svg");
  auto& csv = page.link(i18n::tr("下载测量数据（CSV）"), base).named("measurement_csv");

  view->on_show(kIterations, [&confidence, &statuses](const engine::ProjectOutline& p) {
    confidence.set_points(confidence_points(p, first_charted(p)));
    // Counted by code, then named.
    std::vector<std::pair<std::string, double>> counts;
    // The known statuses start at zero, so each keeps its bar and its place even when no iteration
    // has it.
    for (std::string_view s : engine::HYPOTHESIS_STATUSES) counts.emplace_back(std::string(s), 0);
    for (const engine::IterationOutline& it : p.iterations) {
      // An iteration without a status is counted with the inconclusive ones, so the bars add up to
      // the number of iterations.
      const std::string status = it.status.empty() ? "inconclusive" : it.status;
      bool counted = false;
      for (auto& [code, n] : counts) {
        if (code != status) continue;
        n += 1;
        counted = true;
      }
      // A status outside the known list gets a bar of its own at the end; later iterations with
      // the same code then find it in the loop above.
      if (!counted) counts.emplace_back(status, 1);
    }
    std::vector<ui::ChartPoint> points;
    points.reserve(counts.size());
    for (const auto& [code, n] : counts) points.push_back({code_name(Coded::HypothesisStatus, code), n});
    statuses.set_points(std::move(points));
  });

  // Kept by the view among its refreshers, so it holds no share of it.
  auto draw = [pv = view.get(), base, &choice, &measured, &svg, &csv] {
    const std::vector<std::string> names = pv->measurements.names();
    ui::Options options;
    for (const std::string& n : names) options.emplace_back(n, n);
    bool known = false;
    for (const std::string& n : names) known = known || n == pv->charted;
    // Falls back to the first name when the wanted one is not recorded, and to "" when there are
    // none. The wish in charted is left untouched: if it is "loss" and only "accuracy" exists,
    // accuracy is drawn, and loss takes over at the first redraw after it is recorded.
    const std::string name = known ? pv->charted : names.empty() ? std::string() : names.front();
    if (options != choice.options()) choice.set_options(std::move(options));
    if (name.empty()) {
      choice.set_value(std::nullopt);
    } else if (choice.value() != name) {
      choice.set_value(name);
    }
    svg.set_hidden(name.empty());
    csv.set_hidden(name.empty());
    // Title, axis and points are all reset, so nothing of a measurement drawn earlier stays on the
    // page.
    if (name.empty()) {
      measured.set_title(i18n::tr("测量（还没有记录）"));
      measured.axes(i18n::tr(kIterationAxis), "");
      measured.set_points({});
      return;
    }
    const std::string unit = unit_of(pv->measurements, name);
    measured.set_title(measurement_chart_title(name, unit));
    measured.axes(i18n::tr(kIterationAxis), name);
    measured.set_points(measurement_points(pv->shown, pv->measured, name, first_charted(pv->shown)));
    // The name becomes one part of a path, so characters with a meaning in an address must be
    // encoded.
    const std::string href = base + "/measurements/" + ui::percent_encoded(name);
    svg.set_href(href + "/chart.svg");
    csv.set_href(href + "/data.csv");
  };
  // The points combine the outline with the measurements, so a change of either calls for a
  // redraw.
  view->on_show(kIterations | kMeasurements, [draw](const engine::ProjectOutline&) { draw(); });
  choice.on_change([pv = view.get(), draw](const ui::Event& e) {
    // Changes that arrive while the view refreshes are not the user's choice and must not replace
    // the wanted name.
    if (pv->refreshing || !e.value) return;
    // Stored before drawing, because draw reads the name from the view; the address is brought up
    // to date last.
    pv->charted = *e.value;
    draw();
    if (pv->show_address) pv->show_address();
  });
}

}  // namespace kestrova::desktop::console
