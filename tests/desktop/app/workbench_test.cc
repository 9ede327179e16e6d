/*
 * Drives the page at "/" as a user would, choosing, typing and clicking through a visit, then
 * reads back its widgets and status labels and the files it wrote. Settings and projects are kept
 * on disk and read when a page is built, so several tests open a second visit to tell stored state
 * from what one visit holds. The last test switches the language, which is process-wide; the
 * fixture's TearDown puts the default back.
 */
#include <sys/stat.h>

#include "disciplines/registry.h"
#include "engine/project.h"
#include "i18n/choice.h"
#include "workbench_fixture.h"

namespace kestrova::desktop {
namespace {

using ui::Widget;

TEST_F(WorkbenchTest, PageHoldsItsWidgetsInOrder) {
  auto page = open();
  struct Row {
    Widget::Kind kind;
    const char* text;
    const char* classes;
  };
  const Row rows[] = {
      {Widget::Kind::Label, "Kestrova — 科研工作台", "text-2xl font-bold"},
      {Widget::Kind::Label, "① 设置（连大模型）", "text-lg font-semibold mt-4"},
      {Widget::Kind::Input, "Base URL", "w-96"},
      {Widget::Kind::Input, "API Key", "w-96"},
      {Widget::Kind::Input, "模型", "w-64"},
      {Widget::Kind::Label, "", ""},
      {Widget::Kind::Button, "保存设置", ""},
      {Widget::Kind::Separator, "", ""},
      {Widget::Kind::Label, "② 选方向 & 建项目", "text-lg font-semibold mt-4"},
      {Widget::Kind::Select, "学科", "w-96"},
      {Widget::Kind::Select, "研究方向", "w-96"},
      {Widget::Kind::Input, "课题标题", "w-96"},
      {Widget::Kind::Label, "", ""},
      {Widget::Kind::Label, "③ Research Loop", "text-lg font-semibold mt-4"},
      {Widget::Kind::Select, "选择项目", "w-96"},
      {Widget::Kind::Input, "研究问题 / 假设提示（留空则自动）", "w-96"},
      {Widget::Kind::Label, "", ""},
      {Widget::Kind::Button, "创建项目", ""},
      {Widget::Kind::Button, "跑研究（LLM）", ""},
      {Widget::Kind::Button, "取消", ""},
  };
  const auto& widgets = page.widgets();
  // Asserted, not just expected: the loop indexes rows by the widget count, so a page with extra
  // widgets would read past the table.
  ASSERT_EQ(widgets.size(), std::size(rows));
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(widgets[i].kind, rows[i].kind);
    if (rows[i].kind != Widget::Kind::Separator) {
      EXPECT_EQ(widgets[i].text, rows[i].text);
    }
    EXPECT_EQ(widgets[i].classes, rows[i].classes);
  }
  EXPECT_TRUE(page.input("API Key").password());
  EXPECT_FALSE(page.input("Base URL").password());
  for (const char* s : {"学科", "研究方向", "选择项目"}) EXPECT_EQ(page.select(s).value(), std::nullopt) << s;
  EXPECT_TRUE(page.select("研究方向").options().empty());
}

TEST_F(WorkbenchTest, HeadingsStatusLabelsAndDefaultButtons) {
  auto page = open();
  EXPECT_EQ(page.widget(Widget::Kind::Label, "Kestrova — 科研工作台").level, 1);
  for (const char* h : {"① 设置（连大模型）", "② 选方向 & 建项目", "③ Research Loop"}) {
    EXPECT_EQ(page.widget(Widget::Kind::Label, h).level, 2) << h;
  }
  for (const char* s : {"settings_status", "project_status", "loop_status"}) {
    EXPECT_TRUE(page.widget(Widget::Kind::Label, s).live) << s;
  }
  struct Submit {
    const char* input;
    const char* button;
  };
  for (const Submit& s :
       {Submit{"Base URL", "保存设置"}, Submit{"API Key", "保存设置"}, Submit{"模型", "保存设置"},
        Submit{"课题标题", "创建项目"}, Submit{"研究问题 / 假设提示（留空则自动）", "跑研究（LLM）"}}) {
    // Enter is wired by id: the input's submits field holds the id of the button it triggers,
    // which ties this table to the key presses below.
    EXPECT_EQ(page.input(s.input).state().submits, page.button(s.button).state().id) << s.input;
  }
  // On an untouched page the save succeeds even with an empty API key, while the other two actions
  // are refused. The loop's refusal names the project, not the missing key, so the project is
  // checked first.
  page.press_enter("模型");
  EXPECT_EQ(page.label("settings_status").text(), "✅ 已保存");
  page.press_enter("课题标题");
  EXPECT_EQ(page.label("project_status").text(), "请填全学科 / 方向 / 标题");
  page.press_enter("question");
  EXPECT_EQ(page.label("loop_status").text(), "请先选择项目");
}

TEST_F(WorkbenchTest, InputsShowTheStoredSettingsOrTheDefaults) {
  auto fresh = open();
  EXPECT_EQ(fresh.input("Base URL").value(), "https://api.openai.com/v1");
  EXPECT_EQ(fresh.input("API Key").value(), "");
  EXPECT_EQ(fresh.input("模型").value(), "gpt-4o-mini");
  store_settings("sk-stored");
  auto later = open();
  EXPECT_EQ(later.input("Base URL").value(), model_.base_url());
  EXPECT_EQ(later.input("API Key").value(), "sk-stored");
  EXPECT_EQ(later.input("模型").value(), "test-model");
  // The inputs of a visit keep what was read when it was built.
  EXPECT_EQ(fresh.input("模型").value(), "gpt-4o-mini");
}

TEST_F(WorkbenchTest, DisciplineListFollowsTheRegistry) {
  auto page = open();
  ui::Options expected;
  for (const disciplines::DisciplineConfig& d : disciplines::registry.list_all())
    expected.emplace_back(d.id, d.label());
  EXPECT_EQ(page.select("学科").options(), expected);
  // Without this, an empty registry would match an empty select and the comparison above would
  // pass.
  EXPECT_FALSE(expected.empty());
}

TEST_F(WorkbenchTest, SaveStoresTheInputsExactlyAsTyped) {
  auto page = open();
  // Surrounding spaces, non-ASCII characters and an emptied field are the values that trimming,
  // escaping or falling back to a default would change.
  page.input("Base URL").type("  http://127.0.0.1:1/v1 ");
  page.input("API Key").type(" sk-秘密 ");
  page.input("模型").type("");
  page.button("保存设置").click();
  EXPECT_EQ(page.label("settings_status").text(), "✅ 已保存");
  // The whole file is compared byte for byte: key order, two-space indent, unescaped Chinese and
  // no newline at the end.
  EXPECT_EQ(testing::read_text(model::settings_path()),
            "{\n  \"base_url\": \"  http://127.0.0.1:1/v1 \",\n  \"api_key\": \" sk-秘密 \",\n  \"model\": \"\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(model::settings_path().c_str(), &st), 0);
  // The mask drops the file type bits; 0600 lets only the owner read and write the file, which
  // holds the API key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto next = open();
  EXPECT_EQ(next.input("模型").value(), "");  // an emptied input stays empty
  EXPECT_EQ(next.input("API Key").value(), " sk-秘密 ");
}

TEST_F(WorkbenchTest, SaveFailureLeavesTheStatusAsItWas) {
  auto page = open();
  // The child makes that directory non-empty, so renaming a file over it or removing it with a
  // plain remove fails too.
  std::filesystem::create_directories(model::settings_path() / "in-the-way");  // a directory where the file belongs
  page.button("保存设置").click();
  EXPECT_EQ(page.label("settings_status").text(), "");
  EXPECT_EQ(page.notices().size(), 1u);
}

TEST_F(WorkbenchTest, ChoosingADisciplineRefillsDirectionsAndClearsTheChoice) {
  auto page = open();
  auto discipline = page.select("学科");
  auto direction = page.select("研究方向");
  const auto all = discipline.options();
  ASSERT_GE(all.size(), 2u);
  discipline.choose(all[0].first);
  ui::Options expected;
  // Direction names are expected in English although this page is in the default language,
  // Chinese.
  for (const auto& r : disciplines::registry.get(all[0].first).research_directions)
    expected.emplace_back(r.id, r.name.at("en"));
  EXPECT_EQ(direction.options(), expected);
  // A direction must be picked first, or the cleared value checked below would be empty anyway.
  direction.choose(expected.back().first);
  discipline.choose(all[1].first);
  EXPECT_EQ(direction.value(), std::nullopt);
  EXPECT_EQ(direction.options().front().first, disciplines::registry.get(all[1].first).research_directions[0].id);
}

TEST_F(WorkbenchTest, CreateProjectNeedsDisciplineDirectionAndTitle) {
  auto page = open();
  page.button("创建项目").click();
  EXPECT_EQ(page.label("project_status").text(), "请填全学科 / 方向 / 标题");
  auto discipline = page.select("学科");
  discipline.choose(discipline.options().front().first);
  page.input("课题标题").type("A title");
  page.button("创建项目").click();  // no direction yet
  EXPECT_EQ(page.label("project_status").text(), "请填全学科 / 方向 / 标题");
  EXPECT_TRUE(engine::ProjectState::list_all().empty());
}

TEST_F(WorkbenchTest, CreateProjectSavesSelectsAndReports) {
  auto page = open();
  // The title is padded with an ideographic space, plain spaces and a no-break space: the saved
  // one is trimmed, while the input keeps the padding.
  const std::string id = create_project(page, "\u3000 Graphene spin \u00a0");
  EXPECT_EQ(page.label("project_status").text(), "✅ 已创建 " + id + "（19 任务就绪）");
  json::Object file = project_file(id);
  EXPECT_EQ(file.at("title").as_string(), "Graphene spin");
  EXPECT_EQ(file.at("discipline").as_string(), *page.select("学科").value());
  EXPECT_EQ(file.at("direction").as_string(), *page.select("研究方向").value());
  EXPECT_EQ(file.at("tasks").as_object().size(), 19u);
  EXPECT_EQ(page.select("选择项目").options(), (ui::Options{{id, id}}));
  // The form keeps its contents; a second click makes a second project, now chosen.
  EXPECT_EQ(page.input("课题标题").value(), "\u3000 Graphene spin \u00a0");
  page.button("创建项目").click();
  const std::string second = *page.select("选择项目").value();
  EXPECT_NE(second, id);
  EXPECT_EQ(page.select("选择项目").options().size(), 2u);
}

TEST_F(WorkbenchTest, TitleOfWhiteSpaceAlonePassesAndIsStoredEmpty) {
  auto page = open();
  // Three spaces count as a filled-in title: they pass the form's check and are trimmed only for
  // saving, so the project is stored with an empty title.
  const std::string id = create_project(page, "   ");
  EXPECT_EQ(project_file(id).at("title").as_string(), "");
}

TEST_F(WorkbenchTest, ProjectListIsReadWhenThePageIsBuilt) {
  auto first = open();
  const std::string a = create_project(first, "first");
  // Opened after a exists, so its list has a from the start; first was built with an empty list
  // and gained a by creating it.
  auto second = open();
  EXPECT_EQ(second.select("选择项目").options(), (ui::Options{{a, a}}));
  const std::string b = create_project(second, "second");
  // The other visit sees it only after it creates one of its own or reloads.
  EXPECT_EQ(first.select("选择项目").options().size(), 1u);
  EXPECT_EQ(open().select("选择项目").options().front().first, b);  // newest first
}

TEST_F(WorkbenchTest, CopiedProjectFileSharingAnIdIsListedOnce) {
  auto page = open();
  const std::string id = create_project(page, "original");
  // The copy has another file name but the same id inside, so the directory now holds two files
  // for one project.
  std::filesystem::copy_file(home_.projects_dir() / (id + ".json"), home_.projects_dir() / "backup copy.json");
  auto next = open();
  EXPECT_EQ(next.select("选择项目").options(), (ui::Options{{id, id}}));
}

}  // namespace
}  // namespace kestrova::desktop

