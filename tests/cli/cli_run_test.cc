#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "cli/cli_fixture.h"
#include "common/json_write.h"
#include "engine/task_catalogue.h"
#include "research/call_totals.h"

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

  // A placeholder is recorded, and the exit status tells it from a model-filled iteration.
  model_.answer(json::quote("prose only"));
  const CliResult placeholders = cli({"run", id_, "--repeat", "2"});
  EXPECT_EQ(placeholders.status, 3) << placeholders.err;
  EXPECT_EQ(placeholders.out,
            "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #2）\n\nprose only\n\n"
            "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #3）\n\nprose only\n");
  EXPECT_EQ(placeholders.err, "");
  EXPECT_EQ(iterations().size(), 3u);
}

// The model's words are shown, lines and all, but cannot drive the terminal;
// the project file keeps them as they came.
TEST_F(CliRun, AnswersAreShownWithTheirControlsEscaped) {
  model_.answer(json::quote("line one\n\x1b[2Jline\ttwo\xc2\x9b"));
  const CliResult r = cli({"run", id_});
  EXPECT_EQ(r.status, 3);  // a placeholder: the model gave no structured answer
  EXPECT_EQ(
      r.out,
      "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #1）\n\nline one\n\\x1b[2Jline\ttwo\\u009b\n");
}

