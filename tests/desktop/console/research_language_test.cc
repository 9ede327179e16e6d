// The project page's research language: the select keeps the choice beside
// the project file and in its locale member, and the page's next run asks
// the model in it.
#include "engine/research_language.h"
#include "console_fixture.h"
#include "i18n/language.h"
#include "support/cjk_text.h"

namespace kestrova::desktop::console {
namespace {

using i18n::Language;

// Adds two readers to ConsoleTest: one looks at the saved project file, the other at the section
// as the page shows it. The tests compare both, since a select that changed its own text but saved
// nothing would still look right on the page.
class ResearchLanguageSectionTest : public ConsoleTest {
 protected:
  // The language is the process's: put it back for the next test.
  void TearDown() override {
    ConsoleTest::TearDown();
    i18n::set_language(i18n::kDefaultLanguage);
  }

  std::string locale(const std::string& id) { return project_file(id).at("locale").as_string(); }

  // The texts of the section, from its heading to its status.
  static std::vector<std::string> section_texts(const ui::testing::Visit& page) {
    // Collecting starts at the heading and stops after the status, whose own text is still taken
    // in. If the heading is missing the list stays empty; if the status is missing, the texts run
    // on to the page's last widget.
    std::vector<std::string> texts;
    bool in = false;
    for (const ui::testing::WidgetState& w : page.widgets()) {
      in = in || w.name == "research_language_heading";
      if (!in) continue;
      texts.push_back(w.text);
      // The shown texts are taken and not the values, because values such as "auto" and "en" read
      // the same in both languages.
      for (const auto& [value, shown] : w.options) texts.push_back(shown);
      if (w.name == "research_language_status") break;
    }
    return texts;
  }
};

TEST_F(ResearchLanguageSectionTest, TheSelectChangesTheLanguageAndTheNextRunsPrompt) {
  engine::ProjectState p = make_project("Lenses");
  _LOOP.start_loop(p, _LOOP.create_config(10));
  store_settings();
  // The answer is a JSON string whose content is JSON again: once decoded, the model's text is
  // {"hypothesis": "H"}.
  model_.answer(R"("{\"hypothesis\": \"H\"}")");
  auto page = open_project(p.project_id);
  EXPECT_EQ(page.label("research_language").text(), "研究语言：跟随界面（中文）");
  EXPECT_EQ(page.select("research_language_choice").value(), "auto");
  EXPECT_EQ(page.select("research_language_choice").options(),
            (ui::Options{{"auto", "跟随界面"}, {"zh", "中文"}, {"en", "English"}}));

  page.select("research_language_choice").choose("en");
  EXPECT_EQ(page.label("research_language_status").text(), "✅ 研究语言已设为 English");
  EXPECT_EQ(page.label("research_language").text(), "研究语言：English");
  // The choice file and the project's locale are checked apart because they can differ: after
  // "auto" at the end of this test the first holds no choice while the second still names a
  // language.
  EXPECT_EQ(engine::read_research_language(p.project_id), Language::En);
  EXPECT_EQ(locale(p.project_id), "en");
  // The page's own facts follow the saved head.
  EXPECT_EQ(open_project(p.project_id).select("research_language_choice").value(), "en");

  page.input("question").type("Why do coatings crack?");
  page.button("跑研究（LLM）").click();
  page.settle();
  ASSERT_EQ(model_.bodies().size(), 1u) << page.label("loop_run_status").text();
  const json::Array sent = json::parse(model_.bodies().at(0)).as_object().at("messages").as_array();
  const std::string prompt = sent.back().as_object().at("content").as_string();
  // rfind with start position 0 can match at index 0 alone, so a result of 0 means that the prompt
  // starts with this text.
  EXPECT_EQ(prompt.rfind("You are a research assistant.", 0), 0u) << prompt;
  EXPECT_NE(prompt.find("Question: Why do coatings crack?\n"), std::string::npos) << prompt;
  // The interface is still Chinese here, so a page text that slipped into any message, not just
  // the last, would be caught.
  for (const json::Value& m : sent) EXPECT_FALSE(testing::has_chinese(m.as_object().at("content").as_string()));

  page.select("research_language_choice").choose("zh");
  EXPECT_EQ(locale(p.project_id), "zh");
  EXPECT_EQ(page.label("research_language").text(), "研究语言：中文");
  page.button("跑研究（LLM）").click();
  page.settle();
  // The bodies add up over both runs, so the second run's request is at index 1. The question is
  // not typed again.
  ASSERT_EQ(model_.bodies().size(), 2u);
  const json::Array again = json::parse(model_.bodies().at(1)).as_object().at("messages").as_array();
  EXPECT_EQ(again.back().as_object().at("content").as_string().rfind("你是科研助手。", 0), 0u);

  page.select("research_language_choice").choose("auto");
  EXPECT_EQ(page.label("research_language_status").text(), "✅ 研究语言改为跟随界面");
  EXPECT_EQ(page.label("research_language").text(), "研究语言：跟随界面（中文）");
  // Back on "auto" no choice is left to read, and the locale reads "en": neither the "zh" chosen
  // just before nor the Chinese of the interface.
  EXPECT_FALSE(engine::read_research_language(p.project_id));
  EXPECT_EQ(locale(p.project_id), "en");
}

// In English the section holds no Chinese but the language's own name; back
// in Chinese it reads as before.
TEST_F(ResearchLanguageSectionTest, TheSectionInEnglish) {
  const engine::ProjectState p = make_project("Lenses");
  auto page = open_project(p.project_id);
  // Taken before any switch, as the reference for the last line of the test.
  const std::vector<std::string> chinese = section_texts(page);
  page.choose_language("en");
  EXPECT_EQ(page.label("research_language").text(), "Research language: follows the interface (English)");
  page.select("research_language_choice").choose("zh");
  EXPECT_EQ(page.label("research_language_status").text(), "✅ Research language set to 中文");
  EXPECT_EQ(page.label("research_language").text(), "Research language: 中文");
  // "中文" is the language's own name, in every language.
  for (std::string text : section_texts(page)) {
    // Each pass removes one occurrence and searches again from the start, so the loop ends once
    // none is left. "Research language: 中文" becomes "Research language: ", which must hold no
    // Chinese. The text is a copy because it is cut here.
    for (std::size_t at; (at = text.find("中文")) != std::string::npos;) text.erase(at, std::string("中文").size());
    EXPECT_FALSE(testing::has_chinese(text)) << text;
  }
  // The reference was taken with no choice made, so the choice has to be undone before comparing.
  // The comparison opens a new page because this one's status still reports the last choice.
  page.select("research_language_choice").choose("auto");
  page.choose_language("zh");
  EXPECT_EQ(section_texts(open_project(p.project_id)), chinese);
}

TEST_F(ResearchLanguageSectionTest, ADamagedChoiceIsShownAndChangesNothing) {
  const engine::ProjectState p = make_project("Lenses");
  // Well-formed JSON with a number where a language's name belongs, so the file can be parsed but
  // gives no choice.
  testing::write_text(engine::research_language_path(p.project_id), "{\"language\": 3}");
  auto page = open_project(p.project_id);
  EXPECT_EQ(
      page.label("research_language").text().rfind("❌ " + engine::research_language_path(p.project_id).string(), 0), 0u)
      << page.label("research_language").text();
  // Nothing is selected, which differs from "auto", the value shown when no choice was ever made.
  EXPECT_EQ(page.select("research_language_choice").value(), std::nullopt);
  // Choosing again writes a good file.
  page.select("research_language_choice").choose("en");
  EXPECT_EQ(engine::read_research_language(p.project_id), Language::En);
}

}  // namespace
}  // namespace kestrova::desktop::console
