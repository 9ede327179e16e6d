// Measured results: recorded on the iteration page, shown as columns of the
// iteration table and charted against the iteration number, the view kept
// in the address.
#include "engine/measurements.h"
#include "console_fixture.h"

namespace kestrova::desktop::console {
namespace {

using ui::Widget;

class MeasurementsTest : public ConsoleTest {
 protected:
  // A project in loop mode with three iterations.
  engine::ProjectState looping() {
    engine::ProjectState p = make_project();
    _LOOP.start_loop(p, _LOOP.create_config(10));
    // Prompts run from H1 to H3. Three iterations let the tests below have one with two
    // measurements, one with a single measurement and one with none.
    for (int i = 0; i < 3; ++i) _LOOP.run_iteration(p, "H" + std::to_string(i + 1));
    return p;
  }
  // Fills all three boxes on each call, so a unit left from an earlier measurement is overwritten
  // with nothing when none is given. It does not check the outcome; callers read
  // measurement_status.
  static void record(ui::testing::Visit& page, const std::string& name, const std::string& value,
                     const std::string& unit = {}) {
    page.input("measurement_name").type(name);
    page.input("measurement_value").type(value);
    page.input("measurement_unit").type(unit);
    page.button("record_measurement").click();
  }
};

TEST_F(MeasurementsTest, RecordedOnTheIterationPageBesideTheProjectFile) {
  const engine::ProjectState p = looping();
  // Taken before any measurement and compared after both accepted and refused ones: measurements
  // must leave the project's own file untouched.
  const std::string before = file_text(p.project_id);
  auto page = open("/projects/" + p.project_id + "/iterations/2");
  record(page, "产率", "82.5", "%");
  EXPECT_EQ(page.label("measurement_status").text(), "✅ 已记录迭代 #2 的 产率 = 82.5 %");
  // Recording the same name again on an iteration replaces the value: the table and the stored
  // entries below hold 83 and no longer 82.5.
  record(page, "产率", "83", "%");
  page.press_enter("measurement_name");  // the value box was emptied: refused
  EXPECT_EQ(page.label("measurement_status").text(), "❌ 数值须是一个有限的数，而不是“”");
  record(page, "温度", "300", "K");
  EXPECT_EQ(page.widget(Widget::Kind::Table, "iteration_measurements").rows,
            (std::vector<ui::Row>{{"产率", "83", "%"}, {"温度", "300", "K"}}));

  const struct {
    const char* name;
    const char* value;
    const char* says;
  } refused[] = {
      {"产率", "abc", "❌ 数值须是一个有限的数，而不是“abc”"},
      {"产率", "1e999", "❌ 数值须是一个有限的数，而不是“1e999”"},
      // The engine's refusals, in the page's language.
      {"a/b", "1", "❌ 测量名称 \"a/b\" 含有“/”、“,”或控制字符"},
      {"", "1", "❌ 测量需要一个名称"},
  };
  for (const auto& r : refused) {
    record(page, r.name, r.value);
    EXPECT_EQ(page.label("measurement_status").text(), r.says) << r.name << " " << r.value;
  }
  EXPECT_EQ(file_text(p.project_id), before);
  const engine::Measurements stored = engine::load_measurements(p.project_id);
  // Three recordings were accepted, but two were for the same name, so two entries remain.
  ASSERT_EQ(stored.entries.size(), 2u);
  EXPECT_EQ(stored.entries[0].iteration, 2);
  EXPECT_EQ(stored.entries[0].value, 83);

  page.input("measurement_name").type("温度");
  page.button("remove_measurement").click();
  EXPECT_EQ(page.label("measurement_status").text(), "✅ 已删除测量 温度");
  // Pressed again with the name still in the box: there is nothing left to delete, which gives a
  // plain notice without the error mark.
  page.button("remove_measurement").click();
  EXPECT_EQ(page.label("measurement_status").text(), "迭代 #2 没有名为“温度”的测量");
  EXPECT_EQ(page.widget(Widget::Kind::Table, "iteration_measurements").rows.size(), 1u);

  // Another visit of the iteration shows what was recorded.
  auto again = open("/projects/" + p.project_id + "/iterations/2");
  EXPECT_EQ(again.widget(Widget::Kind::Table, "iteration_measurements").rows,
            (std::vector<ui::Row>{{"产率", "83", "%"}}));
}

TEST_F(MeasurementsTest, TheTableShowsTheColumnsTheAddressNames) {
  const engine::ProjectState p = looping();
  // #2 gets both measurements, #3 only the first and #1 none, so the cases below meet full,
  // partial and empty rows.
  auto second = open("/projects/" + p.project_id + "/iterations/2");
  record(second, "产率", "82.5", "%");
  record(second, "温度", "300", "K");
  auto third = open("/projects/" + p.project_id + "/iterations/3");
  record(third, "产率", "90", "%");

  const std::string base = "/projects/" + p.project_id;
  // The last case names one measurement twice and one that does not exist: the repeat gives a
  // single column, and the unknown name gives a column of empty cells.
  const struct {
    std::string query;
    std::vector<std::string> extra;  // the columns after the table's own
    std::vector<std::string> row2;   // their cells in the row of #2
  } cases[] = {
      {"", {}, {}},
      {"?measures=%E4%BA%A7%E7%8E%87", {"产率"}, {"82.5 %"}},
      {"?measures=*", {"产率", "温度"}, {"82.5 %", "300 K"}},
      {"?measures=%E6%B8%A9%E5%BA%A6,%20nothing,%E6%B8%A9%E5%BA%A6", {"温度", "nothing"}, {"300 K", ""}},
  };
  for (const auto& c : cases) {
    auto page = open(base + c.query);
    const auto& table = page.widget(Widget::Kind::Table, "iterations");
    // The table has eight columns of its own and the measurements follow from index 8. This has to
    // be an ASSERT because the next line steps eight places into the header.
    ASSERT_EQ(table.header.size(), 8 + c.extra.size()) << c.query;
    EXPECT_EQ(std::vector<std::string>(table.header.begin() + 8, table.header.end()), c.extra) << c.query;
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[1][0].text, "#2");
    for (std::size_t k = 0; k < c.extra.size(); ++k) {
      EXPECT_EQ(table.rows[1][8 + k].text, c.row2[k]) << c.query << " " << c.extra[k];
      EXPECT_EQ(table.rows[2][8 + k].text, "") << "#1 has no measurement";
    }
    // The list of recorded names stays the same whichever columns the address asks for.
    EXPECT_EQ(page.label("measurement_names").text(), "已记录的测量：产率、温度");
  }

