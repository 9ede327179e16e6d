// The research floor without any page: one change under the project's lock,
// and the research run against a model service on 127.0.0.1.
#include "research/research.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/json.h"
#include "engine/engine.h"
#include "engine/project_lock.h"
#include "model/settings.h"
#include "research/project_change.h"
#include "support/fake_model.h"
#include "support/temp_home.h"

namespace kestrova::research {
namespace {

namespace fs = std::filesystem;

class ChangeProjectTest : public testing::TempHomeTest {
 protected:
  std::string saved_project() {
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "t");
    p.save();
    return p.project_id;
  }
};

TEST_F(ChangeProjectTest, ReturnsTheSavedProjectAndTheChangesResult) {
  const std::string id = saved_project();
  const auto changed = change_project(id, [](engine::ProjectState& p) {
    p.set_task("phase0_literature_search", "complete");
    p.save();
    return 7;
  });
  EXPECT_EQ(changed.result, 7);
  EXPECT_EQ(changed.project, engine::ProjectState::load(id));
  EXPECT_EQ(changed.project.task_status("phase0_literature_search"), "complete");

  const auto unit = change_project(id, [](engine::ProjectState& p) { engine::LoopEngine{}.run_iteration(p); });
  EXPECT_EQ(unit.project.iterations.as_array().size(), 1u);
}

// A project that is not there is refused before anything is created.
TEST_F(ChangeProjectTest, UnknownProjectsCreateNothing) {
  for (const std::string id : {"proj-000000000000", "../escape", ""}) {
    bool ran = false;
    EXPECT_THROW(change_project(id, [&](engine::ProjectState&) { ran = true; }), engine::ProjectNotFoundError) << id;
    EXPECT_FALSE(ran);
  }
  EXPECT_FALSE(fs::exists(home_.projects_dir() / "proj-000000000000.json.lock"));
}

// A change that fails leaves the file as it was and the lock free.
TEST_F(ChangeProjectTest, AFailingChangeWritesNothingAndReleasesTheLock) {
  const std::string id = saved_project();
  const std::string before = engine::ProjectState::stored_text(id);
  EXPECT_THROW(change_project(id,
                              [](engine::ProjectState& p) {
                                p.set_task("phase0_literature_search", "complete");
                                throw std::runtime_error("refused");
                              }),
               std::runtime_error);
  EXPECT_EQ(engine::ProjectState::stored_text(id), before);
  EXPECT_TRUE(engine::ProjectLock::try_lock(id).has_value());
}

// Changes from many threads at once each find what the others saved.
TEST_F(ChangeProjectTest, ConcurrentChangesLoseNothing) {
  const std::string id = saved_project();
  constexpr int kThreads = 6, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&id] {
      for (int i = 0; i < kEach; ++i)
        change_project(id, [](engine::ProjectState& p) { engine::LoopEngine{}.run_iteration(p, "q"); });
    });
  }
  for (std::thread& t : threads) t.join();
  const engine::ProjectState p = engine::ProjectState::load(id);
  ASSERT_EQ(p.iterations.as_array().size(), static_cast<std::size_t>(kThreads * kEach));
  for (std::size_t i = 0; i < p.iterations.as_array().size(); ++i)
    EXPECT_EQ(p.iterations.as_array()[i].as_object().find("index")->as_int(), static_cast<std::int64_t>(i + 1));
}

class ResearchRunTest : public ChangeProjectTest {
 protected:
  void SetUp() override {
    model::resolve_settings_path();
    model::save_settings(json::Object{{"base_url", model_.base_url()}, {"api_key", "sk-test-key"}, {"model", "m"}});
  }
  testing::FakeModel model_;
};

