// The console's pages chosen in English with the navigation bar's switch:
// every page a project can show (the list and the trash, a project with
// iterations, results, measurements, notes, receipts, a budget, a
// micro-loop and a comparison, an iteration with its receipt, the chart
// files) is left with no Chinese but the user's own data, its times in the
// user's time zone with UTC at hand; back in Chinese every text reads as it
// did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>

#include "console_fixture.h"
#include "desktop/console/charts.h"
#include "desktop/console/names.h"
#include "engine/loop_results.h"
#include "engine/project_notes.h"
#include "engine/project_shelf.h"
#include "engine/task_catalogue.h"
#include "i18n/language.h"
#include "model/profiles.h"
#include "research/call_report.h"
#include "research/call_totals.h"
#include "research/comparison_table.h"
#include "research/loop_settings.h"
#include "research/measurement_change.h"
#include "research/project_change.h"
#include "research/receipts.h"
#include "research/research.h"
#include "support/shown_texts.h"

namespace kestrova::desktop::console {
namespace {

using testing::chinese_left;
using testing::has_chinese;
using testing::shown_texts;
using ui::Widget;

// A structured answer, with the tokens it took.
constexpr const char* kAnswer =
    R"({"choices": [{"message": {"role": "assistant", "content": "{\"hypothesis\": \"Coatings crack above 200 C\", )"
    R"(\"experiment_design\": \"Heat 20 samples\", \"prediction\": \"Cracks\", \"metrics\": [\"crack length\", )"
    R"(\"crack count\"]}"}}], "usage": {"prompt_tokens": 1000, "completion_tokens": 234, "total_tokens": 1234}})";

