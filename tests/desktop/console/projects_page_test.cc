/*
 * Opens the list of projects and checks what it shows, in which order, and how addresses, buttons
 * and changes on disk alter it. titles() and numbers() reduce the table to short lists, and age()
 * sets modification times back so that the newest-first order does not depend on how quickly files
 * were written. ProjectsViewTest fills the store with 55 projects for paging, filtering and
 * managing; the other tests keep to a few projects and files written by hand. Several write
 * straight into the projects directory, as another program could, and then open the page again.
 */
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "console_fixture.h"
#include "desktop/console/names.h"
#include "support/faulty_env.h"

namespace kestrova::desktop::console {
namespace {

using ui::Widget;

// Reads the rows on display, so at most one page of projects. The text is the cell as shown,
// including the mark that follows an archived project's title.
std::vector<std::string> titles(const ui::testing::Visit& page) {
  std::vector<std::string> out;
  for (const ui::Row& row : page.widget(Widget::Kind::Table, "projects").rows) out.push_back(row[0].text);
  return out;
}

// Gives each project file its own modification time, in creation order.
void age(const std::filesystem::path& file, int seconds_ago) {
  // Must come after the last save of the file, since writing it again renews the time. This
  // overload throws on failure, so a wrong path stops the test instead of leaving the order to
  // chance.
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
  // Bare objects with an index are enough here: the list shows how many iterations there are.
  fresh.iterations = json::Array{json::Object{{"index", 1}}, json::Object{{"index", 2}}};
  fresh.save();
  // Both files were written moments apart; a minute's distance settles which one is newer.
  age(home_.projects_dir() / (old.project_id + ".json"), 60);

  auto page = open("/projects");
  const auto& table = page.widget(Widget::Kind::Table, "projects");
  ASSERT_EQ(table.rows.size(), 2u);
  const ui::Row& row = table.rows[0];
  EXPECT_EQ(row[0], ui::Cell("Fresh topic", "/projects/" + fresh.project_id));
  EXPECT_EQ(row[1].text, discipline_label(fresh.discipline));
  EXPECT_EQ(row[2].text, direction_name(fresh.discipline, fresh.direction));
  EXPECT_NE(row[2].text, fresh.direction) << "the direction's English name, not its id";
  EXPECT_EQ(row[3].text, "Phase 1: Execution / 实验执行");
  // 2 / 19 is about 10.5 percent, so the column rounds; cutting the fraction off would give 10%.
  EXPECT_EQ(row[4].text, "11%");  // 2 of 19
  EXPECT_EQ(row[5].text, "2");
  EXPECT_EQ(row[6].text, "循环");
  const std::string updated = project_file(fresh.project_id).at("updated_at").as_string();
  // The time is the one stored in updated_at, not the file's modification time, and passes through
  // the same conversion as the expectation, so the test does not depend on the local time zone.
  EXPECT_EQ(row[7].text, local_time_text(updated));
  EXPECT_EQ(titles(page), (std::vector<std::string>{"Fresh topic", "Old topic"}));
  EXPECT_EQ(page.label("project_count").text(), "共 2 个项目");
}

TEST_F(ConsoleTest, SearchFiltersByTitleIdDisciplineOrDirection) {
  engine::ProjectState a = make_project("Lithium dendrites");
  engine::ProjectState b = make_project("Protein folding");
  // Makes the second project the newer one, which fixes the order in the cases that find both.
  age(home_.projects_dir() / (a.project_id + ".json"), 60);
  const std::string direction = direction_name(a.discipline, a.direction);
  struct Case {
    std::string query;
    std::vector<std::string> shown;
  };
  // Upper and lower case are treated alike, part of a title is enough, and a search of blanks
  // filters nothing. Both projects share a discipline and a direction, so searching for either
  // finds both.
  for (const Case& c : std::vector<Case>{{"dendrites", {"Lithium dendrites"}},
                                         {"PROTEIN", {"Protein folding"}},
                                         {b.project_id, {"Protein folding"}},
                                         {a.discipline, {"Protein folding", "Lithium dendrites"}},
                                         {direction, {"Protein folding", "Lithium dendrites"}},
                                         {"nothing like it", {}},
                                         {"  ", {"Protein folding", "Lithium dendrites"}}}) {
    auto page = open("/projects");
    page.input("search").type(c.query);
    page.press_enter("search");
    EXPECT_EQ(titles(page), c.shown) << c.query;
  }
  auto page = open("/projects");
  page.input("search").type("dendrites");
  // The button does what Enter did above. With a filter in force the count gives the hits and the
  // total.
  page.button("搜索").click();
  EXPECT_EQ(page.label("project_count").text(), "找到 1 个项目（共 2 个）");
}

TEST_F(ConsoleTest, OddFilesNeverBreakTheList) {
  make_project("Good one");
  testing::write_text(home_.projects_dir() / "no-title.json", R"({"project_id": "x", "discipline": "physics"})");
  testing::write_text(home_.projects_dir() / "prose.json", "not json at all");
  testing::write_text(home_.projects_dir() / "array.json", "[1, 2]");
  // The byte E9 is a letter in Latin-1 but not valid UTF-8 when a quote follows it. The hex escape
  // ends at the backslash; a hex digit placed right after it would be read as part of it.
  testing::write_text(home_.projects_dir() / "latin1.json", "{\"title\": \"caf\xE9\"}");
  testing::write_text(home_.projects_dir() / "cut.json", R"({"project_id": "cut", "title": "Cut sh)");
  std::filesystem::create_directory(home_.projects_dir() / "folder.json");

  auto page = open("/projects");
  EXPECT_EQ(titles(page), std::vector<std::string>{"Good one"});
  const std::string notice = page.label("unreadable").text();
  // Four of the six added entries are counted: the prose, the array, the Latin-1 text and the cut
  // file. The object without a title and the directory named like a project file are not among
  // them.
  EXPECT_NE(notice.find("4 个项目文件无法读取"), std::string::npos) << notice;
  for (const char* name : {"array.json", "latin1.json", "prose.json", "cut.json：not well-formed JSON"})
    EXPECT_NE(notice.find(name), std::string::npos) << name << " in " << notice;
  // Placed under the table.
  std::size_t table_at = 0, notice_at = 0;
  // The widgets are walked in page order. If the notice were missing, notice_at would stay 0 and
  // the comparison below would fail.
  for (std::size_t i = 0; i < page.widgets().size(); ++i) {
    if (page.widgets()[i].name == "projects") table_at = i;
    if (page.widgets()[i].name == "unreadable") notice_at = i;
  }
  EXPECT_LT(table_at, notice_at);
}

// Every row of the list opens its project; a file whose project no address
// could open is named under the table with its reason, never linked.
TEST_F(ConsoleTest, EveryProjectTheListShowsOpens) {
  engine::ProjectState good = make_project("Good one");
  // The shared end of three files. It begins with the quote that closes the id, which the lines
  // below leave open. In a raw string \r\n stays as written, so crlf.json is well-formed JSON
  // whose id holds the two control characters only once decoded.
  const std::string body = R"(", "title": "Odd", "discipline": "physics", "direction": "x"})";
  testing::write_text(home_.projects_dir() / "crlf.json", R"({"project_id": "proj-a\r\nb)" + body);
  testing::write_text(home_.projects_dir() / "empty.json", R"({"project_id": ")" + body);
  testing::write_text(home_.projects_dir() / "renamed.json", R"({"project_id": "proj-gone)" + body);
  // The id inside names the first project, whose file exists. The copy is therefore listed, and
  // both rows carry the same link.
  testing::write_text(home_.projects_dir() / "copy.json", file_text(good.project_id));

