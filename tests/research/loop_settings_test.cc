// The loop settings beside a project (criteria, memory budget, notes), the
// loop changes that keep iterations, and the research runs of the console
// and the command line that send the research memory.
#include "research/loop_settings.h"

#include <gtest/gtest.h>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/engine.h"
#include "engine/loop_results.h"
#include "engine/project_notes.h"
#include "model/settings.h"
#include "research/memory.h"
#include "research/project_change.h"
#include "research/research.h"
#include "research/research_prompt.h"
#include "support/fake_model.h"
#include "support/temp_home.h"

namespace kestrova::research {
namespace {

// Works on stored projects by id: each step loads and saves, so a check reads what really reached
// the disk and not an object in memory.
class LoopSettingsTest : public testing::TempHomeTest {
 protected:
  // Makes a project with a started loop and the given number of iterations, without any model. The
  // project is saved first because start_loop finds it by its id.
  std::string looping(int iterations, const std::string& mode = "full") {
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "Spin qubits");
    p.save();
    // The final false refuses to drop iterations; a new project has none, so the start goes
    // through.
    start_loop(p.project_id, engine::LoopEngine{}.create_config(10, "p < 0.05", mode), {}, kDefaultMemoryBudget, false);
    for (int i = 0; i < iterations; ++i)
      change_project(p.project_id, [&](engine::ProjectState& q) {
        // The hypotheses are H1, H2 and so on, matching the iteration numbers, which begin at 1.
        engine::LoopEngine{}.run_iteration(q, "H" + std::to_string(i + 1));
      });
    return p.project_id;
  }
  static json::Array iterations(const std::string& id) { return engine::ProjectState::load(id).iterations.as_array(); }
};

TEST_F(LoopSettingsTest, StartingAnewRefusesToDropIterationsUnlessToldTo) {
  const std::string id = looping(2);
  // Without a number the verdict goes to the latest iteration, here #2. Its reason is kept in the
  // loop settings, apart from the researcher's notes written below.
  decide_iteration(id, std::nullopt, "redirected", "why not");
  engine::write_note(id, engine::NoteOf::Iteration, "1", "the first one's note");
  engine::write_note(id, engine::NoteOf::Project, "", "the project's note");
  const engine::LoopConfig config = engine::LoopEngine{}.create_config(5);
  // Caught by hand because the exception's count has to be looked at, not just its type.
  try {
    start_loop(id, config, {}, kDefaultMemoryBudget, false);
    ADD_FAILURE() << "started";
  } catch (const IterationsWouldBeDropped& e) {
    EXPECT_EQ(e.count(), 2u);
  }
  // The refusal left the iterations, the reason of the verdict and the note as they were.
  EXPECT_EQ(iterations(id).size(), 2u);
  EXPECT_EQ(load_loop_settings(id).notes.size(), 1u);
  EXPECT_EQ(engine::read_notes(id).iterations.size(), 1u);
  // Told to drop them, the call returns how many iterations went.
  EXPECT_EQ(start_loop(id, config, {0.9, 2}, 4096, true), 2u);
  // The next iteration is #1 again: the dropped #1's note is not its note.
  EXPECT_TRUE(engine::read_notes(id).iterations.empty());
  // This note belongs to the project and to no iteration, so it outlives the new start.
  EXPECT_EQ(engine::read_notes(id).project, "the project's note");
  EXPECT_TRUE(iterations(id).empty());
  const LoopSettings stored = load_loop_settings(id);
  EXPECT_EQ(stored.criteria, (engine::ConvergenceCriteria{0.9, 2}));
  EXPECT_EQ(stored.memory_budget, 4096u);
  EXPECT_TRUE(stored.notes.empty());
}

TEST_F(LoopSettingsTest, ConfiguringKeepsIterationsAndNotes) {
  const std::string id = looping(3);
  decide_iteration(id, 2, "redirected", "wrong sample");
  const json::Array before = iterations(id);
  const engine::LoopConfig config = engine::LoopEngine{}.create_config(30, "supported twice", "deduction", false);
  const engine::ProjectState saved = configure_loop(id, config, {0.7, 2}, 8192);
  // New settings take effect around the existing iterations, verdicts included.
  EXPECT_EQ(saved.iterations, json::Value(before));
  EXPECT_EQ(engine::loop_config_from_dict(engine::ProjectState::load(id).loop_config.as_object()), config);
  const LoopSettings stored = load_loop_settings(id);
  EXPECT_EQ(stored.criteria, (engine::ConvergenceCriteria{0.7, 2}));
  EXPECT_EQ(stored.memory_budget, 8192u);
  EXPECT_EQ(stored.notes.size(), 1u);
  // One byte below the least budget is refused, so the limit itself is still allowed.
  EXPECT_THROW(configure_loop(id, config, {}, kLeastMemoryBudget - 1), std::invalid_argument);
  // A confidence of 2.0 can never be reached; such a criterion is refused instead of stored.
  EXPECT_THROW(configure_loop(id, config, {2.0, std::nullopt}, kDefaultMemoryBudget), std::invalid_argument);
}

TEST_F(LoopSettingsTest, VerdictsAreRecordedWithTheirReasons) {
  const std::string id = looping(3);
  // The number returned is that of the iteration decided, which tells the caller which one "the
  // latest" was.
  EXPECT_EQ(decide_iteration(id, std::nullopt, "converged", "three replications agree"), 3);
  EXPECT_EQ(decide_iteration(id, 1, "redirected", "wrong material"), 1);
  EXPECT_EQ(decide_iteration(id, 2, "aborted", ""), 2);
  // There are only three iterations, so #4 does not exist, and "continue" is not a verdict a
  // researcher can give.
  EXPECT_THROW(decide_iteration(id, 4, "aborted", ""), engine::LoopDataError);
  EXPECT_THROW(decide_iteration(id, 1, "continue", ""), engine::LoopDataError);
  const json::Array its = iterations(id);
  EXPECT_EQ(its[0].as_object().at("decision").as_string(), "redirected");
  EXPECT_EQ(its[1].as_object().at("decision").as_string(), "aborted");
  EXPECT_EQ(its[2].as_object().at("decision").as_string(), "converged");
  const LoopSettings stored = load_loop_settings(id);
  // Notes are looked up with the iteration itself, so each one has to find its own reason,
  // whatever the order in which the verdicts were given.
  ASSERT_EQ(stored.notes_of(its[0]).size(), 1u);
  EXPECT_EQ(stored.notes_of(its[0])[0]->reason, "wrong material");
  EXPECT_EQ(stored.notes_of(its[2])[0]->kind, "converged");
  // The latest iteration settles the evaluation: #3 is converged, although #1 was redirected and
  // #2 aborted.
  const engine::ConvergenceEvaluation e = evaluate_loop(id);
  EXPECT_EQ(e.decision, "converged");
  EXPECT_EQ(evaluation_text(e), "#3 由研究者标记为 converged：已收敛");
}

TEST_F(LoopSettingsTest, PlainIterationsAreNotedAsMadeWithoutTheModel) {
  const std::string id = looping(1);
  const engine::Iteration it = run_plain_iteration(id, "by hand");
  EXPECT_EQ(it.index_number(), 2);
  const LoopSettings stored = load_loop_settings(id);
  const json::Array its = iterations(id);
  // The first iteration was made by calling the engine directly, which leaves no such note; only
  // run_plain_iteration writes one.
  EXPECT_FALSE(stored.without_model(its[0]));
  EXPECT_TRUE(stored.without_model(its[1]));
}

// A settings file that does not read, wholly or in part, gives the defaults
// for what it cannot give.
TEST(LoopSettingsText, UnreadablePartsFallBackToTheDefaults) {
  EXPECT_EQ(parse_loop_settings("not json"), LoopSettings{});
  EXPECT_EQ(parse_loop_settings("[]"), LoopSettings{});
  const LoopSettings s = parse_loop_settings(
      R"({"criteria": {"min_confidence": 3, "supported_in_a_row": 2}, "memory_budget_bytes": 10,
          "notes": [{"iteration": 1, "kind": "redirected", "reason": "r"}, {"kind": "x"}, 5]})");
  // Each part is judged by itself: the confidence of 3 is out of range and dropped, while the row
  // of 2 beside it is kept.
  EXPECT_EQ(s.criteria, (engine::ConvergenceCriteria{std::nullopt, 2}));
  EXPECT_EQ(s.memory_budget, kDefaultMemoryBudget);
  // Of the three entries one is a whole note; the second lacks its iteration and the third is not
  // even an object.
  ASSERT_EQ(s.notes.size(), 1u);
  EXPECT_EQ(s.notes[0], (IterationNote{1, "", "redirected", "r"}));
  EXPECT_EQ(parse_loop_settings(json::dump(json::Value(s.to_dict()), json::Style::Indented)), s);
}

