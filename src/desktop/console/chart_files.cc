// The points of the project page's charts, and the charts and their data as
// downloads (charts.h).
#include <algorithm>

#include "common/json_write.h"
#include "desktop/console/charts.h"
#include "desktop/console/console.h"
#include "desktop/console/project_view.h"
#include "i18n/catalogue.h"

namespace kestrova::desktop::console {

namespace {

// The project's outline; ui::NotFound when there is no project file.
engine::ProjectOutline outline_for(const std::string& id) {
  return read_project_or_404(id, [&] { return engine::load_outline(id); });
}

// A chart's data: a header line, then one line per iteration.
std::string csv_of(const std::string& header, const std::vector<ui::ChartPoint>& points,
                   const std::vector<std::string>& extra = {}) {
  std::string out = header + "\r\n";
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The first column is the point's place counted from 1, not its label, so the numbers are
    // right only for points that start at the first iteration. A gap leaves the field empty: the
    // third line is "3," without a value and "3,82.5" with one.
    out += std::to_string(i + 1) + ',' + (points[i].gap ? "" : value_text(points[i].value));
    // Extra fields are matched to points by place. With no extras the lines keep two columns, as
    // the confidence data does.
    if (i < extra.size()) out += ',' + csv_field(extra[i]);
    out += "\r\n";
  }
  return out;
}

// The measurement's project, its name and its values, or ui::NotFound.
struct MeasuredProject {
  engine::ProjectOutline project;
  engine::Measurements measurements;
  // Bare pointers that by_iteration hands out from measurements, so they own nothing and must not
  // be used without the measurements kept beside them.
  std::vector<std::vector<const engine::Measurement*>> measured;
  std::string name;
};

MeasuredProject measured_project(const ui::RouteParams& params) {
  // The outline is read first, so a missing project ends here, before its measurements are looked
  // for.
  MeasuredProject out{outline_for(params.at("id")), {}, {}, params.at("name")};
  out.measurements = engine::load_measurements(params.at("id"));
  // Called on the member once it is filled, not on a temporary, because the pointers it returns
  // are kept in the same object.
  out.measured = out.measurements.by_iteration(out.project.iterations);
  const auto names = out.measurements.names();
  // A name that was never recorded is answered as not found, rather than with a chart or a table
  // made of gaps.
  if (std::find(names.begin(), names.end(), out.name) == names.end())
    throw ui::NotFound(i18n::fill(i18n::tr("项目 {0} 没有测量“{1}”"), {params.at("id"), out.name}));
  return out;
}

}  // namespace