  auto page = open("/projects");
  const auto& rows = page.widget(Widget::Kind::Table, "projects").rows;
  ASSERT_EQ(rows.size(), 2u) << "the project and its copy, which opens it";
  for (const ui::Row& row : rows) {
    EXPECT_EQ(row[0].href, "/projects/" + good.project_id);
    EXPECT_NO_THROW(open(row[0].href)) << row[0].href;
  }
  EXPECT_EQ(page.label("project_count").text(), "共 2 个项目");
  const std::string notice = page.label("unusable").text();
  EXPECT_EQ(notice.rfind("⚠️ 3 个项目无法打开，未列出：", 0), 0u) << notice;
  // Each reason names the file and what is wrong with its id. The control characters are spelled
  // out as \r\n, so they do not break the notice into lines.
  for (const char* says :
       {"crlf.json：项目 ID \"proj-a\\r\\nb\" 含有控制字符（如换行），无法打开", "empty.json：项目 ID 是空的，无法打开",
        "renamed.json：其中的项目 ID proj-gone 没有同名的项目文件（proj-gone.json），无法打开"})
    EXPECT_NE(notice.find(says), std::string::npos) << says << " in " << notice;
  EXPECT_EQ(page.label("unreadable").text(), "");
  // Put back under its own name, the project is listed and opens.
  std::filesystem::rename(home_.projects_dir() / "renamed.json", home_.projects_dir() / "proj-gone.json");
  page = open("/projects");
  EXPECT_EQ(page.widget(Widget::Kind::Table, "projects").rows.size(), 3u);
  EXPECT_NO_THROW(open("/projects/proj-gone"));
  EXPECT_EQ(page.label("unusable").text().rfind("⚠️ 2 个项目无法打开", 0), 0u)
      << page.label("unusable").text();
}

