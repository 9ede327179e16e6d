// The models page over the prepared set of projects whose outcomes are
// known: the table, the charts, a chosen set kept in the address.
#include <gtest/gtest.h>

#include "desktop/pages.h"
#include "i18n/language.h"
#include "support/scored_projects.h"
#include "support/shown_texts.h"
#include "support/temp_home.h"
#include "ui/testing.h"

namespace kestrova::desktop {
namespace {

using ui::Widget;

class ModelsPageTest : public ::testing::Test {
 protected:
  // The projects are written before a test can open a page, so the first visit already finds them.
  ModelsPageTest() : driver_(register_workbench(app_)) { testing::write_scored_projects(); }
  // The language is the process's own: each test starts in the default one.
  void TearDown() override { i18n::set_language(i18n::kDefaultLanguage); }

  // Finds the row by the exact text of its first cell and returns the texts of all its cells. A
  // model without a row gives an empty list, so a following at() throws and fails the test instead
  // of reading past the end.
  static std::vector<std::string> row_of(const ui::testing::Visit& page, const std::string& model) {
    for (const ui::Row& row : page.widget(Widget::Kind::Table, "scorecard").rows)
      if (row.at(0).text == model) {
        std::vector<std::string> out;
        for (const ui::Cell& c : row) out.push_back(c.text);
        return out;
      }
    return {};
  }

  // Members are built in this order: the home exists before the pages are registered and the
  // projects written, and app_ exists before the driver's initialiser uses it. Moving driver_ up
  // would hand over an app not yet built.
  testing::TempHome home_;
  ui::App app_;
  ui::testing::Driver driver_;
};

TEST_F(ModelsPageTest, EveryModelOfTheDataFolderWithItsFigures) {
  auto page = driver_.open("/models");
  EXPECT_EQ(page.title(), "模型 — Kestrova");
  // Columns 4 to 7 count the iterations and their outcomes: alpha's 3 are 2 supported, 1 refuted
  // and 0 inconclusive.
  EXPECT_EQ(row_of(page, "alpha"), (std::vector<std::string>{"alpha", "alpha.example", "3", "3", "3", "2", "1", "0",
                                                             "0", "0.070（n 3，0.000–0.160）", "5.0（1）", "100",
                                                             "0.000140", "1.0 s", "0%（共 3 个回答）"}));
  // With a single value the cell gives n but no range, and with none it is a dash, as for gamma
  // below.
  EXPECT_EQ(row_of(page, "beta").at(9), "0.490（n 1）");
  EXPECT_EQ(row_of(page, "beta").at(14), "40%（共 5 个回答）");
  EXPECT_EQ(row_of(page, "gamma").at(9), "—");
  EXPECT_EQ(page.label("scorecard_summary").text(),
            "共 2 个项目、8 次迭代，其中 2 次不是由模型填写的（没有模型调用的收据，或为占位迭代）。");
  const std::vector<ui::ChartPoint>& brier = page.widget(Widget::Kind::Chart, "brier_chart").points;
  ASSERT_EQ(brier.size(), 3u);
  EXPECT_EQ(brier[0].label, "alpha · alpha.example");
  // The chart holds the number itself and not the table's rounded text, hence a comparison with a
  // tolerance.
  EXPECT_NEAR(brier[0].value, 0.07, 1e-12);
  EXPECT_TRUE(brier[2].gap) << "gamma has no recorded verdict";
  EXPECT_EQ(page.widget(Widget::Kind::Chart, "rating_chart").points[1].value, 2.0);
}

TEST_F(ModelsPageTest, AChosenSetIsKeptInTheAddress) {
  auto page = driver_.open("/models");
  // The trailing comma and blank must not turn into an empty second project: the address below
  // carries the one id alone.
  page.input("projects").type(std::string(testing::kScoredProject1) + ", ");
  page.button("show_scorecard").click();
  EXPECT_EQ(page.address(), std::string("/models?projects=") + testing::kScoredProject1);
  // alpha drops from 3 iterations to 2 because its third belongs to the project left out; gamma
  // has none in the chosen one and loses its row.
  EXPECT_EQ(row_of(page, "alpha").at(4), "2");
  EXPECT_TRUE(row_of(page, "gamma").empty());
  // A new visit has nothing but the address to go by, so the filled input and the smaller n show
  // that the address carries the whole choice.
  auto reopened = driver_.open(page.address());
  EXPECT_EQ(reopened.input("projects").value(), testing::kScoredProject1);
  EXPECT_EQ(row_of(reopened, "alpha").at(9), "0.025（n 2，0.000–0.054）");

  page.input("projects").type("proj-notthere000");
  page.button("show_scorecard").click();
  EXPECT_EQ(page.label("scorecard_summary").text().rfind("❌ 没有这个项目：", 0), 0u);
}

// Chosen in English, the page keeps nothing in Chinese; its figures read as
// English writes them, the statuses by their names. Back in Chinese it reads
// as before.
TEST_F(ModelsPageTest, TheScorecardInEnglish) {
  auto page = driver_.open("/models");
  page.choose_language("en");
  EXPECT_EQ(page.title(), "Models — Kestrova");
  // ADD_FAILURE does not stop the test, so one run lists every text left in Chinese.
  for (const std::string& t : testing::chinese_left(page)) ADD_FAILURE() << "still shows: " << t;
  const std::vector<std::string>& header = page.widget(Widget::Kind::Table, "scorecard").header;
  // The end iterator is exclusive: +4 to +8 covers the columns 4, 5, 6 and 7.
  EXPECT_EQ(std::vector<std::string>(header.begin() + 4, header.begin() + 8),
            (std::vector<std::string>{"Iterations", "Supported", "Refuted", "Inconclusive"}));
  EXPECT_EQ(row_of(page, "alpha").at(9), "0.070 (n 3, 0.000–0.160)");
  EXPECT_EQ(row_of(page, "beta").at(14), "40% (of 5 answers)");
  EXPECT_EQ(
      page.label("scorecard_summary").text(),
      "2 projects, 8 iterations, 2 of them not filled by a model (no receipt of a model call, or a placeholder).");
  page.input("projects").type("proj-notthere000");
  page.button("show_scorecard").click();
  EXPECT_EQ(page.label("scorecard_summary").text().rfind("❌ No such project: ", 0), 0u);

  page.choose_language("zh");
  // The new page is opened at this page's own address and not at plain /models, so that both are
  // asked for the same set of projects.
  EXPECT_EQ(testing::shown_texts(page), testing::shown_texts(driver_.open(page.address())));
}

}  // namespace
}  // namespace kestrova::desktop