// Adds a local model service to the looping projects and points the saved settings at it, so
// research runs reach it without further setup.
class MemoryRunTest : public LoopSettingsTest {
 protected:
  void SetUp() override {
    model::resolve_settings_path();
    model::save_settings(json::Object{{"base_url", model_.base_url()}, {"api_key", "sk-test-key"}, {"model", "m"}});
  }
  // The messages of the request with this index, counted from 0 over the whole test. A request
  // that was never made throws from at().
  json::Array sent(std::size_t i) { return json::parse(model_.bodies().at(i)).as_object().at("messages").as_array(); }
  testing::FakeModel model_;
};

// What iteration 1 showed reaches the model on the second run; the preview
// (plan_run) is what the run sends; and the receipt keeps it as sent.
TEST_F(MemoryRunTest, TheSecondRunCarriesTheFirstOnesResults) {
  // No iterations yet, so the first run below records #1 and sends request 0.
  const std::string id = looping(0);
  model_.answer(json::quote(R"({"hypothesis": "Spin lifetime falls with temperature"})"));
  ASSERT_EQ(run_research(id, "why?", 5, FrontEnd::Cli).outcome.kind, ResearchOutcome::Kind::ModelFilled);
  engine::IterationResults r;
  r.hypothesis_status = "refuted";
  r.confidence = 0.2;
  r.summary = "T1 did not change";
  r.learned_patterns = {"phonons are not the bottleneck"};
  r.next_questions = {"is it charge noise?"};
  change_project(id, [&](engine::ProjectState& p) { engine::record_results(p, 1, r); });

  // Planned before the run: afterwards the project has one more iteration, and the memory in a new
  // plan would differ.
  const RunPlan plan = plan_run(id, "and now?");
  const ResearchRun second = run_research(id, "and now?", 5, FrontEnd::Console);
  const json::Array messages = sent(1);
  EXPECT_EQ(json::Value(messages), json::Value(plan.messages));
  // The memory comes first as a message of its own, the question second.
  ASSERT_EQ(messages.size(), 2u);
  const std::string memory = messages[0].as_object().at("content").as_string();
  // Each result recorded for iteration 1 has to appear with its label, and the last text is the
  // criterion that looping() gave the loop.
  for (const char* expected : {"- 选定假设：Spin lifetime falls with temperature\n", "- 结果：refuted，置信度 0.2\n",
                               "- 结果摘要：T1 did not change\n", "- 学到的规律：phonons are not the bottleneck\n",
                               "- 下一步问题：is it charge noise?\n", "收敛标准（研究者的文字）：p < 0.05"})
    EXPECT_NE(memory.find(expected), std::string::npos) << expected << "\n" << memory;
  EXPECT_EQ(memory.find("理由"), std::string::npos) << "a hypothesis without reasons is not repeated as its rationale";
  EXPECT_TRUE(memory.ends_with("continue\n")) << memory;
  EXPECT_NE(messages[1].as_object().at("content").as_string().find("问题：and now?\n"), std::string::npos);
  ASSERT_TRUE(second.receipt);
  // The receipt holds the body byte for byte as the service received it.
  EXPECT_EQ(second.receipt->request_body, model_.bodies().at(1));

  // Without the memory: the research prompt alone.
  (void)run_research(id, "plain", 5, FrontEnd::Cli, {}, RunOptions{false});
  // With the memory turned off a single message is left, although the project has iterations it
  // could tell of.
  const json::Array plain = sent(2);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].as_object().at("content").as_string(),
            research_prompt("physics", "condensed_matter", "Spin qubits", "plain"));
}

