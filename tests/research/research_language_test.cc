// A project's research language: what the model is sent in it, the words of
// the loop's evaluation in each language, the report's language, and the
// choice kept beside the project file and mirrored into it.
#include "research/research_language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json_parse.h"
#include "engine/engine.h"
#include "engine/loop_results.h"
#include "engine/markdown_report.h"
#include "engine/research_language.h"
#include "i18n/language.h"
#include "model/settings.h"
#include "research/call_report.h"
#include "research/loop_settings.h"
#include "research/memory.h"
#include "research/project_change.h"
#include "research/research.h"
#include "research/research_prompt.h"
#include "support/cjk_text.h"
#include "support/fake_model.h"
#include "support/temp_home.h"

namespace kestrova::research {
namespace {

using i18n::Language;
using kestrova::testing::has_chinese;

// The interface language is the process's: every test leaves it as it found it.
class ResearchLanguageTest : public kestrova::testing::TempHomeTest {
 protected:
  // gtest runs TearDown even after a failed ASSERT has cut a test short, so a language set halfway
  // through never leaks into the next test.
  void TearDown() override { i18n::set_language(i18n::kDefaultLanguage); }

  // A saved project in loop mode with one iteration whose results are
  // recorded, and criteria to evaluate: a memory with every kind of line.
  std::string saved_project(const std::string& mode = "full") {
    // Only the id of this copy is used from here on. The later steps work on the stored project
    // through that id, so p goes stale as soon as the loop starts, and saving it again would drop
    // the loop and its iteration.
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "Lenses");
    p.save();
    // The limit 10, the words "p < 0.05" and the pair {0.8, 3} (lowest confidence, supported
    // iterations in a row) come back word for word in the memory lines checked below. Changing one
    // here means changing those texts too.
    start_loop(p.project_id, engine::LoopEngine{}.create_config(10, "p < 0.05", mode), {0.8, 3}, kDefaultMemoryBudget,
               false);
    run_plain_iteration(p.project_id, "Coatings crack above 200 C");
    // This has to follow the plain iteration, because the results are recorded on iteration 1,
    // which must already exist. A refuted status with confidence 0.3 and two patterns gives the
    // memory its results line and its learned patterns line.
    change_project(p.project_id, [](engine::ProjectState& q) {
      engine::IterationResults r;
      r.hypothesis_status = "refuted";
      r.confidence = 0.3;
      r.learned_patterns = {"thin films crack", "thick ones hold"};
      engine::record_results(q, 1, r);
    });
    return p.project_id;
  }
};

// Adds a fake model service to the saved project, so a test can run research for real and then
// read the request that went out. The service is a member, so it is already up when SetUp asks for
// its address.
class ResearchLanguageRunTest : public ResearchLanguageTest {
 protected:
  void SetUp() override {
    model::resolve_settings_path();
    model::save_settings(json::Object{{"base_url", model_.base_url()}, {"api_key", "sk-test-key"}, {"model", "m"}});
    // The answer is encoded twice: a JSON string whose text is itself a JSON object. The object
    // makes the run count as recorded for every front end used here, while plain prose would not
    // for Cli and Console.
    model_.answer(R"("{\"hypothesis\": \"H\"}")");
  }

  // The messages of the last request the service received.
  json::Array sent() { return json::parse(model_.bodies().back()).as_object().at("messages").as_array(); }

  kestrova::testing::FakeModel model_;
};

std::string content(const json::Array& messages, std::size_t i) {
  return messages.at(i).as_object().at("content").as_string();
}

// The request the service receives follows the project's choice, or the
// interface language when it made none; the page at "/" asks as it always has.
TEST_F(ResearchLanguageRunTest, TheRequestIsInTheProjectsResearchLanguage) {
  // An empty chosen means that the project never made a choice; english is the language expected
  // in the request, not a setting.
  struct Case {
    const char* what;
    std::optional<Language> chosen;
    Language interface;
    FrontEnd front_end;
    bool english;
  };
  // The first three rows set the choice against the interface language, so a request that followed
  // the interface would fail. The last two leave the choice out and let the interface decide.
  const Case cases[] = {
      {"English chosen", Language::En, Language::Zh, FrontEnd::Cli, true},
      {"English chosen, the console", Language::En, Language::Zh, FrontEnd::Console, true},
      {"Chinese chosen under an English interface", Language::Zh, Language::En, FrontEnd::Cli, false},
      {"never chosen, Chinese interface", std::nullopt, Language::Zh, FrontEnd::Cli, false},
      {"never chosen, English interface", std::nullopt, Language::En, FrontEnd::Console, true},
  };
  // Each case gets a new project, because the run adds an iteration and the memory is expected to
  // speak of "1 iteration in all".
  for (const Case& c : cases) {
    const std::string id = saved_project();
    // Skipped rather than called with an empty value, so these rows cover a project that never
    // chose, not one whose choice was cleared.
    if (c.chosen) set_research_language(id, c.chosen);
    i18n::set_language(c.interface);
    // Today's messages, built before the run records its iteration.
    const engine::ProjectState before = engine::ProjectState::load(id);
    const json::Array chinese = research_messages(before, load_loop_settings(id), "why?", true);
    ASSERT_TRUE(run_research(id, "why?", 5, c.front_end).outcome.recorded()) << c.what;
    const json::Array messages = sent();
    // Message 0 carries the research memory and message 1 the prompt; the checks below rely on
    // that order.
    ASSERT_EQ(messages.size(), 2u) << c.what;
    if (!c.english) {
      // The whole array is compared, so in Chinese both the memory and the prompt must match
      // exactly what research_messages gives without a language.
      EXPECT_EQ(messages, chinese) << c.what;
      EXPECT_EQ(content(messages, 1), research_prompt("physics", "condensed_matter", "Lenses", "why?")) << c.what;
      continue;
    }
    for (std::size_t i = 0; i < 2; ++i)
      EXPECT_FALSE(has_chinese(content(messages, i))) << c.what << content(messages, i);
    EXPECT_EQ(content(messages, 1),
              "You are a research assistant. Discipline: physics; direction: condensed_matter; topic: Lenses.\n"
              "Question: why?\n"
              "Answer in English. Return exactly one JSON object (no markdown code block), with the fields:\n"
              R"({"hypothesis": "research hypothesis", "experiment_design": "experiment design", )"
              R"("prediction": "testable expected result", "metrics": ["metric 1", "metric 2"]})")
        << c.what;
    const std::string memory = content(messages, 0);
    // The memory is checked in pieces because the iteration's heading holds a timestamp that
    // changes with each run: one piece ends at "(" and the next starts at ")". Each piece is
    // searched for on its own, so their order is not checked.
    for (const char* line :
         {"Research memory (this project's Research Loop so far, newest first; 1 iteration in all)\n",
          "Convergence criteria (in the researcher's words): p < 0.05\n",
          "Evaluable convergence criteria: 3 supported iterations in a row (confidence ≥ 0.8); "
          "iteration limit 10\n",
          "Iteration #1 (", ") [recorded without the model]\n", "- Results: refuted, confidence 0.3\n",
          "- Learned patterns: thin films crack; thick ones hold\n"})
      EXPECT_NE(memory.find(line), std::string::npos) << c.what << ": " << line << "\n" << memory;
  }
}

// Both the choice and the interface are English here, yet the page front end must send a single
// message, without the memory, equal to the prompt built with no language given.
TEST_F(ResearchLanguageRunTest, ThePageAtTheRootAsksAsItAlwaysHas) {
  const std::string id = saved_project();
  set_research_language(id, Language::En);
  i18n::set_language(Language::En);
  ASSERT_TRUE(run_research(id, "why?", 5, FrontEnd::Page).outcome.recorded());
  const json::Array messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(content(messages, 0), research_prompt("physics", "condensed_matter", "Lenses", "why?"));
}

// Each mode's prompt and the memory in English hold no Chinese but what was
// stored; in Chinese they are what they always were.
TEST_F(ResearchLanguageTest, EveryModeAndTheMemoryReadInEnglish) {
  for (const char* mode : {"full", "abduction", "deduction"}) {
    const std::string id = saved_project(mode);
    engine::ProjectState p = engine::ProjectState::load(id);
    LoopSettings settings = load_loop_settings(id);
    // The note is added only to the settings in memory and is never saved. Its timestamp is read
    // from the iteration because that is set when the iteration is recorded and can't be written
    // down beforehand.
    settings.notes.push_back({1, p.iterations.as_array()[0].as_object().at("timestamp").as_string(), "redirected",
                              "the sample was contaminated"});
    for (const char* question : {"", "why?"}) {
      // Leaving the language out must mean Chinese, so callers that pass none keep their text.
      EXPECT_EQ(mode_prompt(p, question, Language::Zh), mode_prompt(p, question)) << mode;
      const std::string prompt = mode_prompt(p, question, Language::En);
      // This holds only because everything stored by saved_project is in English; stored Chinese
      // text would be passed through and fail the check.
      EXPECT_FALSE(has_chinese(prompt)) << prompt;
      EXPECT_NE(prompt.find("Answer in English."), std::string::npos) << prompt;
    }
    // An empty question is replaced by a standard one instead of leaving the line blank.
    EXPECT_NE(mode_prompt(p, "", Language::En).find("Question: Propose a testable research hypothesis\n"),
              std::string::npos);
    EXPECT_EQ(research_memory(p, settings, Language::Zh), research_memory(p, settings));
    const std::string memory = research_memory(p, settings, Language::En);
    EXPECT_FALSE(has_chinese(memory)) << memory;
    EXPECT_NE(memory.find(" (reason for redirected: the sample was contaminated)"), std::string::npos) << memory;
  }
  // Deduction starts from a hypothesis, so a project without iterations needs words in its place.
  // The iterations are emptied only in this copy, not in the saved file.
  engine::ProjectState p = engine::ProjectState::load(saved_project("deduction"));
  p.iterations = json::Array{};
  EXPECT_NE(mode_prompt(p, "", Language::En)
                .find("Current hypothesis: (no hypothesis yet: take the question above as the hypothesis)\n"),
            std::string::npos);
}

// A memory in English keeps within its budget as the Chinese one does, and
// says what it left out.
TEST_F(ResearchLanguageTest, AnEnglishMemoryKeepsItsBudget) {
  // Built in memory and never saved, since research_memory takes the project and settings
  // directly.
  engine::ProjectState p("proj-000000000001", "physics", "condensed_matter", "Spin qubits");
  p.research_mode = "loop";
  p.loop_config = engine::loop_config_to_dict(engine::LoopEngine{}.create_config(1000));
  json::Array its;
  // The 300 hypothesis texts alone come to 9×12 + 90×13 + 201×14 = 4092 bytes, about twice the
  // budget of 2048, so some iterations must be left out.
  for (int i = 1; i <= 300; ++i) {
    engine::Iteration it(i, "2025-03-01T09:30:00Z");
    it.abduction.selected_hypothesis = "hypothesis " + std::to_string(i);
    its.push_back(engine::iteration_to_dict(it));
  }
  p.iterations = std::move(its);
  LoopSettings settings;
  settings.memory_budget = 2048;
  const std::string memory = research_memory(p, settings, Language::En);
  // size() counts bytes, not characters, and covers the closing line about what was left out, so
  // that line has to fit in the budget as well.
  EXPECT_LE(memory.size(), settings.memory_budget);
  EXPECT_FALSE(has_chinese(memory)) << memory;
  EXPECT_NE(memory.find("Earlier iterations (one line each):\n- #"), std::string::npos) << memory;
  EXPECT_NE(memory.find(" earlier iterations not listed (research memory limit 2048 bytes)\n"), std::string::npos)
      << memory;
}

// The loop's evaluation in words, every reason in both languages: the
// Chinese as the pages and the memory have always given it.
TEST_F(ResearchLanguageTest, TheEvaluationInWordsInBothLanguages) {
  using enum engine::EvaluationReason;
  // The first value is the lowest confidence and the second the length of the streak. Without a
  // confidence the texts drop the bracket about it, and with neither value only the iteration
  // limit is named.
  const engine::ConvergenceCriteria strict{0.8, 3}, one{std::nullopt, 1}, none{};
  struct Case {
    engine::EvaluationReason reason;
    std::int64_t iterations, streak, first, last;
    engine::ConvergenceCriteria criteria;
    const char* zh;
    const char* en;
  };
  // In the first CriteriaMet row a streak of 3 from 7 to 9 reads "#7–#9 all supported"; in the
  // second a streak of 1 names just "#9". The last row has 1 iteration and a streak of 1 against
  // 3, which gives the singular "1 iteration" and "1 of the 3 needed".
  const Case cases[] = {
      {NoIterations, 0, 0, 0, 0, none, "还没有迭代：继续", "No iterations yet: continue"},
      {MarkedAborted, 3, 0, 0, 3, none, "#3 由研究者标记为 aborted：已中止",
       "#3 marked aborted by the researcher: aborted"},
      {MarkedConverged, 3, 0, 0, 3, none, "#3 由研究者标记为 converged：已收敛",
       "#3 marked converged by the researcher: converged"},
      {CriteriaMet, 9, 3, 7, 9, strict, "#7–#9 均为 supported，置信度 ≥ 0.8：已收敛",
       "#7–#9 all supported (confidence ≥ 0.8): converged"},
      {CriteriaMet, 9, 1, 9, 9, one, "#9 为 supported：已收敛", "#9 supported: converged"},
      {LimitReached, 10, 0, 0, 10, none, "已有 10 次迭代，达到迭代上限 10：已收敛",
       "10 iterations, the iteration limit of 10 reached: converged"},
      {Redirected, 4, 0, 0, 4, strict, "#4 已重定向：继续", "#4 redirected: continue"},
      {NotYet, 2, 0, 0, 2, none, "已有 2 次迭代，未达到迭代上限 10：继续",
       "2 iterations, under the iteration limit of 10: continue"},
      {NotYet, 1, 1, 1, 1, strict,
       "已有 1 次迭代，未达到迭代上限 10；最近连续 supported，置信度 ≥ 0.8 的迭代 1 次，需要 3 次：继续",
       "1 iteration, under the iteration limit of 10; latest supported (confidence ≥ 0.8) in a row: 1 of the 3 "
       "needed: continue"},
  };
  for (const Case& c : cases) {
    // The evaluation is filled in by hand, so only its wording is tested, not how the engine
    // reaches a reason. The limit is 10 in every row because the expected texts name it.
    engine::ConvergenceEvaluation e;
    e.reason = c.reason;
    e.iterations = c.iterations;
    e.max_iterations = 10;
    e.streak = c.streak;
    e.first = c.first;
    e.last = c.last;
    e.criteria = c.criteria;
    EXPECT_EQ(evaluation_text(e), c.zh);
    EXPECT_EQ(evaluation_text(e, Language::En), c.en);
  }
  const json::Value limit = 10;
  EXPECT_EQ(criteria_text(none, limit), "迭代上限 10");
  EXPECT_EQ(criteria_text(strict, limit), "连续 3 次迭代 supported，置信度 ≥ 0.8；迭代上限 10");
  EXPECT_EQ(criteria_text(one, limit, Language::En), "1 supported iteration in a row; iteration limit 10");
  EXPECT_EQ(criteria_text(strict, limit, Language::En),
            "3 supported iterations in a row (confidence ≥ 0.8); iteration limit 10");
}

// The choice is kept beside the project file and mirrored into its locale
// member; following the interface again forgets it.
TEST_F(ResearchLanguageTest, AChoiceIsKeptAndMirroredIntoTheProjectFile) {
  const std::string id = saved_project();
  // Reads the stored text afresh on each call, so it shows what is in the file and not what a
  // loaded project holds.
  const auto locale = [&] { return json::parse(engine::ProjectState::stored_text(id)).as_object().at("locale"); };
  // The flag tells whether the project chose. Without a choice the language is the interface's,
  // Chinese here, while the file's locale is still "en": locale alone does not tell which language
  // is in use.
  EXPECT_EQ(research_language(id), (ResearchLanguage{Language::Zh, false}));
  EXPECT_EQ(locale().as_string(), "en");
  i18n::set_language(Language::En);
  EXPECT_EQ(research_language(id), (ResearchLanguage{Language::En, false}));

  EXPECT_EQ(set_research_language(id, Language::Zh), (ResearchLanguage{Language::Zh, true}));
  EXPECT_EQ(research_language(id), (ResearchLanguage{Language::Zh, true}));
  EXPECT_EQ(locale().as_string(), "zh");
  EXPECT_EQ(engine::read_research_language(id), Language::Zh);
  // The iterations are kept as they were.
  EXPECT_EQ(engine::ProjectState::load(id).iterations.as_array().size(), 1u);

  // The locale now reads "en" just as it did before any choice; only the true flag tells the two
  // states apart.
  set_research_language(id, Language::En);
  EXPECT_EQ(locale().as_string(), "en");
  EXPECT_EQ(research_language(id), (ResearchLanguage{Language::En, true}));

  i18n::set_language(Language::Zh);
  // Clearing returns the language now in force, the interface's Chinese, but puts the locale back
  // to "en" rather than to that language.
  EXPECT_EQ(set_research_language(id, std::nullopt), (ResearchLanguage{Language::Zh, false}));
  EXPECT_EQ(locale().as_string(), "en");
  EXPECT_FALSE(engine::read_research_language(id));

  // The id is well formed but has no project, and a choice for it is refused.
  EXPECT_THROW(set_research_language("proj-000000000000", Language::En), engine::ProjectNotFoundError);
}

// The words must match exactly, case included. "auto" gives an empty choice, the value that makes
// a project follow the interface again, so an unknown word has to throw or it would pass for
// "auto".
TEST(ResearchLanguageChoiceTest, WordsNameAChoice) {
  EXPECT_EQ(research_language_choice("en"), Language::En);
  EXPECT_EQ(research_language_choice("zh"), Language::Zh);
  EXPECT_EQ(research_language_choice("auto"), std::nullopt);
  for (const char* word : {"", "EN", "fr", "zh_CN", "automatic"})
    EXPECT_THROW(research_language_choice(word), UnknownResearchLanguage) << word;
}

// The report is written in a chosen language; a project that never chose
// keeps its English report, whatever the interface speaks.
TEST_F(ResearchLanguageTest, TheReportIsInTheChosenLanguage) {
  const std::string id = saved_project();
  const std::string english = markdown_report_with_calls(engine::ProjectState::load(id));
  // The report with calls is the engine's own report given notes made from the call log, the
  // iterations and the loop settings, and nothing more.
  EXPECT_EQ(english, engine::markdown_report(engine::ProjectState::load(id),
                                             iteration_notes(read_calls(id), engine::ProjectState::load(id).iterations,
                                                             load_loop_settings(id))));
  EXPECT_NE(english.find("## Workflow\n"), std::string::npos);
  EXPECT_NE(english.find("no model: recorded without the model"), std::string::npos);

  set_research_language(id, Language::Zh);
  const std::string chinese = markdown_report_with_calls(engine::ProjectState::load(id));
  // Only the report's own words change language: the mode name "full" and the stored pattern "thin
  // films crack" stay as they were saved.
  for (const char* part :
       {"## 工作流\n", "## Research Loop\n", "- 推理模式：full\n", "模型调用：无模型：未调用模型而记录", "**溯因**\n",
        "- 学到的规律：\n  - thin films crack\n"})
    EXPECT_NE(chinese.find(part), std::string::npos) << part << "\n" << chinese;

  set_research_language(id, Language::En);
  // Set against the English choice, so a report that followed the interface would come out in
  // Chinese and fail.
  i18n::set_language(Language::Zh);
  EXPECT_NE(markdown_report_with_calls(engine::ProjectState::load(id)).find("## Workflow\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::research