std::string value_text(double value) {
  std::string text = json::real_text(value);
  // Whole numbers lose their decimal part: "300.0" becomes "300". "82.5" and "1e+20" do not end in
  // ".0" and stay as they are.
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string csv_field(const std::string& text) {
  // Text without a special character is returned unquoted, and so is empty text. Otherwise a"b
  // comes out as "a""b", each inner quote preceded by a second one.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::size_t first_charted(const engine::ProjectOutline& project) {
  // The sizes are unsigned, so the comparison must come before the subtraction, which would wrap
  // for a short project. 1200 iterations give 200, and 1000 or fewer give 0.
  return project.iterations.size() > kChartedIterations ? project.iterations.size() - kChartedIterations : 0;
}

std::vector<ui::ChartPoint> confidence_points(const engine::ProjectOutline& project, std::size_t first) {
  std::vector<ui::ChartPoint> points;
  // The min keeps the subtraction from wrapping when first lies past the end; the loop then adds
  // nothing and the result is empty.
  points.reserve(project.iterations.size() - std::min(first, project.iterations.size()));
  for (std::size_t i = first; i < project.iterations.size(); ++i) {
    const engine::IterationOutline& it = project.iterations[i];
    // A confidence counts only together with recorded results. The 0.0 stored otherwise is a
    // filler, and the gap flag is what tells it from a real zero.
    const bool value = it.has_results && it.confidence.has_value();
    points.push_back({it.index_text, value ? *it.confidence : 0.0, !value});
  }
  return points;
}

std::vector<ui::ChartPoint> measurement_points(const engine::ProjectOutline& project,
                                               const std::vector<std::vector<const engine::Measurement*>>& measured,
                                               const std::string& name, std::size_t first) {
  std::vector<ui::ChartPoint> points;
  for (std::size_t i = first; i < project.iterations.size(); ++i) {
    // Each point starts as a gap and becomes a value only when a matching measurement is found.
    ui::ChartPoint point{project.iterations[i].index_text, 0.0, true};
    // The list may be shorter than the iterations, and those beyond it stay gaps. If an iteration
    // holds the name twice, the later entry replaces the earlier one.
    if (i < measured.size())
      for (const engine::Measurement* m : measured[i])
        if (m->name == name) point = {point.label, m->value, false};
    points.push_back(std::move(point));
  }
  return points;
}

std::string unit_of(const engine::Measurements& measurements, const std::string& name) {
  std::string unit;
  // Runs through all entries without stopping, so the last match wins, even when its unit is empty
  // and an earlier one was not.
  for (const engine::Measurement& m : measurements.entries)
    if (m.name == name) unit = m.unit;
  return unit;
}

std::string confidence_chart_title() { return i18n::tr("每次迭代的置信度"); }

std::string measurement_chart_title(const std::string& name, const std::string& unit) {
  return unit.empty() ? i18n::fill(i18n::tr("每次迭代的 {0}"), {name})
                      : i18n::fill(i18n::tr("每次迭代的 {0}（{1}）"), {name, unit});
}

namespace {

// A chart as an SVG file, described in the interface language.
ui::Download svg_download(const ui::ChartData& chart, std::string file) {
  return {ui::chart_svg_document(chart, std::string(i18n::tag(i18n::language()))), "image/svg+xml; charset=utf-8",
          std::move(file)};
}

}  // namespace

ui::Download confidence_svg_download(const ui::RouteParams& params) {
  const engine::ProjectOutline p = outline_for(params.at("id"));
  const ui::ChartData chart{confidence_chart_title(), ui::ChartKind::Line, confidence_points(p, first_charted(p)),
                            i18n::tr(kIterationAxis), i18n::tr(kConfidenceAxis)};
  return svg_download(chart, params.at("id") + "-confidence.svg");
}

ui::Download confidence_csv_download(const ui::RouteParams& params) {
  const engine::ProjectOutline p = outline_for(params.at("id"));
  // No first place is given, so every iteration is written; csv_of relies on that for its
  // numbering.
  return {csv_of("iteration,confidence", confidence_points(p)), "text/csv; charset=utf-8",
          params.at("id") + "-confidence.csv"};
}

ui::Download measurement_svg_download(const ui::RouteParams& params) {
  const MeasuredProject m = measured_project(params);
  const std::string unit = unit_of(m.measurements, m.name);
  const ui::ChartData chart{measurement_chart_title(m.name, unit), ui::ChartKind::Line,
                            measurement_points(m.project, m.measured, m.name, first_charted(m.project)),
                            i18n::tr(kIterationAxis), m.name};
  return svg_download(chart, params.at("id") + "-" + m.name + ".svg");
}

ui::Download measurement_csv_download(const ui::RouteParams& params) {
  const MeasuredProject m = measured_project(params);
  std::vector<std::string> units;
  for (std::size_t i = 0; i < m.project.iterations.size(); ++i) {
    std::string unit;
    // The last match wins, as in measurement_points, so the value and the unit on a line come from
    // the same entry. An iteration without the measurement gives an empty unit and the line "4,,".
    // The index needs one list in measured for each iteration.
    for (const engine::Measurement* e : m.measured[i])
      if (e->name == m.name) unit = e->unit;
    units.push_back(std::move(unit));
  }
  // csv_of writes its header as given, so the name is quoted here: a comma in it would otherwise
  // add a column.
  return {csv_of("iteration," + csv_field(m.name) + ",unit", measurement_points(m.project, m.measured, m.name), units),
          "text/csv; charset=utf-8", params.at("id") + "-" + m.name + ".csv"};
}

}  // namespace kestrova::desktop::console
