// Headings, status labels, links, tables, progress bars and charts: what a
// builder and a handler may do with them, and what reaches the page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ui/testing.h"

namespace ui = kestrova::ui;
using Kind = ui::Widget::Kind;

namespace {

// Exercises the rich widgets at two levels. The plain tests call builder methods and setters on a
// bare ui::Page and check what throws and what the widgets hold afterwards. The fixture test
// registers a route on an App, opens it through a testing Driver, sends an event and reads the
// widgets back. In both, the state lives in the widgets, reached through the references the
// builders return. The check that widgets() is empty has to come before the valid table, chart and
// link are added.
TEST(RichWidgetsTest, BadContentIsRefusedAndLeavesThePageAsItWas) {
  ui::Page page;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(page.heading("h", 4), ui::Error);
  EXPECT_THROW(page.heading("h", 0), ui::Error);
  EXPECT_THROW(page.link("", "/"), ui::Error);
  for (const char* href : {"http://evil.example/", "//evil.example", "javascript:alert(1)", "relative", "/a\nb"}) {
    EXPECT_THROW(page.link("x", href), ui::Error) << href;
  }
  EXPECT_THROW(page.table("T", {}), ui::Error);
  EXPECT_THROW(page.table("T", {"a", "b"}, {{"1"}}), ui::Error);
  EXPECT_THROW(page.table("T", {"a"}, {{ui::Cell("x", "https://evil.example/")}}), ui::Error);
  EXPECT_THROW(page.progress("P", 1, 0), ui::Error);
  EXPECT_THROW(page.progress("P", nan, 10), ui::Error);
  EXPECT_THROW(page.chart("C", ui::ChartKind::Line, {{"a", inf}}), ui::Error);
  EXPECT_TRUE(page.widgets().empty());

  // Setters keep the same promise. The refused call carries a good first row and a short second
  // one, so rows() must still hold one row, not two.
  auto& table = page.table("T", {"a", "b"}, {{"1", "2"}});
  EXPECT_THROW(table.set_rows({{"1", "2"}, {"3"}}), ui::Error);
  EXPECT_EQ(table.rows(), (std::vector<ui::Row>{{"1", "2"}}));
  auto& chart = page.chart("C", ui::ChartKind::Bar, {{"a", 1}});
  EXPECT_THROW(chart.set_points({{"a", nan}}), ui::Error);
  EXPECT_EQ(chart.points().size(), 1u);
  auto& link = page.link("x", "/a");
  EXPECT_THROW(link.set_href("http://evil.example/"), ui::Error);
  EXPECT_EQ(link.href(), "/a");
}

// Values out of range are clamped, not refused: 12 of 10 is kept as 10, and -3 as 0. set(4, 8)
// replaces value and maximum together.
TEST(RichWidgetsTest, ProgressIsHeldBetweenZeroAndItsMaximum) {
  ui::Page page;
  auto& p = page.progress("P", 12, 10);
  EXPECT_EQ(p.value(), 10);
  p.set_value(-3);
  EXPECT_EQ(p.value(), 0);
  p.set(4, 8);
  EXPECT_EQ(p.value(), 4);
  EXPECT_EQ(p.max(), 8);
}

// foreign is a real button, but it belongs to the other page, and that alone makes submits throw.
TEST(RichWidgetsTest, InputSubmitsOnlyAButtonOfItsOwnPage) {
  ui::Page page;
  ui::Page other;
  auto& foreign = other.button("Elsewhere");
  auto& in = page.input("Q");
  EXPECT_THROW(in.submits(foreign), ui::Error);
  auto& go = page.button("Go");
  EXPECT_EQ(in.submits(go).submit_target(), go.id());
}

class RichDriverTest : public ::testing::Test {
 protected:
  RichDriverTest() {
    app_.route("/", [](ui::Page& page) {
      page.heading("Title", 1);
      page.heading("Section", 2);
      auto& status = page.status().named("status");
      auto& question = page.input("Question").named("question");
      auto& runs = page.table("Runs", {"#", "Project"}, {{"1", ui::Cell("p1", "/projects/p1")}});
      auto& progress = page.progress("Iterations", 1, 10);
      auto& chart = page.chart("Scores", ui::ChartKind::Line, {{"1", 0.5}}).axes("迭代", "分数");
      auto& link = page.link("Project p1", "/projects/p1");
      // The locals are references to widgets, so the handler captures the widgets themselves and
      // can still use them after the builder has returned.
      auto& run = page.button("Run", [&] {
        status.set_text("ran: " + question.value());
        runs.set_rows({{"1", ui::Cell("p1", "/projects/p1")}, {"2", ui::Cell("p2 <b>", "/projects/p2")}});
        progress.set_value(2);
        chart.set_points({{"1", 0.5}, {"2", 0.75}});
        link.set_href("/projects/p2");
      });
      // Makes Enter in the question run the button's handler, which the test below relies on.
      question.submits(run);
    });
  }
  ui::App app_;
};

TEST_F(RichDriverTest, HandlersUpdateTablesProgressChartsAndLinks) {
  ui::testing::Driver driver(app_);
  auto visit = driver.open("/");
  EXPECT_EQ(visit.widget(Kind::Label, "Title").level, 1);
  EXPECT_EQ(visit.widget(Kind::Label, "Section").level, 2);
  EXPECT_TRUE(visit.widget(Kind::Label, "status").live);
  EXPECT_EQ(visit.widget(Kind::Progress, "Iterations").progress, 1);

  // The text has to be typed before Enter, because the handler builds the status from
  // question.value().
  visit.input("question").type("why?");
  visit.press_enter("question");
  EXPECT_EQ(visit.label("status").text(), "ran: why?");
  const auto& runs = visit.widget(Kind::Table, "Runs");
  EXPECT_EQ(runs.header, (std::vector<std::string>{"#", "Project"}));
  EXPECT_EQ(runs.rows,
            (std::vector<ui::Row>{{"1", ui::Cell("p1", "/projects/p1")}, {"2", ui::Cell("p2 <b>", "/projects/p2")}}));
  EXPECT_EQ(visit.widget(Kind::Progress, "Iterations").progress, 2);
  // set_value(2) moves the value alone; the maximum stays at the 10 given when the bar was built.
  EXPECT_EQ(visit.widget(Kind::Progress, "Iterations").max, 10);
  EXPECT_EQ(visit.widget(Kind::Chart, "Scores").points, (std::vector<ui::ChartPoint>{{"1", 0.5}, {"2", 0.75}}));
  EXPECT_EQ(visit.widget(Kind::Link, "Project p1").href, "/projects/p2");
  EXPECT_THROW(visit.press_enter("nothing"), ui::Error);
}

}  // namespace