  // A shown measurement sorts the rows, those without it last either way.
  const struct {
    std::string query;
    std::vector<std::string> order;
  } sorts[] = {
      {"?measures=*&sort=m:%E4%BA%A7%E7%8E%87-asc", {"#2", "#3", "#1"}},
      {"?measures=*&sort=m:%E4%BA%A7%E7%8E%87-desc", {"#3", "#2", "#1"}},
      {"?sort=m:%E4%BA%A7%E7%8E%87-asc", {"#3", "#2", "#1"}},  // not shown: the default order
  };
  for (const auto& c : sorts) {
    auto page = open(base + c.query);
    std::vector<std::string> order;
    for (const ui::Row& r : page.widget(Widget::Kind::Table, "iterations").rows) order.push_back(r[0].text);
    EXPECT_EQ(order, c.order) << c.query;
  }
  {
    auto page = open(base + "?measures=*");
    page.select("iteration_sort").choose("m:温度-desc");
    // The page writes the address in its own form, with the sort before the columns and the colon
    // and asterisk percent-encoded, although it was opened with a bare asterisk.
    EXPECT_EQ(page.address(), base + "?sort=m%3A%E6%B8%A9%E5%BA%A6-desc&measures=%2A");
    EXPECT_EQ(page.widget(Widget::Kind::Table, "iterations").rows[0][0].text, "#2");
  }