// Runs eight hours east of UTC, a zone without summer time.
class EnglishConsoleTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // In a POSIX TZ string the offset is what is added to local time to reach UTC, so CST-8 lies
    // east of Greenwich. The old value is copied first because the pointer from getenv may not
    // survive setenv. tzset makes the C library take up the change.
    const char* tz = std::getenv("TZ");
    if (tz) old_tz_ = tz;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  void TearDown() override {
    // The base fixture cancels runs but not comparisons, so those are ended here first. TZ is then
    // put back, or removed if it was not set, since it belongs to the whole process.
    research::comparisons().cancel_all();
    ConsoleTest::TearDown();
    if (old_tz_)
      ::setenv("TZ", old_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  // A project in loop mode holding all a project page shows: a model
  // iteration with its receipt, its results and a measurement, an iteration
  // without the model that was redirected, notes, a micro-loop's log and a
  // budget already spent.
  std::string full_project() {
    // The settings must be stored before the run, which reads the model's address, key and name
    // from them.
    store_settings();
    // The reply stands for later requests too; the comparison test's two models are answered with
    // it.
    model_.reply(200, kAnswer);
    const std::string id = make_project("Coating fatigue").project_id;
    // Iteration #1 meets these criteria once, with 0.8 against 0.7, and the redirect of #2 breaks
    // the row. The loop therefore has not converged until a test marks it so.
    engine::ConvergenceCriteria criteria;
    criteria.supported_in_a_row = 2;
    criteria.min_confidence = 0.7;
    research::start_loop(id, engine::LoopEngine{}.create_config(5), criteria, research::kDefaultMemoryBudget, false);
    // The order gives the numbers used below: the model's iteration is #1 and the one without it
    // #2.
    research::run_research_once(id, "Why do coatings crack?", 10, research::FrontEnd::Console);
    research::run_plain_iteration(id, "Thicker coatings last longer");
    engine::IterationResults results;
    results.summary = "Cracks after 300 cycles";
    results.hypothesis_status = "supported";
    results.confidence = 0.8;
    results.learned_patterns = {"Heat matters"};
    research::change_project(id, [&](engine::ProjectState& p) { engine::record_results(p, 1, results); });
    // Only #1 gets a measurement, so the tests also see an iteration without one; 1234.5 is large
    // enough to show whether thousands are grouped.
    research::record_measurement(id, 1, "yield", 1234.5, "g");
    research::decide_iteration(id, 2, "redirected", "Try thinner coatings");
    engine::write_note(id, engine::NoteOf::Project, "", "Furnace is slow");
    engine::write_note(id, engine::NoteOf::Task, "phase0_ethics", "Ask the board");
    engine::write_note(id, engine::NoteOf::Iteration, "1", "Repeat once");
    research::change_project(
        id, [](engine::ProjectState& p) { engine::WorkflowEngine{}.micro_loop(p, "phase0_literature_search", 2, ""); });
    // 1000 is below the 1234 tokens the run has used, so the project opens with the budget already
    // reached. No cost limit is set.
    research::save_budget(id, research::Budget{1000, std::nullopt});
    return id;
  }

  // Opens path in Chinese and chooses English: nothing is left in Chinese
  // but texts holding one of allowed.
  ui::testing::Visit in_english(const std::string& path, const std::vector<std::string>& allowed = {}) {
    // An earlier call in the same test leaves the process in English; without the reset the page
    // would not open in Chinese and the switch would change nothing.
    i18n::set_language(i18n::Language::Zh);
    auto page = open(path);
    EXPECT_EQ(page.lang(), "zh-CN");
    page.choose_language("en");
    EXPECT_EQ(page.lang(), "en");
    expect_english(page, path, allowed);
    return page;
  }

  // Chinese named in its own name (the research language's select) is no
  // text left untranslated.
  static void expect_english(const ui::testing::Visit& page, const std::string& where,
                             const std::vector<std::string>& allowed = {}) {
    for (const std::string& t : chinese_left(page, allowed))
      if (t != i18n::own_name(i18n::Language::Zh)) ADD_FAILURE() << where << " still shows: " << t;
  }

  // Back in Chinese the page reads as a fresh Chinese visit does.
  void back_in_chinese(ui::testing::Visit& page, const std::string& path) {
    // Compares the switched page with a newly opened one, so it has to be called before the page
    // is typed into or holds a message from a button: a fresh visit has neither. The order matters
    // inside too: the fresh page is opened while the language is Chinese, and English is chosen
    // again only afterwards.
    page.choose_language("zh");
    EXPECT_EQ(page.lang(), "zh-CN");
    EXPECT_EQ(shown_texts(page), shown_texts(open(path))) << path;
    // And once more in English, for what the page's handlers say.
    page.choose_language("en");
  }

  // Returns the first row whose cell in the given column reads first, or nullptr; rows too short
  // for the column are passed over. The pointer leads into the page's own table, so find the row
  // again after the page has changed.
  static const ui::Row* row_named(const ui::testing::Visit& page, const char* table, const std::string& first,
                                  std::size_t column = 0) {
    for (const ui::Row& row : page.widget(Widget::Kind::Table, table).rows)
      if (row.size() > column && row[column].text == first) return &row;
    return nullptr;
  }

  std::optional<std::string> old_tz_;
};

TEST_F(EnglishConsoleTest, TheProjectsAndTheTrash) {
  // Three projects: one active, one archived and one in the trash. archived=all lists the first
  // two, which gives the count of 2.
  const std::string id = full_project();
  const std::string archived = make_project("Old work").project_id;
  engine::set_archived(archived, true);
  const std::string trashed = make_project("Dropped idea").project_id;
  engine::move_to_trash(trashed);
  // Files the list names under the table: one it cannot read, one it cannot open.
  testing::write_text(home_.projects_dir() / "prose.json", "not json at all");
  // Valid JSON with an empty id, so it can be read but not opened; prose.json is not JSON at all.
  // The page reports the two cases under separate labels.
  testing::write_text(home_.projects_dir() / "empty.json",
                      R"({"project_id": "", "title": "Odd", "discipline": "physics", "direction": "x"})");

  auto page = in_english("/projects?archived=all");
  EXPECT_EQ(page.title(), "Projects — Kestrova");
  EXPECT_EQ(page.label("project_count").text(), "2 projects");
  const ui::Row* row = row_named(page, "projects", "Coating fatigue");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ((*row)[3].text, "Phase 0: Foundation");
  EXPECT_EQ((*row)[6].text, "Research Loop");
  EXPECT_NE(row_named(page, "projects", "Old work (archived)"), nullptr);
  EXPECT_EQ(
      page.label("unreadable").text().rfind("⚠️ 1 project file cannot be read and is not listed:\nprose.json: ", 0),
      0u)
      << page.label("unreadable").text();
  EXPECT_EQ(
      page.label("unusable").text(),
      "⚠️ 1 project cannot be opened and is not listed:\nempty.json: the project ID is empty; it cannot be opened");
  back_in_chinese(page, "/projects?archived=all");

  // The discipline is found by its name in either language.
  const std::string discipline = project_file(id).at("discipline").as_string();
  // The page stays in English while the search names the discipline in each language in turn. Both
  // listed projects are of that discipline, but only Coating fatigue also has the second word, so
  // 1 of 2 is found.
  for (const i18n::Language language : i18n::kLanguages) {
    page.input("search").type(discipline_label(language, discipline) + " fatigue");
    page.button("search_button").click();
    EXPECT_EQ(page.label("project_count").text(), "1 project found (2 in all)");
  }
  page.input("search").type("nothing like it");
  page.button("search_button").click();
  EXPECT_EQ(page.label("project_count").text(), "0 projects found (2 in all)");
  // Clears the search before the buttons that manage projects are used.
  page.input("search").type("");
  page.button("search_button").click();
  page.button("rename").click();
  EXPECT_EQ(page.label("manage_status").text(), "❌ Type a new title.");
  page.select("manage_project").choose(id);
  page.button("archive").click();
  EXPECT_EQ(page.label("manage_status").text(),
            "✅ " + id + " archived: choose “Archived” under “Archive” to see it again.");
  // The button's text follows the chosen project's state: once it is archived, the same button
  // offers the reverse.
  EXPECT_EQ(page.button("archive").text(), "Unarchive");
  expect_english(page, "/projects after its changes");

  auto trash = in_english("/projects?view=trash");
  EXPECT_EQ(trash.title(), "Trash — Kestrova");
  EXPECT_EQ(trash.label("trash_count").text(), "1 project in the trash.");
  back_in_chinese(trash, "/projects?view=trash");
  trash.button("restore").click();
  EXPECT_EQ(trash.label("trash_status").text(), "✅ Project " + trashed + " restored.");
  EXPECT_EQ(trash.label("trash_count").text(), "The trash is empty.");
  expect_english(trash, "the trash after restoring");
}

TEST_F(EnglishConsoleTest, AProjectWithEverySection) {
  const std::string id = full_project();
  // The query has the comparison of #1 and #2 and the measurement chart on the page from the
  // start, so the checks need no clicks.
  const std::string path = "/projects/" + id + "?compare=1+2&measures=*";
  auto page = in_english(path);
  EXPECT_EQ(page.label("current_phase").text(), "Current phase: Phase 0: Foundation, overall progress 0%");
  EXPECT_EQ(page.label("budget_warning").text(),
            "⚠️ Budget: 1,234 tokens used, which reaches this project's budget of 1,000 tokens");
  // Only the start is compared, because the model time that follows varies.
  EXPECT_EQ(page.label("calls_totals").text().rfind("1 call, 0 failed; tokens: 1,000 in, 234 out; model time ", 0), 0u)
      << page.label("calls_totals").text();
  EXPECT_EQ(page.label("convergence").text(),
            "Latest iteration #2: Redirected\nReason: The latest iteration was redirected");
  EXPECT_EQ(page.label("convergence_evaluation").text(),
            "Checkable criteria (2 supported iterations in a row (confidence ≥ 0.7); iteration limit 5): "
            "#2 redirected: continue");
  EXPECT_EQ(page.select("reasoning_mode").shown(),
            (std::vector<std::string>{"Full cycle", "Abduction only", "Deduction only", "Induction only"}));
  EXPECT_EQ(page.select("task_phase0_ethics").shown(),
            (std::vector<std::string>{"Pending", "In progress", "Complete"}));
  EXPECT_EQ(page.label("task_notes").text(), "Tasks with notes:\n· Ethics & Compliance: Ask the board");
  const ui::Row* limit = row_named(page, "loop_state", "Iteration limit");
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ((*limit)[1].text, "5");
  // The iterations: statuses and decisions by their names, a measured value
  // with its thousands grouped, each time local with UTC in its title.
  const auto& rows = page.widget(Widget::Kind::Table, "iterations").rows;
  // The newest iteration comes first: rows[0] is #2 and rows[1] is #1.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][3].text, "Supported");
  EXPECT_EQ(rows[0][5].text, "Redirected");
  EXPECT_EQ(rows[1].back().text, "1234.5 g") << "a measured value reads as recorded";
  // Found by position, so a fact added ahead of the fifth row would move it.
  EXPECT_EQ(page.widget(Widget::Kind::Table, "project_facts").rows[4][1].text, "Phase 0: Foundation");
  EXPECT_TRUE(rows[1][1].title.ends_with(" UTC")) << rows[1][1].title;
  EXPECT_EQ(page.label("compare_status").text(), "2 iterations compared.");
  EXPECT_EQ(page.widget(Widget::Kind::Chart, "status_chart").points[0].label, "Supported");
  EXPECT_EQ(page.widget(Widget::Kind::Chart, "measurement_chart").text, "yield per iteration (g)");
  back_in_chinese(page, path);
}

TEST_F(EnglishConsoleTest, TheProjectPagesHandlersAnswerInEnglish) {
  const std::string id = full_project();
  auto page = in_english("/projects/" + id);
  // Has to come before a task is completed: the message counts 7 open tasks, and the next step
  // finishes one of them.
  page.button("Advance the phase").click();
  const std::string why = page.label("workflow_status").text();
  EXPECT_EQ(why.rfind("❌ Not advanced: Phase 0: Foundation has 7 tasks to finish:\n· Literature Search: ", 0), 0u)
      << why;
  page.select("task_phase0_ethics").choose("complete");
  EXPECT_EQ(page.label("workflow_status").text(), "✅ Ethics & Compliance → Complete");
  // The refused values below each break their field's rule: 0 where at least 1 is needed, x for a
  // count from 1 to 1000, and -1 where at least 0 is needed.
  page.input("max_iterations").type("0");
  page.button("Save loop settings").click();
  EXPECT_EQ(page.label("loop_run_status").text(), "❌ Iteration limit must be a whole number of at least 1, not “0”");
  page.input("micro_iterations").type("x");
  page.button("Run micro-loop").click();
  EXPECT_EQ(page.label("micro_status").text(),
            "❌ The number of iterations must be a whole number from 1 to 1000, not “x”");
  page.input("budget_tokens").type("-1");
  page.button("Save budget").click();
  EXPECT_EQ(page.label("budget_status").text(), "❌ The token limit must be a whole number of at least 0, not “-1”");
  // The mark applies to the latest iteration, #2, and replaces its redirect, so the evaluation
  // turns from continue to converged. It also sets up the first warning below.
  page.button("mark_converged").click();
  EXPECT_EQ(page.label("convergence_status").text(), "✅ Iteration #2 marked converged");
  EXPECT_EQ(page.label("convergence_evaluation").text(),
            "Checkable criteria (2 supported iterations in a row (confidence ≥ 0.7); iteration limit 5): "
            "#2 marked converged by the researcher: converged");
  // Two separate warnings stand before the run. The first click asks about the convergence; the
  // second confirms that and meets the budget, 1234 used against 1000. Only a further click would
  // run the model.
  page.button("Run research (LLM)").click();
  EXPECT_EQ(page.label("loop_run_status").text().rfind("The loop has converged; go on anyway? ", 0), 0u)
      << page.label("loop_run_status").text();
  page.button("Run research (LLM)").click();
  EXPECT_EQ(
      page.label("loop_run_status").text(),
      "⚠️ Budget: 1,234 tokens used, which reaches this project's budget of 1,000 tokens; press “Run research "
      "(LLM)” again to run anyway")
      << page.label("loop_run_status").text();
  // The total of 2 also shows that neither click above added an iteration.
  page.input("compare_iterations").type("9");
  page.button("Compare").click();
  EXPECT_EQ(page.label("compare_status").text(), "❌ There is no iteration #9 (2 in all)");
  expect_english(page, "the project page after its changes");
}

// An iteration with its receipt: only what was sent to the model, and what
// it answered, may hold Chinese.
TEST_F(EnglishConsoleTest, AnIterationWithItsReceipt) {
  const std::string id = full_project();
  // full_project makes a single model call, so its receipt is the first; the prompt it sent is the
  // Chinese text that is allowed later.
  const research::Receipt receipt = research::read_calls(id).receipts.at(0);
  const std::string path = "/projects/" + id + "/iterations/1";
  auto page = in_english(path);
  EXPECT_EQ(page.title(), "Iteration #1 — Coating fatigue — Kestrova");
  // Column 1 holds the field's name and column 0 the section it belongs to, here Induction.
  const ui::Row* status = row_named(page, "iteration_fields", "Hypothesis status", 1);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ((*status)[0].text, "Induction");
  EXPECT_EQ((*status)[2].text, "Supported");
  const ui::Row* tokens = row_named(page, "iteration_fields", "tokens", 1);
  ASSERT_NE(tokens, nullptr);
  EXPECT_EQ((*tokens)[2].text, "1,000 in · 234 out · 1,234 in all");
  EXPECT_EQ(page.select("hypothesis_status").shown(),
            (std::vector<std::string>{"Supported", "Refuted", "Inconclusive"}));
  back_in_chinese(page, path);
  // Opened only after the comparison with a fresh visit, which shows the raw texts collapsed.
  page.button("toggle_raw_calls").click();
  EXPECT_EQ(page.button("toggle_raw_calls").text(), "Hide the prompt and the raw answer");
  expect_english(page, "the raw call", {research::sent_prompt(receipt)});

  // Replaces the results full_project recorded, supported with 0.8.
  page.select("hypothesis_status").choose("refuted");
  page.input("confidence").type("0.6");
  page.button("Record results").click();
  EXPECT_EQ(page.label("results_status").text(), "✅ Results of iteration #1 recorded: Refuted, confidence 0.6");
  page.input("confidence").type("much");
  page.button("Record results").click();
  EXPECT_EQ(page.label("results_status").text(), "❌ The confidence must be a number from 0 to 1, not “much”");
  page.input("measurement_name").type("mass");
  page.input("measurement_value").type("12");
  page.input("measurement_unit").type("kg");
  page.button("record_measurement").click();
  EXPECT_EQ(page.label("measurement_status").text(), "✅ Recorded mass = 12 kg for iteration #1");
  // Only yield and mass are recorded for this iteration, so removing volume finds nothing; that is
  // answered with a plain message, not with an error mark.
  page.input("measurement_name").type("volume");
  page.button("remove_measurement").click();
  EXPECT_EQ(page.label("measurement_status").text(), "Iteration #1 has no measurement named “volume”");
  page.button("iteration_note_save").click();
  EXPECT_EQ(page.label("iteration_note_status").text(), "✅ Note saved.");
  expect_english(page, "the iteration page after its changes", {research::sent_prompt(receipt)});
}

// Two models asked at once, their answers side by side and one recorded.
TEST_F(EnglishConsoleTest, AComparison) {
  const std::string id = full_project();
  // Both profiles lead to the same service and get the same answer, so both can be recorded. They
  // are created before the page is opened, whose selects offer them.
  model::create_profile({"first", model_.base_url(), "sk-first-key-1", "model-first"});
  model::create_profile({"second", model_.base_url(), "sk-second-key", "model-second"});
  auto page = in_english("/projects/" + id);
  page.button("comparison_ask").click();
  EXPECT_EQ(page.label("comparison_status").text(), "❌ Choose at least 2 answerers (6 at most)");
  page.select("comparison_who_1").choose("first");
  page.select("comparison_who_2").choose("second");
  page.button("comparison_ask").click();
  EXPECT_EQ(page.label("comparison_status").text(), "⏳ Waiting for the answers… (2 models)");
  page.settle();
  EXPECT_EQ(page.label("comparison_status").text(), "All answers are in: choose the one to record, or “Record none”.");
  const ui::Row* state = row_named(page, "comparison_answers", "Status");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ((*state)[1].text, "✅ Answered");
  EXPECT_EQ(page.select("comparison_record_choice").shown(), (std::vector<std::string>{"Answer A", "Answer B"}));
  page.select("comparison_record_choice").choose("A");
  page.button("comparison_record").click();
  // #3 follows the two iterations full_project made.
  EXPECT_EQ(page.label("comparison_choice_status").text(), "✅ Answer A recorded as iteration #3");
  page.select("comparison_rate_choice").choose("A");
  // No rating was chosen, so the value the select starts with, 3, is given.
  page.button("comparison_rate").click();
  EXPECT_EQ(page.label("comparison_choice_status").text(), "✅ Answer A rated 3");
  expect_english(page, "the comparison");
}

// The charts as files describe themselves in the interface language; their
// data keep their headers.
TEST_F(EnglishConsoleTest, TheChartFiles) {
  const std::string id = full_project();
  i18n::set_language(i18n::Language::En);
  const std::string svg = confidence_svg_download(ui::RouteParams({{"id", id}})).bytes;
  EXPECT_NE(svg.find("<title>Confidence per iteration</title>"), std::string::npos);
  EXPECT_NE(svg.find("Line chart of 2 points"), std::string::npos);
  EXPECT_NE(svg.find("#1: 0.8"), std::string::npos);
  const std::string measured = measurement_svg_download(ui::RouteParams({{"id", id}, {"name", "yield"}})).bytes;
  EXPECT_NE(measured.find("<title>yield per iteration (g)</title>"), std::string::npos);
  EXPECT_FALSE(has_chinese(svg + measured));
  // #2 has no measurement but keeps its line, with value and unit left empty, so the file has one
  // line per iteration below its header.
  EXPECT_EQ(measurement_csv_download(ui::RouteParams({{"id", id}, {"name", "yield"}})).bytes,
            "iteration,yield,unit\r\n1,1234.5,g\r\n2,,\r\n");
  try {
    // Must throw: the line after it is reached only if it does not. An exception of another type
    // would pass the handler by and fail the test.
    measurement_svg_download(ui::RouteParams({{"id", id}, {"name", "mass"}}));
    ADD_FAILURE() << "no such measurement";
  } catch (const ui::NotFound& e) {
    EXPECT_EQ(std::string(e.what()), "Project " + id + " has no measurement “mass”");
  }
}

// A stored time reads in the local zone as the language writes it, with
// UTC in the cell's title; Chinese as it always has.
TEST_F(EnglishConsoleTest, TimesAreLocalWithUtcAtHand) {
  engine::ProjectState p = make_project("Dated");
  // 20:09 UTC is 04:09 the next day eight hours east, so the test also shows that the date moves,
  // from 1 to 2 May. The microseconds are dropped from both texts.
  p.created_at = "2024-05-01T20:09:10.123456+00:00";
  p.save();
  const std::string path = "/projects/" + p.project_id;
  auto page = open(path);
  const ui::Row* created = row_named(page, "project_facts", "创建时间");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ((*created)[1].text, "2024-05-02 04:09");
  EXPECT_EQ((*created)[1].title, "2024-05-01 20:09:10 UTC");
  page.choose_language("en");
  // Looked up again under its English name, since the row's label changed with the language.
  created = row_named(page, "project_facts", "Created");
  ASSERT_NE(created, nullptr);
  // A narrow no-break space stands before AM. The escape takes exactly four hex digits, so the A
  // after it is not part of it.
  EXPECT_EQ((*created)[1].text, "May 2, 2024, 4:09\u202fAM");
  EXPECT_EQ((*created)[1].title, "2024-05-01 20:09:10 UTC");
}

// The same pages left in Chinese.
class ChineseConsoleTest : public EnglishConsoleTest {
 protected:
  // The words in Latin letters of text (digits, units and punctuation apart).
  static std::set<std::string> latin_words(const std::string& text) {
    // Splits text at every byte that is not an ASCII letter, so in_progress gives in and progress,
    // and Chinese characters separate words as spaces do. Each word is returned once.
    std::set<std::string> out;
    std::string w;
    // The added space ends the last word, which would otherwise not be stored.
    for (const char c : text + " ") {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        w += c;
      } else {
        if (!w.empty()) out.insert(w);
        w.clear();
      }
    }
    return out;
  }
};