// Projects "P00".."P54", P00 the newest; every fifth in phase 1, every
// third in loop mode, titles with words to search for.
class ProjectsViewTest : public ConsoleTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 55; ++i) {
      // Padded to two digits, so that sorting titles as text gives the order of the numbers and
      // the first three characters identify a project.
      const std::string n = (i < 10 ? "P0" : "P") + std::to_string(i);
      // Even numbers are alpha and odd ones beta; multiples of seven add gamma. Alpha with gamma
      // is thus 0, 14, 28 and 42.
      engine::ProjectState p = make_project(n + (i % 2 == 0 ? " alpha" : " beta") + (i % 7 == 0 ? " gamma" : ""));
      if (i % 5 == 0) p.phase = 1;
      if (i % 3 == 0) p.research_mode = "loop";
      p.save();
      // P00 was created first but gets the latest time, so newest first is also ascending by
      // number. Set after save(), which would renew it. With 100 seconds as the least age, a
      // project saved during a test moves to the top.
      age(home_.projects_dir() / (p.project_id + ".json"), 100 + i);
      ids_.push_back(p.project_id);
    }
  }
  // In order of creation: ids_[1] is the id of P01.
  std::vector<std::string> ids_;
};

// Relies on the titles given in SetUp: "P07 beta gamma" becomes "P07". A renamed project would
// give the first three characters of its new title.
std::vector<std::string> numbers(const ui::testing::Visit& page) {
  std::vector<std::string> out;
  for (const std::string& t : titles(page)) out.push_back(t.substr(0, 3));
  return out;
}