  // Chosen on the page, the columns go into the address.
  auto page = open(base);
  page.input("measure_columns").type("*");
  page.button("show_measure_columns").click();
  EXPECT_EQ(page.address(), base + "?measures=%2A");
  // The table's eight columns plus the two recorded measurements make 10.
  EXPECT_EQ(page.widget(Widget::Kind::Table, "iterations").header.size(), 10u);
}

TEST_F(MeasurementsTest, AnyMeasurementIsChartedWithGaps) {
  const engine::ProjectState p = looping();
  const std::string base = "/projects/" + p.project_id;
  {
    // With nothing recorded the chart has no points at all, rather than three gaps, and the link
    // to its image is hidden.
    auto page = open(base);
    EXPECT_TRUE(page.widget(Widget::Kind::Link, "measurement_svg").hidden);
    EXPECT_TRUE(page.widget(Widget::Kind::Chart, "measurement_chart").points.empty());
  }
  auto second = open(base + "/iterations/2");
  record(second, "产率", "82.5", "%");
  record(second, "温度", "300", "K");
  auto third = open(base + "/iterations/3");
  record(third, "产率", "90", "%");

  auto page = open(base);
  EXPECT_EQ(page.select("charted_measurement").value(), "产率");
  const auto& chart = page.widget(Widget::Kind::Chart, "measurement_chart");
  EXPECT_EQ(chart.text, "每次迭代的 产率（%）");
  // The flag marks #1 as a gap, so its 0 is not a measured value.
  EXPECT_EQ(chart.points, (std::vector<ui::ChartPoint>{{"#1", 0, true}, {"#2", 82.5, false}, {"#3", 90, false}}));
  const auto& svg = page.widget(Widget::Kind::Link, "measurement_svg");
  EXPECT_FALSE(svg.hidden);
  EXPECT_EQ(svg.href, base + "/measurements/%E4%BA%A7%E7%8E%87/chart.svg");

  page.select("charted_measurement").choose("温度");
  EXPECT_EQ(page.address(), base + "?chart=%E6%B8%A9%E5%BA%A6");
  EXPECT_EQ(page.widget(Widget::Kind::Chart, "measurement_chart").points,
            (std::vector<ui::ChartPoint>{{"#1", 0, true}, {"#2", 300, false}, {"#3", 0, true}}));
  // The table's view and the chart's share the address.
  page.select("iteration_sort").choose("index-asc");
  EXPECT_EQ(page.address(), base + "?sort=index-asc&chart=%E6%B8%A9%E5%BA%A6");
  // Opening the address alone must restore the choice. The page's default was the other
  // measurement, so this value can only have come from the address.
  auto reopened = open(page.address());
  EXPECT_EQ(reopened.select("charted_measurement").value(), "温度");
}

// A measurements file that does not read is named on both pages, which
// still show everything else, and is never written over.
TEST_F(MeasurementsTest, AFileThatDoesNotReadIsNamedAndKept) {
  const engine::ProjectState p = looping();
  const auto file = home_.projects_dir() / p.project_id / "measurements.json";
  // JSON cut off in the middle, so it cannot be parsed. The same text is expected at the end,
  // after an attempt to record.
  testing::write_text(file, "{\"measurements\": [");
  auto page = open("/projects/" + p.project_id + "?measures=*");
  EXPECT_EQ(page.label("measurement_names").text().rfind("⚠️ 测量无法读取：", 0), 0u);
  EXPECT_EQ(page.widget(Widget::Kind::Table, "iterations").rows.size(), 3u);
  auto iteration = open("/projects/" + p.project_id + "/iterations/1");
  EXPECT_EQ(iteration.label("measurement_status").text().rfind("⚠️ 测量无法读取：", 0), 0u);
  record(iteration, "产率", "1");
  EXPECT_EQ(iteration.label("measurement_status").text().rfind("❌ ", 0), 0u);
  EXPECT_EQ(testing::read_text(file), "{\"measurements\": [");
}

}  // namespace
}  // namespace kestrova::desktop::console
