// The research language beside the project file: its file, what it reads,
// how it moves with the project to the trash and back, and the report in
// each language.
#include "engine/research_language.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/loop_engine.h"
#include "engine/markdown_report.h"
#include "engine/project.h"
#include "engine/project_shelf.h"
#include "engine/workflow.h"
#include "support/cjk_text.h"
#include "support/temp_home.h"

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using i18n::Language;

// Gives each test a temporary home with a real project on disk, and knows where that project's
// language file has to lie.
class ResearchLanguageFileTest : public testing::TempHomeTest {
 protected:
  // The project is saved because create alone puts nothing on disk. Only the id is handed back, as
  // the language functions take an id and not a ProjectState.
  std::string saved() {
    ProjectState p = WorkflowEngine().create("physics", "optics", "Lenses");
    p.save();
    return p.project_id;
  }
  // Built by hand instead of through research_language_path, so that the path check in the first
  // test has an expected value of its own.
  fs::path file(const std::string& id) { return home_.projects_dir() / id / "language.json"; }
};

TEST_F(ResearchLanguageFileTest, AChoiceIsWrittenOwnerOnlyReadBackAndForgotten) {
  const std::string id = saved();
  EXPECT_EQ(research_language_path(id), file(id));
  EXPECT_FALSE(read_research_language(id));
  write_research_language(id, std::nullopt);  // nothing to forget
  EXPECT_FALSE(fs::exists(file(id)));

  write_research_language(id, Language::En);
  // The whole text is compared, so the two-space indent and the closing newline are part of what
  // is promised.
  EXPECT_EQ(testing::read_text(file(id)), "{\n  \"language\": \"en\"\n}\n");
  // The mask keeps just the nine read, write and execute bits, so equality asks for exactly 0600,
  // with nothing for group or others.
  EXPECT_EQ(fs::status(file(id)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_research_language(id), Language::En);
  // A second choice replaces the first without forgetting it in between.
  write_research_language(id, Language::Zh);
  EXPECT_EQ(read_research_language(id), Language::Zh);
  // Forgetting removes the file, so "no choice" has one form on disk: no file at all.
  write_research_language(id, std::nullopt);
  EXPECT_FALSE(fs::exists(file(id)));
  EXPECT_FALSE(read_research_language(id));

  EXPECT_EQ(locale_code(Language::Zh), "zh");
  EXPECT_EQ(locale_code(Language::En), "en");
  EXPECT_EQ(locale_code(std::nullopt), "en");
  // The id becomes a part of a path, so one that would climb out of the projects folder throws
  // instead of yielding a path.
  EXPECT_THROW(research_language_path("../x"), std::invalid_argument);
}

TEST(ResearchLanguageText, WhatAFileMayHold) {
  // The text to parse is passed in separately; the path turns up at the start of the error
  // messages checked below.
  const fs::path file = "/p/language.json";
  EXPECT_EQ(parse_research_language(R"({"language": "zh"})", file), Language::Zh);
  // A regional tag counts as its language, and members other than "language" are passed over.
  EXPECT_EQ(parse_research_language(R"({"language": "en-GB", "note": 1})", file), Language::En);
  EXPECT_EQ(parse_research_language(research_language_text(Language::Zh), file), Language::Zh);
  // Unlike a missing file, which reads as no choice, each of these must throw: text that is no
  // JSON, a top level that is no object, a missing or non-string member, an unknown language, and
  // a byte that is not valid UTF-8.
  for (const char* text : {"", "{", "[]", "\"en\"", "{}", R"({"language": 1})", R"({"language": null})",
                           R"({"language": "fr"})", "{\"language\": \"\xff\"}"}) {
    try {
      parse_research_language(text, file);
      ADD_FAILURE() << "read: " << text;
    } catch (const ResearchLanguageError& e) {
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that the message opens with the path.
      EXPECT_EQ(std::string(e.what()).rfind("/p/language.json: ", 0), 0u) << e.what();
    }
  }
}

// The file lives in the project's folder, which the trash takes whole.
TEST_F(ResearchLanguageFileTest, TheTrashAndRestoringKeepTheChoice) {
  const std::string id = saved();
  write_research_language(id, Language::Zh);
  // The trash hands back a name for its entry, and restoring needs that name, not the project id.
  const std::string entry = move_to_trash(id);
  EXPECT_FALSE(fs::exists(file(id)));
  // With the project's folder gone, reading gives no value and does not throw.
  EXPECT_FALSE(read_research_language(id));
  EXPECT_EQ(restore_from_trash(entry), id);
  EXPECT_EQ(read_research_language(id), Language::Zh);
}

TEST_F(ResearchLanguageFileTest, ADamagedFileIsNamed) {
  const std::string id = saved();
  // This is well-formed JSON, so it is the language name itself that is refused; the message must
  // give both the full path and the quoted value.
  testing::write_text(file(id), "{\"language\": \"tlh\"}");
  try {
    read_research_language(id);
    ADD_FAILURE() << "read a language nobody speaks here";
  } catch (const ResearchLanguageError& e) {
    EXPECT_NE(std::string(e.what()).find(file(id).string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("\"tlh\""), std::string::npos) << e.what();
  }
}

// A project of every part the report shows: tasks outside the catalogue, a
// loop, an iteration with its note.
ProjectState reported() {
  ProjectState p = WorkflowEngine().create("physics", "optics", "Lenses");
  // One of the seven tasks of phase 0 is done, which the report shows as 1 / 7 and, since 1 / 7 is
  // about 0.143, as 14%.
  p.set_task("phase0_literature_search", "complete");
  // This id is not in the catalogue, so the report has to list it under the other tasks.
  p.set_task("my_own_task", "pending");
  LoopEngine loop;
  loop.start_loop(p, loop.create_config(5, "three in a row"));
  loop.run_iteration(p, "Coatings crack");
  // A string where an iteration is expected: the report must still give it a numbered heading,
  // "### 迭代 2", and not fail on it.
  p.iterations.as_array().emplace_back("not an iteration");
  return p;
}

// In English the report is today's; in Chinese no heading or label is left
// in English, and what was stored reads as stored.
TEST_F(ResearchLanguageFileTest, TheReportInEachLanguage) {
  const ProjectState p = reported();
  // The key is the iteration's number, counted from 1, so this note is printed with the first
  // iteration.
  const std::map<std::size_t, std::string> notes{{1, "m · 127.0.0.1"}};
  EXPECT_EQ(markdown_report(p, notes, Language::En), markdown_report(p, notes));
  const std::string zh = markdown_report(p, notes, Language::Zh);
  for (const char* part :
       {"# Lenses\n", "- 项目：proj-", "- 阶段：阶段 0：构建基础\n", "## 工作流\n", "### 阶段 0：构建基础（当前）\n",
        "已完成 1 / 7 项任务（14%）\n", "| 任务 | 状态 |\n", "| 文献检索 | complete |\n", "### 其他任务\n",
        "| my_own_task | pending |\n", "- 迭代上限：5\n", "- 收敛标准：three in a row\n", "### 迭代 1 — continue\n",
        "模型调用：m · 127.0.0.1\n", "**溯因**\n", "- 选定假设：Coatings crack\n", "- 候选假设：（无）\n",
        "### 迭代 2\n"})
    EXPECT_NE(zh.find(part), std::string::npos) << part << "\n" << zh;
  // The search is case-sensitive, so stored ids such as my_own_task do not count as the label
  // "Task".
  for (const char* english :
       {"Workflow", "Phase", "current", "tasks complete", "Task", "Status", "Other tasks", "Iteration", "Model call",
        "Abduction", "Selected hypothesis", "(none)", "Project:", "Max iterations"})
    EXPECT_EQ(zh.find(english), std::string::npos) << english << "\n" << zh;
  // Every heading and label line holds Chinese.
  for (std::size_t at = 0; at < zh.size();) {
    // The walk counts on the report ending in a newline, so that find gives a real position for
    // the last line too.
    const std::size_t end = zh.find('\n', at);
    const std::string line = zh.substr(at, end - at);
    at = end + 1;
    // "### " headings do not match "## " and are covered by the fragments above. "## Research
    // Loop" is the one second-level heading let through without Chinese.
    if ((line.starts_with("## ") && line != "## Research Loop") || line.starts_with("**") || line.starts_with("- ")) {
      EXPECT_TRUE(testing::has_chinese(line)) << line;
    }
  }
}

}  // namespace
}  // namespace kestrova::engine
