#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cli/cli_fixture.h"
#include "common/json_write.h"
#include "engine/task_catalogue.h"

namespace kestrova::cli::testing {
namespace {

const std::string kStructured = R"({"hypothesis": "Spin lifetime falls with temperature", "prediction": "T1 doubles"})";

class CliRun : public CliTest {
 protected:
  void SetUp() override {
    store_settings();
    id_ = create_cli_project();
  }
  json::Array iterations() { return project_file(id_).at("iterations").as_array(); }
  std::string id_;
};

TEST_F(CliRun, RecordsOneIterationAsThePageDoes) {
  model_.answer(json::quote(kStructured));
  EXPECT_EQ(ok({"run", id_, "--question", " why? "}), "✅ 迭代 #1 完成（LLM 推理已落盘）\n\n" + kStructured + "\n");
  const json::Object file = project_file(id_);
  EXPECT_EQ(file.at("research_mode").as_string(), "loop");
  EXPECT_EQ(file.at("loop_config").as_object().at("max_iterations").as_int(), 10);
  const json::Object& abduction = file.at("iterations").as_array().at(0).as_object().at("abduction").as_object();
  EXPECT_EQ(abduction.at("observation").as_string(), "why?");
  EXPECT_EQ(abduction.at("selected_hypothesis").as_string(), "Spin lifetime falls with temperature");
  const json::Object body = json::parse(model_.bodies().at(0)).as_object();
  EXPECT_NE(body.at("messages").as_array()[0].as_object().at("content").as_string().find("问题：why?\n"),
            std::string::npos);

  model_.answer(json::quote("prose only"));
  EXPECT_EQ(ok({"run", id_, "--repeat", "2"}),
            "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #2）\n\nprose only\n\n"
            "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #3）\n\nprose only\n");
  EXPECT_EQ(iterations().size(), 3u);
}

// The model's words are shown, lines and all, but cannot drive the terminal;
// the project file keeps them as they came.
TEST_F(CliRun, AnswersAreShownWithTheirControlsEscaped) {
  model_.answer(json::quote("line one\n\x1b[2Jline\ttwo\xc2\x9b"));
  EXPECT_EQ(
      ok({"run", id_}),
      "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #1）\n\nline one\n\\x1b[2Jline\ttwo\\u009b\n");
}

TEST_F(CliRun, AFailedModelCallWritesNothing) {
  model_.reply(500, "{}");
  const std::string before = file_text(id_);
  const CliResult r = cli({"run", id_, "--repeat", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("kestrova-cli run: ❌ LLM call failed: 500")) << r.err;
  EXPECT_EQ(model_.bodies().size(), 1u) << "the repeat stops at the first failure";
  EXPECT_EQ(file_text(id_), before);
}

TEST_F(CliRun, TheModelWaitHoldsNoLock) {
  model_.reply(200, R"({"choices": [{"message": {"content": "{\"hypothesis\": \"h\"}"}}]})",
               std::chrono::milliseconds(1500));
  CliProcess run({"run", id_});
  while (model_.bodies().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The run is waiting for the model: another writer gets the project meanwhile.
  EXPECT_TRUE(engine::ProjectLock::try_lock(id_));
  ok({"task", id_, "phase0_ethics", "complete"});
  const CliResult r = run.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  const json::Object file = project_file(id_);
  EXPECT_EQ(file.at("tasks").as_object().at("phase0_ethics").as_string(), "complete");
  EXPECT_EQ(file.at("iterations").as_array().size(), 1u);
}

// Twenty command-line runs at once, ten page runs one after another and a
// stream of status changes, all on one project: nothing saved is lost.
TEST_F(CliRun, ConcurrentWritersLoseNoChange) {
  model_.answer(json::quote(kStructured));
  std::thread page_side([&] {
    ui::testing::Visit page = open();
    page.select("选择项目").choose(id_);
    for (int i = 0; i < 10; ++i) {
      page.button("跑研究（LLM）").click();
      page.settle();
      EXPECT_TRUE(page.label("loop_status").text().starts_with("✅ 迭代 #")) << page.label("loop_status").text();
    }
  });
  std::thread statuses([&] {
    for (const engine::TaskDef& t : engine::ALL_TASKS) {
      const CliResult r = run_cli({"task", id_, std::string(t.id), "complete"});
      EXPECT_EQ(r.status, 0) << r.err;
    }
  });
  std::vector<CliProcess> runs;
  for (int i = 0; i < 20; ++i) runs.emplace_back(std::vector<std::string>{"run", id_});
  for (CliProcess& p : runs) {
    const CliResult r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
  }
  page_side.join();
  statuses.join();

  const json::Object file = project_file(id_);
  const json::Array& its = file.at("iterations").as_array();
  ASSERT_EQ(its.size(), 30u);
  for (std::size_t i = 0; i < its.size(); ++i)
    EXPECT_EQ(its[i].as_object().at("index").as_int(), static_cast<std::int64_t>(i + 1));
  for (const json::Member& m : file.at("tasks").as_object()) EXPECT_EQ(m.value.as_string(), "complete") << m.key;
}

}  // namespace
}  // namespace kestrova::cli::testing
