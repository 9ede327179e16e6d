// Runs that belong to the program: started, followed, cancelled and ended
// against a model service on 127.0.0.1, with no page at all.
#include "research/run_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/files.h"
#include "engine/engine.h"
#include "model/settings.h"
#include "research/receipts.h"
#include "support/fake_model.h"
#include "support/lock_wait.h"
#include "support/temp_home.h"

namespace kestrova::research {
namespace {

class RunTableTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    model::resolve_settings_path();
    model::save_settings(json::Object{{"base_url", model_.base_url()}, {"api_key", "sk-test-key"}, {"model", "m"}});
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "t");
    p.save();
    id_ = p.project_id;
  }
  ResearchRequest request(const std::string& question = "q") { return *prepare_research(id_, question); }
  std::size_t stored_iterations() { return engine::ProjectState::load(id_).iterations.as_array().size(); }

  testing::FakeModel model_;
  std::string id_;
  RunTable table_;
};

TEST_F(RunTableTest, ARunRecordsItsAnswerOnItsOwnThread) {
  std::atomic<int> told{0};
  table_.follow([&] { ++told; });
  model_.answer(R"("{\"hypothesis\": \"H\"}")");
  const std::optional<RunTable::RunId> run = table_.start(request(), 5);
  ASSERT_TRUE(run.has_value());
  const std::optional<RunTable::Ended> ended = table_.wait(*run);
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->cancelled);
  EXPECT_EQ(ended->outcome.kind, ResearchOutcome::Kind::ModelFilled);
  EXPECT_EQ(ended->outcome.index, 1);
  EXPECT_EQ(stored_iterations(), 1u);
  EXPECT_EQ(table_.count(), 0u);
  EXPECT_FALSE(table_.running(id_).has_value());
  EXPECT_EQ(table_.changes(), 2u);  // the start and the end
  // The listener hears of the end after the waiters may have.
  for (int i = 0; i < 1000 && told.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(told.load(), 2);
  // An ended run still answers how it ended.
  EXPECT_EQ(table_.wait(*run)->outcome.index, 1);
  EXPECT_FALSE(table_.wait(*run + 100).has_value());
}

// One run per project: a second is refused while the first waits, whoever
// starts it; once the first has ended, the next starts.
TEST_F(RunTableTest, OneRunPerProjectAtATime) {
  model_.hold();
  model_.answer(R"("prose")");
  const auto first = table_.start(request(), 5);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(model_.wait_for_requests(1));
  EXPECT_EQ(table_.running(id_), first);
  EXPECT_EQ(table_.count(), 1u);
  EXPECT_TRUE(table_.elapsed(*first).has_value());
  EXPECT_FALSE(table_.start(request(), 5).has_value());
  model_.release();
  EXPECT_EQ(table_.wait(*first)->outcome.kind, ResearchOutcome::Kind::Placeholder);
  EXPECT_FALSE(table_.elapsed(*first).has_value());
  const auto second = table_.start(request(), 5);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(table_.wait(*second)->outcome.index, 2);
}

// Cancelling stops the model call at once and writes nothing; a waiter that
// gives up leaves the run going.
TEST_F(RunTableTest, CancellingWritesNothingAndGivingUpWaitingLeavesTheRun) {
  model_.hold();
  const std::string before = engine::ProjectState::stored_text(id_);
  const auto run = table_.start(request(), 30);
  ASSERT_TRUE(model_.wait_for_requests(1));
  {
    std::stop_source giving_up;
    std::jthread waiter([&] { EXPECT_FALSE(table_.wait(*run, giving_up.get_token()).has_value()); });
    giving_up.request_stop();
  }
  EXPECT_TRUE(table_.running(id_).has_value());
  EXPECT_TRUE(table_.cancel(*run));
  const auto ended = table_.wait(*run);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->cancelled);
  EXPECT_FALSE(ended->outcome.recorded());
  EXPECT_FALSE(table_.cancel(*run));
  model_.release();
  EXPECT_EQ(engine::ProjectState::stored_text(id_), before);
  // What the call cost is on record all the same.
  const CallsLog log = read_calls(id_);
  ASSERT_EQ(log.receipts.size(), 1u);
  EXPECT_EQ(log.receipts[0].outcome, "cancelled");
  EXPECT_EQ(log.receipts[0].front_end, "page");
}