// The page at "/" records a placeholder for an answer without an object; the
// console and the command line record nothing for it and keep it in the
// call's receipt.
TEST_F(ResearchRunTest, TheAnswerDecidesWhatIsRecorded) {
  struct Case {
    const char* content;  // the answer's content, as a JSON value
    FrontEnd front_end;
    ResearchOutcome::Kind kind;
    const char* hypothesis;  // of the recorded iteration, or nullptr for none
  };
  using enum ResearchOutcome::Kind;
  const Case cases[] = {
      {R"("{\"hypothesis\": \"H\", \"experiment_design\": \"D\", \"prediction\": \"P\", \"metrics\": [\"m\"]}")",
       FrontEnd::Cli, ModelFilled, "H"},
      {R"("Here it is:\n```json\n{\"hypothesis\": \"F\"}\n```")", FrontEnd::Page, ModelFilled, "F"},
      {R"("prose, no object")", FrontEnd::Page, Placeholder, "my question"},
      {"null", FrontEnd::Page, Placeholder, "my question"},
      {R"("prose, no object")", FrontEnd::Cli, Unstructured, nullptr},
      {R"("prose, no object")", FrontEnd::Console, Unstructured, nullptr},
  };
  for (const Case& c : cases) {
    const std::string id = saved_project();
    model_.answer(c.content);
    const ResearchRun run = run_research(id, "my question", 5, c.front_end);
    EXPECT_EQ(run.outcome.kind, c.kind) << c.content;
    ASSERT_TRUE(run.receipt) << c.content;
    const engine::ProjectState p = engine::ProjectState::load(id);
    if (!c.hypothesis) {
      EXPECT_EQ(run.outcome.headline(),
                "⚠️ 模型没有给出结构化回答；未记录迭代，原文见调用记录");
      EXPECT_EQ(run.receipt->outcome, kUnstructured);
      EXPECT_EQ(run.receipt->answer, "prose, no object");
      EXPECT_FALSE(run.receipt->iteration);
      EXPECT_TRUE(p.iterations.as_array().empty());
      EXPECT_EQ(read_calls(id).receipts.size(), 1u);
      continue;
    }
    EXPECT_EQ(run.outcome.index, 1) << c.content;
    EXPECT_EQ(p.research_mode, "loop");
    const json::Object& it = p.iterations.as_array().at(0).as_object();
    EXPECT_EQ(it.find("abduction")->as_object().find("selected_hypothesis")->as_string(), c.hypothesis) << c.content;
  }
}

TEST_F(ResearchRunTest, FailuresAndMissingKeysWriteNothing) {
  const std::string id = saved_project();
  const std::string before = engine::ProjectState::stored_text(id);
  model_.reply(500, R"({"error": {"message": "down"}})");
  const ResearchOutcome failed = run_research_once(id, "q", 5);
  EXPECT_EQ(failed.kind, ResearchOutcome::Kind::ModelFailed);
  EXPECT_NE(failed.failure.find("500"), std::string::npos) << failed.failure;

  model::save_settings(json::Object{{"base_url", model_.base_url()}, {"api_key", ""}, {"model", "m"}});
  EXPECT_EQ(run_research_once(id, "q", 5).kind, ResearchOutcome::Kind::NoApiKey);
  EXPECT_EQ(model_.bodies().size(), 1u);
  EXPECT_EQ(engine::ProjectState::stored_text(id), before);
}

// The answer is recorded on the project as it is when the answer comes, not
// as it was when the question went out.
TEST_F(ResearchRunTest, FinishingReadsTheProjectAgain) {
  const std::string id = saved_project();
  const std::optional<ResearchRequest> request = prepare_research(id, "q");
  ASSERT_TRUE(request.has_value());
  change_project(id, [](engine::ProjectState& p) {
    p.set_task("phase0_literature_search", "complete");
    p.save();
  });
  ModelReply reply;
  reply.answer = R"({"hypothesis": "H"})";
  const ResearchOutcome outcome = finish_research(*request, reply);
  EXPECT_EQ(outcome.kind, ResearchOutcome::Kind::ModelFilled);
  EXPECT_EQ(engine::ProjectState::load(id).task_status("phase0_literature_search"), "complete");
}

}  // namespace
}  // namespace kestrova::research