// Each mode asks only for what it keeps, and keeps all of it.
TEST_F(MemoryRunTest, NothingAskedIsDropped) {
  const std::string answer =
      R"({"hypothesis": "H", "rationale": "R", "experiment_design": "D", "prediction": "P", "metrics": ["m"]})";
  // The stored list holds the fields a run in this mode must report as kept, in this order.
  struct Case {
    const char* mode;
    std::vector<std::string> stored;
  };
  const Case cases[] = {{"full", {"hypothesis", "experiment_design", "prediction", "metrics"}},
                        {"abduction", {"hypothesis", "rationale"}},
                        {"deduction", {"experiment_design", "prediction", "metrics"}}};
  for (const Case& c : cases) {
    // One iteration exists beforehand, so the run appends a second and back() is the one it made.
    const std::string id = looping(1, c.mode);
    const std::vector<std::string> asked = asked_fields(c.mode);
    // The model answers exactly what it was asked.
    json::Object reply;
    const json::Object all = json::parse(answer).as_object();
    // A field asked for but absent from the full answer would throw here, so a mode that starts
    // asking for something new cannot slip past this test.
    for (const std::string& f : asked) reply.set(f, all.at(f));
    model_.answer(json::quote(json::dump(json::Value(reply), json::Style::SingleLine)));
    const ResearchRun run = run_research(id, "q", 5, FrontEnd::Cli);
    ASSERT_EQ(run.outcome.kind, ResearchOutcome::Kind::ModelFilled) << c.mode;
    EXPECT_EQ(run.receipt->fields_stored, c.stored) << c.mode;
    // Together with the check above: what was asked for was stored, and nothing the model sent was
    // left over. In full mode this also means no rationale is asked for, as it is not among the
    // stored fields.
    EXPECT_TRUE(run.receipt->fields_not_stored.empty()) << c.mode;
    const json::Object it = iterations(id).back().as_object();
    // Made a std::string first, since comparing two const char* would compare addresses.
    if (std::string(c.mode) == "abduction") {
      EXPECT_EQ(it.at("abduction").as_object().at("selected_hypothesis").as_string(), "H");
      EXPECT_EQ(it.at("abduction").as_object().at("rationale").as_string(), "R");
    } else {
      EXPECT_EQ(it.at("deduction").as_object().at("experiment_design").as_string(), "D");
      // The prediction is stored under a longer name than the one the model is asked for.
      EXPECT_EQ(it.at("deduction").as_object().at("experimental_prediction").as_string(), "P");
    }
  }
  const std::string id = looping(1, "induction");
  EXPECT_THROW(run_research(id, "q", 5, FrontEnd::Console), ModelRunRefused);
  // The three modes above sent one request each. The count staying at 3 shows that the refusal
  // came before anything was sent.
  EXPECT_EQ(model_.bodies().size(), 3u);
}

}  // namespace
}  // namespace kestrova::research