// A run likely to pass the project's budget warns on standard error and goes
// on; a partial reasoning mode says what it left out.
TEST_F(CliRun, BudgetWarningsAndPartialModesAreSaid) {
  research::Budget budget;
  budget.max_tokens = 0;
  research::save_budget(id_, budget);
  ok({"loop", "start", id_, "--mode", "abduction"});
  model_.answer(json::quote(kStructured));
  const CliResult r = cli({"run", id_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("kestrova-cli run: ⚠️ 预算提醒：", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "✅ 迭代 #1 完成（LLM 推理已落盘）\n本次模式只记录溯因阶段；模型回答的其余部分保存在调用记录中\n\n" +
                       kStructured + "\n");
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
  EXPECT_EQ(ok({"verify", id_}), "Chain intact: 30 receipts\n");

  const json::Object file = project_file(id_);
  const json::Array& its = file.at("iterations").as_array();
  ASSERT_EQ(its.size(), 30u);
  for (std::size_t i = 0; i < its.size(); ++i)
    EXPECT_EQ(its[i].as_object().at("index").as_int(), static_cast<std::int64_t>(i + 1));
  for (const json::Member& m : file.at("tasks").as_object()) EXPECT_EQ(m.value.as_string(), "complete") << m.key;
}

constexpr const char* kKey = "sk-cli-5ecret-K3y-7777";

std::string chat_body(const std::string& content_json) {
  return R"({"model": "test-model-0301", "choices": [{"message": {"content": )" + content_json +
         R"(}}], "usage": {"prompt_tokens": 50, "completion_tokens": 7, "total_tokens": 57}})";
}

TEST_F(CliRun, JsonGivesOneLinePerRun) {
  model_.reply(200, chat_body(json::quote(kStructured)));
  const std::string out = ok({"run", id_, "--json"});
  const json::Object line = json::parse(out).as_object();
  EXPECT_EQ(line.at("index").as_int(), 1);
  EXPECT_EQ(line.at("outcome").as_string(), "model_filled");
  EXPECT_EQ(line.at("model").as_string(), "test-model");
  EXPECT_EQ(line.at("answered_model").as_string(), "test-model-0301");
  EXPECT_EQ(json::Value(line.at("tokens")), json::parse(R"({"prompt": 50, "completion": 7, "total": 57})"));
  EXPECT_TRUE(line.at("duration_ms").is_int());
  EXPECT_EQ(json::Value(line.at("stored_fields")),
            json::parse(R"(["hypothesis", "experiment_design", "prediction", "metrics"])"));

  model_.reply(200, chat_body(json::quote("prose")));
  const CliResult two = cli({"run", id_, "--repeat", "2", "--json"});
  EXPECT_EQ(two.status, 3);
  ASSERT_EQ(std::count(two.out.begin(), two.out.end(), '\n'), 2) << two.out;
  const json::Object second = json::parse(two.out.substr(two.out.find('\n') + 1)).as_object();
  EXPECT_EQ(second.at("index").as_int(), 3);
  EXPECT_EQ(second.at("outcome").as_string(), "placeholder");
  EXPECT_TRUE(second.at("stored_fields").as_array().empty());

  model_.reply(500, "{}");
  const CliResult failed = cli({"run", id_, "--json"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(json::parse(failed.out).as_object().at("outcome").as_string(), "failed");
  EXPECT_TRUE(failed.err.starts_with("kestrova-cli run: ❌ LLM call failed: 500")) << failed.err;
}

TEST_F(CliRun, CallsListsTheReceiptsAndVerifyChecksTheChain) {
  EXPECT_EQ(ok({"verify", id_}), "Chain intact: 0 receipts\n");
  model_.reply(200, chat_body(json::quote(kStructured)));
  ok({"run", id_});
  model_.reply(503, "{}");
  (void)cli({"run", id_});

  const std::string listing = ok({"calls", id_});
  EXPECT_NE(listing.find("model_filled"), std::string::npos) << listing;
  EXPECT_NE(listing.find("failed (status)"), std::string::npos) << listing;
  EXPECT_NE(listing.find("2 calls, 1 failed, 50 tokens in, 7 out"), std::string::npos) << listing;
  const json::Object calls = json_of({"calls", id_}).as_object();
  ASSERT_EQ(calls.at("calls").as_array().size(), 2u);
  EXPECT_EQ(calls.at("calls").as_array()[1].as_object().at("http_status").as_int(), 503);
  EXPECT_FALSE(calls.at("torn_tail").as_bool());

  EXPECT_EQ(ok({"verify", id_}), "Chain intact: 2 receipts\n");
  const std::filesystem::path log = home_.projects_dir() / id_ / "calls.jsonl";
  const std::string text = kestrova::testing::read_text(log);

  // A torn last line is reported, not a break.
  kestrova::testing::write_text(log, text + "{\"prev\": \"ab");
  EXPECT_EQ(ok({"verify", id_}),
            "Chain intact: 2 receipts\nThe last line is torn (an interrupted write) and was passed over\n");
  EXPECT_TRUE(json_of({"verify", id_}).as_object().at("torn_tail").as_bool());

  // An edited first line breaks the chain at the second.
  std::string edited = text;
  edited.replace(edited.find("\"cli\""), 5, "\"CLI\"");
  kestrova::testing::write_text(log, edited);
  const CliResult broken = cli({"verify", id_});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("kestrova-cli verify: line 2 breaks the chain")) << broken.err;

  EXPECT_EQ(cli({"calls", "proj-000000000000"}).status, 1);
  EXPECT_EQ(cli({"verify"}).status, 2);
}

TEST_F(CliRun, ShowMarksPlaceholdersFromTheirReceipts) {
  model_.reply(200, chat_body(json::quote(kStructured)));
  ok({"run", id_});
  model_.reply(200, chat_body(json::quote("prose")));
  EXPECT_EQ(cli({"run", id_}).status, 3);
  ok({"loop", "redirect", id_});  // changes the project, not its receipts
  const json::Object shown = json_of({"show", id_}).as_object();
  EXPECT_EQ(json::Value(shown.at("placeholder_iterations")), json::parse("[2]"));
  const json::Array& calls = shown.at("iteration_calls").as_array();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].as_object().at("outcome").as_string(), "model_filled");
  EXPECT_EQ(calls[0].as_object().at("total_tokens").as_int(), 57);
  EXPECT_EQ(json::Value(shown.at("project")), json::parse(file_text(id_))) << "the project as stored, unchanged";

  const std::string report = ok({"export", id_, "--markdown"});
  EXPECT_NE(report.find("Model call: test-model (answered as test-model-0301) · 127.0.0.1 · 50 in / 7 out / 57 tokens"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("no structured answer: a placeholder was recorded"), std::string::npos);
}

// Runs made with a known key: the key is in no receipt and no output.
TEST_F(CliRun, TheKeyIsInNoReceiptOrOutput) {
  store_settings(kKey);
  model_.reply(200, chat_body(json::quote(std::string("echo ") + kKey)));
  const CliResult run = cli({"run", id_, "--json"});
  EXPECT_EQ(run.status, 3);
  model_.reply(401, std::string(R"({"error": ")") + kKey + "\"}");
  const CliResult failed = cli({"run", id_});
  EXPECT_EQ(model_.authorizations().back(), std::string("Bearer ") + kKey);

  std::string everything = run.out + run.err + failed.out + failed.err;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"calls", id_},
                                               {"calls", id_, "--json"},
                                               {"verify", id_},
                                               {"show", id_, "--json"},
                                               {"export", id_, "--markdown"}})
    everything += ok(args);
  everything += kestrova::testing::read_text(home_.projects_dir() / id_ / "calls.jsonl");
  EXPECT_EQ(everything.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace kestrova::cli::testing