TEST_F(RunTableTest, FailuresEndTheRunWithTheirMessage) {
  model_.reply(401, R"({"error": {"message": "bad key"}})");
  const auto failed = table_.start(request(), 5);
  const auto ended = table_.wait(*failed);
  EXPECT_EQ(ended->outcome.kind, ResearchOutcome::Kind::ModelFailed);
  EXPECT_NE(ended->outcome.failure.find("401"), std::string::npos);
  ASSERT_EQ(read_calls(id_).receipts.size(), 1u);
  EXPECT_EQ(read_calls(id_).receipts[0].outcome, "failed");
  EXPECT_EQ(read_calls(id_).receipts[0].http_status, 401);

  // The project went away while the model thought: the run says so.
  model_.answer(R"("{\"hypothesis\": \"H\"}")");
  model_.hold();
  const auto orphan = table_.start(request(), 5);
  ASSERT_TRUE(model_.wait_for_requests(2));
  std::filesystem::remove(home_.projects_dir() / (id_ + ".json"));
  model_.release();
  const auto gone = table_.wait(*orphan);
  EXPECT_NE(gone->error.find("not found"), std::string::npos) << gone->error;
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / (id_ + ".json")));
}

// Ending the program cancels every run still waiting and waits for them.
TEST_F(RunTableTest, CancelAllEndsEveryWaitingRun) {
  model_.hold();
  std::vector<RunTable::RunId> started;
  for (int i = 0; i < 3; ++i) {
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "t");
    p.save();
    started.push_back(*table_.start(*prepare_research(p.project_id, "q"), 30));
  }
  ASSERT_TRUE(model_.wait_for_requests(3));
  table_.cancel_all();
  EXPECT_EQ(table_.count(), 0u);
  for (RunTable::RunId id : started) EXPECT_TRUE(table_.wait(id)->cancelled);
  model_.release();
}

// Another program keeps the project's lock while the answer comes: the
// recording gives up after the bound and gives the answer back, with nothing
// written, not even the receipt (it would need the same lock); the call that
// failed meanwhile is said too, its receipt unwritten.
TEST_F(RunTableTest, ARecordingThatCannotGetTheLockGivesUpAndSaysSo) {
  const testing::ScopedLockWait wait(std::chrono::milliseconds(150));
  const std::filesystem::path file = files::data_dir() / "projects" / (id_ + ".json");
  const std::string before = testing::read_text(file);
  std::optional<engine::ProjectLock> held = engine::ProjectLock::try_lock(id_);
  ASSERT_TRUE(held);
  model_.answer(R"("{\"hypothesis\": \"H\"}")");
  const std::optional<RunTable::Ended> ended = table_.wait(*table_.start(request(), 5));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->outcome.kind, ResearchOutcome::Kind::ProjectBusy);
  EXPECT_EQ(ended->outcome.answer, "{\"hypothesis\": \"H\"}");
  EXPECT_EQ(ended->outcome.text(), "❌ 项目正被另一个程序占用：模型的回答未能记录，原文如下\n\n{\"hypothesis\": \"H\"}");
  EXPECT_TRUE(ended->error.empty()) << ended->error;
  EXPECT_FALSE(ended->receipt.has_value());

  model_.reply(500, "{}");
  const std::optional<RunTable::Ended> failed = table_.wait(*table_.start(request(), 5));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->outcome.kind, ResearchOutcome::Kind::ModelFailed);
  EXPECT_EQ(failed->receipt_error, "项目正被另一个程序占用");

  held.reset();
  EXPECT_EQ(testing::read_text(file), before);
  EXPECT_TRUE(read_calls(id_).receipts.empty());
}

}  // namespace
}  // namespace kestrova::research