namespace kestrova::desktop {
namespace {

// Works on UTF-8 bytes. "模" is E6 A8 A1, so its first byte matches; "—" (E2 80 94) and "✅" (E2 9C
// 85) do not. Continuation bytes lie in 80..BF and can't be mistaken for a lead byte.
bool has_chinese(const std::string& text) {
  // Adding 2 to i, rather than subtracting it from the size, keeps the unsigned size of an empty
  // string from wrapping around; a three-byte character must fit in full.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    // Where plain char is signed, E6 would be negative and fail the comparison with 0xE3.
    const auto c = static_cast<unsigned char>(text[i]);
    // U+3000 .. U+9FFF and the full-width forms start with E3..E9 or EF BC..BF.
    if ((c >= 0xE3 && c <= 0xE9) || (c == 0xEF && static_cast<unsigned char>(text[i + 1]) >= 0xBC)) return true;
  }
  return false;
}

// Every text the page shows, its options and the navigation bar included.
std::vector<std::string> shown_texts(const ui::testing::Visit& page) {
  std::vector<std::string> texts{page.title()};
  for (const auto& w : page.widgets()) {
    texts.push_back(w.text);
    for (const auto& [value, shown] : w.options) texts.push_back(shown);
  }
  return texts;
}

// Chosen in the navigation bar: the page is built again in English, keeps
// what was typed, and nothing on it is left in Chinese.
TEST_F(WorkbenchTest, TheWorkbenchInEnglishHasNoChineseLeft) {
  auto page = open();
  // Typed but not saved, so it can survive the rebuild only by being carried over, not by being
  // read from storage.
  page.input("base_url").type("http://127.0.0.1:9/v1");
  auto discipline = page.select("discipline");
  discipline.choose(discipline.options().front().first);
  auto direction = page.select("direction");
  const std::string chosen = direction.options().back().first;
  direction.choose(chosen);
  page.choose_language("en");
  // The direction list follows the discipline's handler: it stays, chosen.
  EXPECT_EQ(page.select("discipline").value(), discipline.options().front().first);
  EXPECT_EQ(page.select("direction").value(), chosen);
  EXPECT_EQ(page.lang(), "en");
  EXPECT_EQ(page.widgets().front().text, "Kestrova — Research Workbench");
  EXPECT_EQ(page.input("base_url").value(), "http://127.0.0.1:9/v1");
  for (const std::string& text : shown_texts(page)) EXPECT_FALSE(has_chinese(text)) << text;
  page.button("Create project").click();
  EXPECT_EQ(page.label("project_status").text(), "Please fill in the discipline, direction and title");
  page.button("Save settings").click();
  EXPECT_EQ(page.label("settings_status").text(), "✅ Saved");
  EXPECT_EQ(i18n::saved_language(), i18n::Language::En);

  // Back in Chinese, every text reads as it always has.
  page.choose_language("zh");
  EXPECT_EQ(page.widgets().front().text, "Kestrova — 科研工作台");
  EXPECT_EQ(i18n::saved_language(), i18n::Language::Zh);
  // The same texts as a page opened afresh (whose direction list is empty
  // until a discipline is chosen).
  const auto fresh = open();
  // Leaves options out, since the direction list is filled here and empty on the fresh page; the
  // discipline options are compared on their own below.
  auto texts = [](const ui::testing::Visit& v) {
    std::vector<std::string> out{v.title()};
    for (const auto& w : v.widgets()) out.push_back(w.text);
    return out;
  };
  EXPECT_EQ(texts(page), texts(fresh));
  EXPECT_EQ(page.select("discipline").options(), fresh.widget(ui::Widget::Kind::Select, "discipline").options);
}

}  // namespace
}  // namespace kestrova::desktop
