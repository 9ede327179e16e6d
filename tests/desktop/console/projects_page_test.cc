/*
 * Checks the list of projects: its order, columns, search, treatment of odd files and empty state,
 * and then the app's navigation bar. Tests put files into the temporary projects directory, open
 * the page and read the table and its count label. Order comes from file modification times, so
 * tests that depend on it set an older time after the last save of that file.
 */
#include <filesystem>
#include <thread>

#include "console_fixture.h"
#include "desktop/console/names.h"

namespace kestrova::desktop::console {
namespace {

using ui::Widget;

// Returns the first cell of every row in table order, so comparing the result checks the sorting
// as well as the selection.
std::vector<std::string> titles(const ui::testing::Visit& page) {
  std::vector<std::string> out;
  for (const ui::Row& row : page.widget(Widget::Kind::Table, "projects").rows) out.push_back(row[0].text);
  return out;
}

// Gives each project file its own modification time, in creation order.
void age(const std::filesystem::path& file, int seconds_ago) {
  // Two files written in quick succession could carry nearly the same time. Moving one well into
  // the past makes the order certain.
  std::filesystem::last_write_time(file,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST_F(ConsoleTest, ProjectsAreListedNewestFirstWithEveryColumn) {
  engine::ProjectState old = make_project("Old topic");
  engine::ProjectState fresh = make_project("Fresh topic");
  fresh.set_task("phase0_literature_search", "complete");
  fresh.set_task("phase0_gap_analysis", "complete");
  fresh.phase = 1;
  fresh.research_mode = "loop";
  // The iterations column shows the number of entries in this array, so two objects read as "2".
  fresh.iterations = json::Array{json::Object{{"index", 1}}, json::Object{{"index", 2}}};
  fresh.save();
  // This follows the save of the other project, leaving the old file a minute behind and therefore
  // in the second row.
  age(home_.projects_dir() / (old.project_id + ".json"), 60);

  auto page = open("/projects");
  const auto& table = page.widget(Widget::Kind::Table, "projects");
  ASSERT_EQ(table.rows.size(), 2u);
  const ui::Row& row = table.rows[0];
  // The whole cell is compared, so the title must also link to the project's own page.
  EXPECT_EQ(row[0], ui::Cell("Fresh topic", "/projects/" + fresh.project_id));
  EXPECT_EQ(row[1].text, discipline_label(fresh.discipline));
  EXPECT_EQ(row[2].text, direction_name(fresh.discipline, fresh.direction));
  EXPECT_NE(row[2].text, fresh.direction) << "the direction's English name, not its id";
  EXPECT_EQ(row[3].text, "Phase 1: Execution / 实验执行");
  EXPECT_EQ(row[4].text, "11%");  // 2 of 19
  EXPECT_EQ(row[5].text, "2");
  EXPECT_EQ(row[6].text, "loop");
  // The expected time is read back from the file, so the test needs no fixed clock.
  EXPECT_EQ(row[7].text, time_text(project_file(fresh.project_id).at("updated_at").as_string()));
  EXPECT_EQ(titles(page), (std::vector<std::string>{"Fresh topic", "Old topic"}));
  EXPECT_EQ(page.label("project_count").text(), "共 2 个项目");
}

TEST_F(ConsoleTest, SearchFiltersByTitleIdDisciplineOrDirection) {
  engine::ProjectState a = make_project("Lithium dendrites");
  engine::ProjectState b = make_project("Protein folding");
  age(home_.projects_dir() / (a.project_id + ".json"), 60);
  // Both projects come from the same fixture defaults, so a search for the first one's discipline
  // or direction name must find both.
  const std::string direction = direction_name(a.discipline, a.direction);
  struct Case {
    std::string query;
    std::vector<std::string> shown;
  };
  // The queries also show that case is ignored and that one made only of blanks filters nothing.
  for (const Case& c : std::vector<Case>{{"dendrites", {"Lithium dendrites"}},
                                         {"PROTEIN", {"Protein folding"}},
                                         {b.project_id, {"Protein folding"}},
                                         {a.discipline, {"Protein folding", "Lithium dendrites"}},
                                         {direction, {"Protein folding", "Lithium dendrites"}},
                                         {"nothing like it", {}},
                                         {"  ", {"Protein folding", "Lithium dendrites"}}}) {
    // A new visit for each query keeps the previous search from affecting the next.
    auto page = open("/projects");
    page.input("search").type(c.query);
    page.press_enter("search");
    EXPECT_EQ(titles(page), c.shown) << c.query;
  }
  auto page = open("/projects");
  page.input("search").type("dendrites");
  page.button("搜索").click();
  // After a search the label gives the matches and the total, here 1 of 2.
  EXPECT_EQ(page.label("project_count").text(), "找到 1 个项目（共 2 个）");
}

TEST_F(ConsoleTest, OddFilesNeverBreakTheList) {
  make_project("Good one");
  testing::write_text(home_.projects_dir() / "no-title.json", R"({"project_id": "x", "discipline": "physics"})");
  testing::write_text(home_.projects_dir() / "prose.json", "not json at all");
  testing::write_text(home_.projects_dir() / "array.json", "[1, 2]");
  // A lone E9 byte is not valid UTF-8, although the text around it is well-formed JSON.
  testing::write_text(home_.projects_dir() / "latin1.json", "{\"title\": \"caf\xE9\"}");
  std::filesystem::create_directory(home_.projects_dir() / "folder.json");

  auto page = open("/projects");
  EXPECT_EQ(titles(page), std::vector<std::string>{"Good one"});
  const std::string notice = page.label("unreadable").text();
  // Five odd entries exist but two are counted: the array and the file with the bad byte. The
  // object without a title, the prose and the directory are left out of the list without adding to
  // this number.
  EXPECT_NE(notice.find("2 个项目文件无法读取"), std::string::npos) << notice;
  EXPECT_NE(notice.find("array.json"), std::string::npos);
  EXPECT_NE(notice.find("latin1.json"), std::string::npos);
}

TEST_F(ConsoleTest, NoProjectsSaysWhereToCreateOne) {
  auto page = open("/projects");
  // The table stays on the page without rows, and the count label gives the hint.
  EXPECT_TRUE(page.widget(Widget::Kind::Table, "projects").rows.empty());
  EXPECT_EQ(page.label("project_count").text(), "还没有项目：请在工作台创建一个");
}

TEST_F(ConsoleTest, NavigationBarLeadsToTheWorkbenchTheProjectsAndTheSettingsInThatOrder) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const ui::NavEntry& e : app_.nav_entries()) entries.emplace_back(e.text, e.href);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"工作台", "/"}, {"项目", "/projects"}, {"设置", "/settings"}};
  // Comparing the complete list makes an extra entry fail as well as a changed order.
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace kestrova::desktop::console