TEST_F(ProjectsViewTest, TheAddressSortsFiltersAndPages) {
  struct Case {
    std::string address;
    std::vector<std::string> first;  // the first rows shown, as many as given
    std::size_t rows;
    std::string count;
  };
  const std::string discipline = project_file(ids_[0]).at("discipline").as_string();
  // Page 9 falls back to page 2. title-desc starts at P54, so its second page starts at P04. Phase
  // 1 holds the 11 multiples of five, and with loop mode only multiples of 15 remain. The words of
  // a search must all match, in any order and case. An unknown sort or phase is ignored, while an
  // unknown discipline finds nothing. Searching for the shared discipline finds all 55, and the
  // count then reads as if unfiltered.
  const Case cases[] = {
      {"/projects", {"P00", "P01"}, 50, "共 55 个项目；第 1 / 2 页"},
      {"/projects?page=2", {"P50", "P51", "P52", "P53", "P54"}, 5, "共 55 个项目；第 2 / 2 页"},
      {"/projects?page=9", {"P50"}, 5, "共 55 个项目；第 2 / 2 页"},
      {"/projects?sort=updated-asc", {"P54", "P53"}, 50, "共 55 个项目；第 1 / 2 页"},
      {"/projects?sort=title-desc&page=2", {"P04", "P03"}, 5, "共 55 个项目；第 2 / 2 页"},
      {"/projects?sort=phase-desc", {"P00", "P05", "P10"}, 50, "共 55 个项目；第 1 / 2 页"},
      {"/projects?phase=1", {"P00", "P05"}, 11, "找到 11 个项目（共 55 个）"},
      {"/projects?mode=loop&phase=1", {"P00", "P15", "P30", "P45"}, 4, "找到 4 个项目（共 55 个）"},
      {"/projects?q=gamma%20ALPHA", {"P00", "P14", "P28", "P42"}, 4, "找到 4 个项目（共 55 个）"},
      {"/projects?q=gamma%20beta%20P0", {"P07"}, 1, "找到 1 个项目（共 55 个）"},
      {"/projects?q=" + discipline, {"P00"}, 50, "共 55 个项目；第 1 / 2 页"},
      {"/projects?discipline=nowhere", {}, 0, "找到 0 个项目（共 55 个）"},
      {"/projects?sort=bogus-asc&phase=7", {"P00"}, 50, "共 55 个项目；第 1 / 2 页"},
  };
  for (const Case& c : cases) {
    auto page = open(c.address);
    const std::vector<std::string> shown = numbers(page);
    EXPECT_EQ(shown.size(), c.rows) << c.address;
    // Compares only as many rows as the case names. The min keeps the end iterator within the list
    // when fewer are shown, so a short page fails the check instead of being read past its end.
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + std::min(shown.size(), c.first.size())), c.first)
        << c.address;
    EXPECT_EQ(page.label("project_count").text(), c.count) << c.address;
  }
}

TEST_F(ProjectsViewTest, EveryChangeOfViewIsKeptInTheAddress) {
  auto page = open("/projects");
  EXPECT_TRUE(page.button("projects_previous").hidden());
  page.button("projects_next").click();
  EXPECT_EQ(page.address(), "/projects?page=2");
  EXPECT_EQ(numbers(page).front(), "P50");
  page.select("projects_sort").choose("iterations-asc");
  // Changing the sort drops page=2, as the rows of that page are others in the new order.
  EXPECT_EQ(page.address(), "/projects?sort=iterations-asc");
  page.select("phase_filter").choose("1");
  EXPECT_EQ(page.address(), "/projects?sort=iterations-asc&phase=1");
  page.input("search").type("alpha gamma");
  page.press_enter("search");
  // The parameters have a fixed order, not the one in which they were set: q was typed after the
  // phase was chosen and still comes before it.
  EXPECT_EQ(page.address(), "/projects?sort=iterations-asc&q=alpha%20gamma&phase=1");
  // Alpha with gamma means multiples of 14 and phase 1 multiples of 5; below 55 only 0 is both.
  EXPECT_EQ(numbers(page), std::vector<std::string>{"P00"});
  // The address opens the same view.
  auto again = open(page.address());
  EXPECT_EQ(numbers(again), numbers(page));
  EXPECT_EQ(again.input("search").value(), "alpha gamma");
  EXPECT_EQ(again.select("phase_filter").value(), "1");
}