// In Chinese, a text in Latin letters alone is the researcher's data, a text
// the engine stores, an id or a name; no stored code stands where its name
// belongs.
TEST_F(ChineseConsoleTest, NoEnglishIsLeftButNamesIdentifiersAndData) {
  const std::string id = full_project();
  engine::set_archived(make_project("Old work").project_id, true);
  engine::move_to_trash(make_project("Dropped idea").project_id);
  // The data: every word of the stored files, the workflow's names (given in
  // both languages), and the names the pages use as they are.
  std::set<std::string> allowed = latin_words(
      testing::read_text(home_.projects_dir() / (id + ".json")) +
      " Old work Dropped idea Furnace is slow Ask the board "
      "Repeat once yield Try thinner coatings Micro loop iteration Iteration for completed awaiting researcher input "
      "Kestrova Research Loop API Key Base URL ID English tokens UTC null "
      "test model g s");
  for (const engine::TaskDef& t : engine::ALL_TASKS) allowed.merge(latin_words(std::string(t.label)));
  for (std::int64_t phase = 0; phase < 3; ++phase) allowed.merge(latin_words(engine::phase_name(phase)));
  // These are compared with whole texts, apart from the word check: a code's letters may well be
  // among the words of the stored file, which are allowed.
  const std::set<std::string> codes = {"supported", "refuted",     "inconclusive", "continue", "redirected",
                                       "converged", "aborted",     "full",         "linear",   "loop",
                                       "pending",   "in_progress", "complete",     "true",     "false"};
  for (const std::string& path :
       {std::string("/projects?archived=all"), std::string("/projects?view=trash"),
        "/projects/" + id + "?compare=1+2&measures=*", "/projects/" + id + "/iterations/1",
        "/projects/" + id + "/iterations/2", std::string("/models"), std::string("/settings")}) {
    const auto page = open(path);
    EXPECT_EQ(page.lang(), "zh-CN");
    for (const std::string& t : shown_texts(page)) {
      EXPECT_FALSE(codes.contains(t)) << path << " shows the code " << t << " where its name belongs";
      // One Chinese character is enough to pass, so English words beside Chinese are accepted;
      // only texts without any Chinese go on to the word check.
      if (has_chinese(t)) continue;
      // Only the first project's file gave its words to the allowed set, so the ids of the other
      // projects pass by their proj- prefix instead.
      for (const std::string& w : latin_words(t))
        EXPECT_TRUE(allowed.contains(w) || t.starts_with("proj-")) << path << " shows in English: " << t;
    }
  }
}

}  // namespace
}  // namespace kestrova::desktop::console
