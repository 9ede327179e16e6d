// What the project page's charts show, and the same charts as downloads:
// the confidence of each iteration, and any measurement against the
// iteration number. An iteration without a value is a gap, not a zero.
//
//   /projects/{id}/charts/confidence.svg            the confidence chart ({id}-confidence.svg)
//   /projects/{id}/charts/confidence.csv            its data ({id}-confidence.csv)
//   /projects/{id}/measurements/{name}/chart.svg    a measurement's chart ({id}-{name}.svg)
//   /projects/{id}/measurements/{name}/data.csv     its data ({id}-{name}.csv)
//
// A chart shows the latest kChartedIterations iterations, so that a page
// stays small whatever the project holds; its data holds every iteration.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/measurements.h"
#include "engine/project_outline.h"
#include "i18n/catalogue.h"
#include "ui/app.h"
#include "ui/page.h"

namespace kestrova::desktop::console {

inline constexpr std::size_t kChartedIterations = 1000;

// The confidence of each iteration from place first on ("#3", its
// confidence; a gap where no results are recorded).
std::vector<ui::ChartPoint> confidence_points(const engine::ProjectOutline& project, std::size_t first = 0);

// The measurement name of each iteration from place first on; measured holds
// each iteration's measurements (engine::Measurements::by_iteration).
std::vector<ui::ChartPoint> measurement_points(const engine::ProjectOutline& project,
                                               const std::vector<std::vector<const engine::Measurement*>>& measured,
                                               const std::string& name, std::size_t first = 0);

// The unit of the measurement name (the latest one recorded), "" for none.
std::string unit_of(const engine::Measurements& measurements, const std::string& name);

// The place of the first iteration a chart of the project shows.
std::size_t first_charted(const engine::ProjectOutline& project);

// The chart titles and axes, as the page and the downloads name them, in
// the interface language.
inline constexpr const char* kIterationAxis = i18n::mark("迭代");
inline constexpr const char* kConfidenceAxis = i18n::mark("置信度");
std::string confidence_chart_title();
std::string measurement_chart_title(const std::string& name, const std::string& unit);

// The downloads above. Each throws ui::NotFound for a project that is not
// there, and a measurement's for a name no iteration of the project holds.
ui::Download confidence_svg_download(const ui::RouteParams& params);
ui::Download confidence_csv_download(const ui::RouteParams& params);
ui::Download measurement_svg_download(const ui::RouteParams& params);
ui::Download measurement_csv_download(const ui::RouteParams& params);

// A measured value as people write it: "300", "82.5", "1e+20".
std::string value_text(double value);

// One CSV field: quoted (with quotes doubled) when it holds a comma, a
// quote or a line break.
std::string csv_field(const std::string& text);

}  // namespace kestrova::desktop::console