TEST_F(ProjectsViewTest, RenameArchiveTrashAndRestore) {
  auto page = open("/projects");
  const std::string id = ids_[1];  // "P01 beta"
  page.select("manage_project").choose(id);

  // Rename: the title in the project file, saved the store's way.
  page.input("new_title").type("  Renamed study ");
  page.button("rename").click();
  // The blanks around the typed title are trimmed before it is saved.
  EXPECT_EQ(project_file(id).at("title").as_string(), "Renamed study");
  EXPECT_EQ(titles(page)[0], "Renamed study") << "saved last, so newest";

  // Archive: out of the list, into a mark beside the file; the file is as it was.
  const std::string before = file_text(id);
  page.select("manage_project").choose(id);
  page.button("archive").click();
  EXPECT_TRUE(std::filesystem::exists(home_.projects_dir() / id / "archived.json"));
  EXPECT_EQ(file_text(id), before);
  // The default view leaves archived projects out of the total as well, so 55 becomes 54.
  EXPECT_EQ(page.label("project_count").text(), "共 54 个项目；第 1 / 2 页");
  const std::vector<std::string> left = titles(page);
  EXPECT_EQ(std::count(left.begin(), left.end(), "Renamed study"), 0);
  page.select("archived_filter").choose("only");
  EXPECT_EQ(titles(page), std::vector<std::string>{"Renamed study（已归档）"});
  EXPECT_EQ(page.address(), "/projects?archived=only");
  // The same button works both ways: for an archived project it offers to undo, and the click
  // further down removes the mark file.
  EXPECT_EQ(page.button("archive").text(), "取消归档");
  // The Workbench page still offers every project.
  auto workbench = open("/");
  bool offered = false;
  // Looks through the options of all widgets for the id, so the test does not depend on which of
  // them offers the projects.
  for (const ui::testing::WidgetState& w : workbench.widgets())
    for (const auto& o : w.options) offered = offered || o.first == id;
  EXPECT_TRUE(offered);
  page.button("archive").click();
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / id / "archived.json"));
  // The view still shows archived projects only, and the one there was has just left it.
  EXPECT_TRUE(titles(page).empty());

  // Trash: the file and its folder leave the store; restore brings them back.
  std::filesystem::create_directories(home_.projects_dir() / id);
  testing::write_text(home_.projects_dir() / id / "budget.json", "{}");
  page.select("archived_filter").choose("");
  page.select("manage_project").choose(id);
  page.button("trash").click();
  EXPECT_NE(page.label("manage_status").text().find("回收站"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / (id + ".json")));
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / id));
  EXPECT_EQ(page.label("project_count").text(), "共 54 个项目；第 1 / 2 页");

  auto trash = open("/projects?view=trash");
  const auto& rows = trash.widget(ui::Widget::Kind::Table, "trash").rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].text, "Renamed study");
  EXPECT_EQ(rows[0][1].text, id);
  // A project of that id in the store again: restoring is refused.
  testing::write_text(home_.projects_dir() / (id + ".json"), before);
  trash.button("restore").click();
  EXPECT_NE(trash.label("trash_status").text().find("❌"), std::string::npos);
  // A refused restore keeps the entry in the trash, which is why the same button can succeed once
  // the file in its way is gone.
  EXPECT_EQ(trash.widget(ui::Widget::Kind::Table, "trash").rows.size(), 1u);
  std::filesystem::remove(home_.projects_dir() / (id + ".json"));
  trash.button("restore").click();
  EXPECT_EQ(trash.label("trash_status").text(), "✅ 已恢复项目 " + id + "。");
  EXPECT_TRUE(trash.widget(ui::Widget::Kind::Table, "trash").rows.empty());
  EXPECT_EQ(project_file(id).at("title").as_string(), "Renamed study");
  EXPECT_EQ(testing::read_text(home_.projects_dir() / id / "budget.json"), "{}");
  EXPECT_EQ(open("/projects").label("project_count").text(), "共 55 个项目；第 1 / 2 页");
}

TEST_F(ConsoleTest, ChangesMadeElsewhereShowAtTheNextVisit) {
  engine::ProjectState p = make_project("Before");
  EXPECT_EQ(titles(open("/projects")), std::vector<std::string>{"Before"});
  // Rewritten in place, as another program would, same size and all.
  const std::string text = file_text(p.project_id);
  std::string changed = text;
  // Both words have six letters, so the file keeps its length and a check by size alone would miss
  // the change.
  changed.replace(changed.find("Before"), 6, "Afters");
  testing::write_text(home_.projects_dir() / (p.project_id + ".json"), changed);
  EXPECT_EQ(titles(open("/projects")), std::vector<std::string>{"Afters"});
  std::filesystem::remove(home_.projects_dir() / (p.project_id + ".json"));
  EXPECT_TRUE(titles(open("/projects")).empty());
}

// A change reads again only the files that changed: one that could not be
// read now would still show as it was.
TEST_F(ConsoleTest, OnlyTheFilesThatChangedAreReadAgain) {
  engine::ProjectState kept = make_project("Kept");
  engine::ProjectState changed = make_project("Changed");
  age(home_.projects_dir() / (kept.project_id + ".json"), 60);
  // This visit has to come before the fault is set up: it is the one that may read both files, and
  // the next one depends on what was kept from it.
  EXPECT_EQ(titles(open("/projects")), (std::vector<std::string>{"Changed", "Kept"}));
  testing::FaultyEnv faulty;
  const std::string kept_file = kept.project_id + ".json";
  // From here on the unchanged file cannot be read through ReadFile. If the page tried again,
  // "Kept" would be missing from the next list.
  faulty.fail(testing::FaultyEnv::Op::ReadFile, EACCES,
              [&](const std::filesystem::path& p) { return p.filename() == kept_file; });
  changed.title = "Changed again";
  changed.save();
  testing::write_text(home_.projects_dir() / "cut.json", "{\"project_id\": ");
  auto page = open("/projects");
  EXPECT_EQ(titles(page), (std::vector<std::string>{"Changed again", "Kept"}));
  EXPECT_NE(page.label("unreadable").text().find("cut.json"), std::string::npos);
  // Mended, the file is listed; gone, it is not.
  testing::write_text(home_.projects_dir() / "cut.json", file_text(kept.project_id));
  std::filesystem::remove(home_.projects_dir() / (changed.project_id + ".json"));
  page = open("/projects");
  EXPECT_EQ(page.label("unreadable").text(), "");
  EXPECT_EQ(titles(page), (std::vector<std::string>{"Kept", "Kept"}));
}

TEST_F(ConsoleTest, TrashIsRefusedWhileARunOfTheProjectIsUnderWay) {
  store_settings();
  engine::ProjectState p = make_project("Running");
  _LOOP.start_loop(p, _LOOP.create_config(10));
  // Holding the model keeps the run unfinished while the trash button is tried. Waiting for one
  // request makes sure that the run has really reached the model and was not merely clicked.
  model_.hold();
  auto project = open_project(p.project_id);
  project.button("跑研究（LLM）").click();
  ASSERT_TRUE(model_.wait_for_requests(1));
  auto page = open("/projects");
  page.select("manage_project").choose(p.project_id);
  page.button("trash").click();
  EXPECT_NE(page.label("manage_status").text().find("正在进行"), std::string::npos)
      << page.label("manage_status").text();
  EXPECT_TRUE(std::filesystem::exists(home_.projects_dir() / (p.project_id + ".json")));
  // Lets the held request go on, so that the run is not left waiting when the test ends.
  model_.release();
}

TEST_F(ConsoleTest, NoProjectsSaysWhereToCreateOne) {
  auto page = open("/projects");
  EXPECT_TRUE(page.widget(Widget::Kind::Table, "projects").rows.empty());
  // An empty store has a text of its own, unlike a filter without hits, which reports 0 found and
  // the total.
  EXPECT_EQ(page.label("project_count").text(), "还没有项目：请在工作台创建一个");
}

TEST_F(ConsoleTest, NavigationBarLeadsToTheWorkbenchTheProjectsTheModelsAndTheSettingsInThatOrder) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const ui::NavEntry& e : app_.nav_entries()) entries.emplace_back(e.text, e.href);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"工作台", "/"}, {"项目", "/projects"}, {"模型", "/models"}, {"设置", "/settings"}};
  // Comparing whole vectors checks order and length too, so an entry added, dropped or moved fails
  // here.
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace kestrova::desktop::console
