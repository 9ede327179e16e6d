/*
 * Runs the command line against a fake model and checks what it prints, its exit status, and what
 * it leaves in the project file and in the log of call receipts. A test first sets the model's
 * reply, which stays in force until another is set, then runs commands and reads the stored files
 * back. A structured answer adds an iteration and a receipt and gives status 0; prose adds a
 * receipt alone and gives 3; a failed call or a refused run gives 1. Later commands such as calls,
 * verify, show and export read what those runs stored.
 */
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

// Only two fields are given. Tests wrap this text with json::quote, because a model's content is a
// JSON string that itself holds JSON.
const std::string kStructured = R"({"hypothesis": "Spin lifetime falls with temperature", "prediction": "T1 doubles"})";

// Each test starts with stored settings and one new project, whose id is in id_.
class CliRun : public CliTest {
 protected:
  void SetUp() override {
    store_settings();
    id_ = create_cli_project();
  }
  // Reads the project file again on each call, so it shows what the latest command saved.
  json::Array iterations() { return project_file(id_).at("iterations").as_array(); }
  std::string id_;
};

TEST_F(CliRun, RecordsOneIterationAsThePageDoes) {
  model_.answer(json::quote(kStructured));
  // The question is given with spaces around it; the file and the request below both hold it as
  // "why?". The answer is printed just as the model wrote it.
  EXPECT_EQ(ok({"run", id_, "--question", " why? "}), "✅ 迭代 #1 完成（LLM 推理已落盘）\n\n" + kStructured + "\n");
  const json::Object file = project_file(id_);
  // No "loop start" came before this run, yet the project is in loop mode with a limit of 10
  // afterwards.
  EXPECT_EQ(file.at("research_mode").as_string(), "loop");
  EXPECT_EQ(file.at("loop_config").as_object().at("max_iterations").as_int(), 10);
  // This is a reference into file, which therefore has to be a named object that outlives it.
  const json::Object& abduction = file.at("iterations").as_array().at(0).as_object().at("abduction").as_object();
  EXPECT_EQ(abduction.at("observation").as_string(), "why?");
  EXPECT_EQ(abduction.at("selected_hypothesis").as_string(), "Spin lifetime falls with temperature");
  const json::Object body = json::parse(model_.bodies().at(0)).as_object();
  EXPECT_NE(body.at("messages").as_array().back().as_object().at("content").as_string().find("问题：why?\n"),
            std::string::npos);

  // A prose answer records nothing, and the exit status tells it from a model-filled iteration.
  model_.answer(json::quote("prose only"));
  // Prose does not end a repeat: both runs are made and both answers printed, with a blank line
  // between them. A failed call does end it.
  const CliResult prose = cli({"run", id_, "--repeat", "2"});
  EXPECT_EQ(prose.status, 3) << prose.err;
  EXPECT_EQ(prose.out,
            "⚠️ 模型没有给出结构化回答；未记录迭代，原文见调用记录\n\nprose only\n\n"
            "⚠️ 模型没有给出结构化回答；未记录迭代，原文见调用记录\n\nprose only\n");
  EXPECT_EQ(prose.err, "");
  EXPECT_EQ(iterations().size(), 1u);
  // One receipt from the first run and two from the repeat make three, so index 2 is the last. The
  // iterations stay at one.
  const std::vector<research::Receipt> receipts = research::read_calls(id_).receipts;
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_EQ(receipts[2].outcome, research::kUnstructured);
  EXPECT_EQ(receipts[2].answer, "prose only");
}

// The model's words are shown, lines and all, but cannot drive the terminal;
// the project file keeps them as they came.
TEST_F(CliRun, AnswersAreShownWithTheirControlsEscaped) {
  model_.answer(json::quote("line one\n\x1b[2Jline\ttwo\xc2\x9b"));
  const CliResult r = cli({"run", id_});
  EXPECT_EQ(r.status, 3);  // the model gave no structured answer
  EXPECT_EQ(r.out,
            "⚠️ 模型没有给出结构化回答；未记录迭代，原文见调用记录\n\nline "
            "one\n\\x1b[2Jline\ttwo\\u009b\n");
}

// A run likely to pass the project's budget warns on standard error and goes
// on; a partial reasoning mode says what it left out.
TEST_F(CliRun, BudgetWarningsAndPartialModesAreSaid) {
  research::Budget budget;
  // Zero counts as a real limit, not as "no limit", so the first call already brings the warning.
  budget.max_tokens = 0;
  research::save_budget(id_, budget);
  ok({"loop", "start", id_, "--mode", "abduction"});
  model_.answer(json::quote(kStructured));
  const CliResult r = cli({"run", id_});
  EXPECT_EQ(r.status, 0) << r.err;
  // The warning goes to standard error, so the text on standard output can still be compared
  // whole.
  EXPECT_EQ(r.err.rfind("kestrova-cli run: ⚠️ 预算提醒：", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "✅ 迭代 #1 完成（LLM 推理已落盘）\n本次模式只记录溯因阶段；模型回答的其余部分保存在调用记录中\n\n" +
                       kStructured + "\n");
}

TEST_F(CliRun, AFailedModelCallWritesNothing) {
  // The 500 would meet further calls too, so a repeat that went on would leave three request
  // bodies instead of one.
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
  // The delay keeps the run waiting long enough for the lock check and the task command below to
  // happen during the wait.
  model_.reply(200, R"({"choices": [{"message": {"content": "{\"hypothesis\": \"h\"}"}}]})",
               std::chrono::milliseconds(1500));
  // Started without waiting for its end. The loop below holds the test until the request has
  // reached the model.
  CliProcess run({"run", id_});
  while (model_.bodies().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The run is waiting for the model: another writer gets the project meanwhile.
  EXPECT_TRUE(engine::ProjectLock::try_lock(id_));
  // The lock taken above was a temporary and is already let go, so this command can have it. The
  // status must survive the run: if the run saved a copy of the project read before it asked the
  // model, "complete" would be lost.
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
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  // Thirty iterations are coming, so the limit has to be above that; at the limit, runs are
  // refused.
  ok({"loop", "start", id_, "--max", "100"});
  model_.answer(json::quote(kStructured));
  // The page runs on a thread of this process, while the command-line runs are processes of their
  // own, so the lock has to work in both settings.
  std::thread page_side([&] {
    ui::testing::Visit page = open();
    page.select("选择项目").choose(id_);
    for (int i = 0; i < 10; ++i) {
      page.button("跑研究（LLM）").click();
      // The label is read after settling, so it shows the outcome of this click and the next click
      // starts a new run.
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
  // All twenty are started before the first is waited for; waiting inside this loop would run them
  // one by one.
  for (int i = 0; i < 20; ++i) runs.emplace_back(std::vector<std::string>{"run", id_});
  for (CliProcess& p : runs) {
    const CliResult r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Both threads are joined before the files are read, so the checks below see the final state.
  page_side.join();
  statuses.join();
  // Ten page runs and twenty command-line runs give 30 receipts. Writers that read the same last
  // receipt would break the chain here.
  EXPECT_EQ(ok({"verify", id_}), "Chain intact: 30 receipts\n");

  const json::Object file = project_file(id_);
  const json::Array& its = file.at("iterations").as_array();
  ASSERT_EQ(its.size(), 30u);
  // Iterations are numbered from 1, so position 0 holds index 1 and position 29 holds index 30. A
  // number used twice or left out shows up here.
  for (std::size_t i = 0; i < its.size(); ++i)
    EXPECT_EQ(its[i].as_object().at("index").as_int(), static_cast<std::int64_t>(i + 1));
  // The status thread went through the whole catalogue, so a task that is not complete means
  // another writer overwrote it.
  for (const json::Member& m : file.at("tasks").as_object()) EXPECT_EQ(m.value.as_string(), "complete") << m.key;
}

// A distinctive value, so that finding it in the output cannot be chance.
constexpr const char* kKey = "sk-cli-5ecret-K3y-7777";

// The argument is pasted in as it is and must already be valid JSON, which is why callers pass
// json::quote(...). The model name differs from the configured one, so tests can tell the two
// apart, and the token counts add up: 50 + 7 = 57.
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
  // The configured name and the name the reply gave are kept apart.
  EXPECT_EQ(line.at("model").as_string(), "test-model");
  EXPECT_EQ(line.at("answered_model").as_string(), "test-model-0301");
  EXPECT_EQ(json::Value(line.at("tokens")), json::parse(R"({"prompt": 50, "completion": 7, "total": 57})"));
  EXPECT_TRUE(line.at("duration_ms").is_int());
  // The answer gave only hypothesis and prediction but four names are listed, so this is not a
  // copy of the answer's keys.
  EXPECT_EQ(json::Value(line.at("stored_fields")),
            json::parse(R"(["hypothesis", "experiment_design", "prediction", "metrics"])"));

  model_.reply(200, chat_body(json::quote("prose")));
  const CliResult two = cli({"run", id_, "--repeat", "2", "--json"});
  EXPECT_EQ(two.status, 3);
  // Two runs print two lines. The second is then cut out as the text after the first newline.
  ASSERT_EQ(std::count(two.out.begin(), two.out.end(), '\n'), 2) << two.out;
  const json::Object second = json::parse(two.out.substr(two.out.find('\n') + 1)).as_object();
  // No iteration was recorded, so there is no number to give.
  EXPECT_TRUE(second.at("index").is_null());
  EXPECT_EQ(second.at("outcome").as_string(), "unstructured");
  EXPECT_TRUE(second.at("stored_fields").as_array().empty());

  model_.reply(500, "{}");
  // With --json a failed run still prints its line on standard output, besides the message on
  // standard error. Without it, standard output stays empty.
  const CliResult failed = cli({"run", id_, "--json"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(json::parse(failed.out).as_object().at("outcome").as_string(), "failed");
  EXPECT_TRUE(failed.err.starts_with("kestrova-cli run: ❌ LLM call failed: 500")) << failed.err;
}

TEST_F(CliRun, CallsListsTheReceiptsAndVerifyChecksTheChain) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  // A project with no calls yet counts as intact.
  EXPECT_EQ(ok({"verify", id_}), "Chain intact: 0 receipts\n");
  model_.reply(200, chat_body(json::quote(kStructured)));
  ok({"run", id_});
  // A failed call leaves a receipt too, so the listing and the chain below count two.
  model_.reply(503, "{}");
  (void)cli({"run", id_});

  const std::string listing = ok({"calls", id_});
  EXPECT_NE(listing.find("model_filled"), std::string::npos) << listing;
  EXPECT_NE(listing.find("failed (status)"), std::string::npos) << listing;
  // The 503 reply carried no usage, so the sums are those of the first call alone.
  EXPECT_NE(listing.find("2 calls, 1 failed, 50 tokens in, 7 out"), std::string::npos) << listing;
  const json::Object calls = json_of({"calls", id_}).as_object();
  ASSERT_EQ(calls.at("calls").as_array().size(), 2u);
  EXPECT_EQ(calls.at("calls").as_array()[1].as_object().at("http_status").as_int(), 503);
  EXPECT_FALSE(calls.at("torn_tail").as_bool());

  EXPECT_EQ(ok({"verify", id_}), "Chain intact: 2 receipts\n");
  const std::filesystem::path log = home_.projects_dir() / id_ / "calls.jsonl";
  // Both altered logs below are built from this text, so the torn line is gone again when the
  // edited one is written.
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

  // An unknown project gives status 1, a missing argument status 2.
  EXPECT_EQ(cli({"calls", "proj-000000000000"}).status, 1);
  EXPECT_EQ(cli({"verify"}).status, 2);
}

TEST_F(CliRun, ShowMarksPlaceholdersFromTheirReceipts) {
  model_.reply(200, chat_body(json::quote(kStructured)));
  ok({"run", id_});
  // The page at "/" still records a placeholder for a prose answer.
  model_.reply(200, chat_body(json::quote("prose")));
  ui::testing::Visit page = open();
  page.select("选择项目").choose(id_);
  page.button("跑研究（LLM）").click();
  page.settle();
  ok({"loop", "redirect", id_});  // changes the project, not its receipts
  const json::Object shown = json_of({"show", id_}).as_object();
  // The list holds iteration numbers, which start at 1, so [2] is the iteration the page recorded.
  EXPECT_EQ(json::Value(shown.at("placeholder_iterations")), json::parse("[2]"));
  const json::Array& calls = shown.at("iteration_calls").as_array();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].as_object().at("outcome").as_string(), "model_filled");
  EXPECT_EQ(calls[0].as_object().at("total_tokens").as_int(), 57);
  EXPECT_EQ(json::Value(shown.at("project")), json::parse(file_text(id_))) << "the project as stored, unchanged";

  const std::string report = ok({"export", id_, "--markdown"});
  // The report puts together the configured model, the name it answered as, the host and the token
  // counts of the receipt.
  EXPECT_NE(report.find("Model call: test-model (answered as test-model-0301) · 127.0.0.1 · 50 in / 7 out / 57 tokens"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("no structured answer: a placeholder was recorded"), std::string::npos);
}

// Runs made with a known key: the key is in no receipt and no output.
TEST_F(CliRun, TheKeyIsInNoReceiptOrOutput) {
  // This replaces the settings stored by SetUp, so the runs below send the key.
  store_settings(kKey);
  // The key comes back in two ways: here inside an answer, and below inside the body of an error.
  model_.reply(200, chat_body(json::quote(std::string("echo ") + kKey)));
  const CliResult run = cli({"run", id_, "--json"});
  EXPECT_EQ(run.status, 3);
  model_.reply(401, std::string(R"({"error": ")") + kKey + "\"}");
  const CliResult failed = cli({"run", id_});
  // Shows that the key really was sent; otherwise not finding it below would prove nothing.
  EXPECT_EQ(model_.authorizations().back(), std::string("Bearer ") + kKey);

  std::string everything = run.out + run.err + failed.out + failed.err;
  // The first element names its type so that the type of the list can be deduced; the others are
  // converted to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"calls", id_},
                                               {"calls", id_, "--json"},
                                               {"verify", id_},
                                               {"show", id_, "--json"},
                                               {"export", id_, "--markdown"}})
    everything += ok(args);
  // The log is searched as stored as well, since the commands need not print all of it.
  everything += kestrova::testing::read_text(home_.projects_dir() / id_ / "calls.jsonl");
  EXPECT_EQ(everything.find(kKey), std::string::npos);
}

// The messages of the last request the model got.
json::Array last_messages(const kestrova::testing::FakeModel& model) {
  // The model must have had at least one request, since back() needs an element.
  return json::parse(model.bodies().back()).as_object().at("messages").as_array();
}

TEST_F(CliRun, TheMemoryGoesAlongUnlessTurnedOff) {
  model_.answer(json::quote(kStructured));
  ok({"run", id_});
  // Gives iteration 1 a result and a pattern, which the next run's memory has to carry.
  ok({"results", id_, "1", "--status", "refuted", "--confidence", "0.2", "--pattern", "phonons do not matter"});
  ok({"run", id_, "--question", "next?"});
  const json::Array with = last_messages(model_);
  // With memory there are two messages: the memory first, the request itself last.
  ASSERT_EQ(with.size(), 2u);
  const std::string memory = with[0].as_object().at("content").as_string();
  EXPECT_NE(memory.find("- 结果：refuted，置信度 0.2\n"), std::string::npos) << memory;
  EXPECT_NE(memory.find("- 学到的规律：phonons do not matter\n"), std::string::npos) << memory;

  ok({"run", id_, "--question", "next?", "--no-memory"});
  const json::Array without = last_messages(model_);
  ASSERT_EQ(without.size(), 1u);
  // Turning the memory off drops the first message and leaves the request exactly the same.
  EXPECT_EQ(json::Value(without[0]), json::Value(with[1]));
}

TEST_F(CliRun, RunsStopAtConvergence) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  // The limit is below the repeat count, so the repeat has to stop after two of its five runs.
  // That still counts as success.
  ok({"loop", "start", id_, "--max", "2"});
  model_.answer(json::quote(kStructured));
  const CliResult repeat = cli({"run", id_, "--repeat", "5"});
  EXPECT_EQ(repeat.status, 0) << repeat.err;
  EXPECT_TRUE(repeat.out.ends_with("\nStopped: 2 iterations reach the limit of 2: converged\n")) << repeat.out;
  EXPECT_EQ(iterations().size(), 2u);

  const CliResult refused = cli({"run", id_});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("The loop has converged (2 iterations reach the limit of 2: converged); pass "
                             "--past-convergence"),
            std::string::npos)
      << refused.err;
  // The option lets one more run through although the limit of 2 is already reached.
  ok({"run", id_, "--past-convergence"});
  EXPECT_EQ(iterations().size(), 3u);

  // Raising the limit keeps the iterations; --until-converged runs up to it.
  EXPECT_EQ(ok({"loop", "config", id_, "--max", "5", "--min-confidence", "0.8", "--supported-in-a-row", "2"}),
            "Loop settings saved: max 5 iterations, mode full, 2 supported in a row with confidence ≥ 0.8; limit 5 "
            "iterations; 3 iterations kept\n");
  // The limit is 5 and this makes the fourth iteration, so the run ends because of --max-runs and
  // no "Stopped" line is printed. The next command has one iteration left to make.
  EXPECT_EQ(ok({"run", id_, "--until-converged", "--max-runs", "1"}).find("Stopped"), std::string::npos);
  EXPECT_EQ(iterations().size(), 4u);
  EXPECT_TRUE(
      ok({"run", id_, "--until-converged"}).ends_with("Stopped: 5 iterations reach the limit of 5: converged\n"));
  EXPECT_EQ(iterations().size(), 5u);

  // The criteria: two supported in a row at 0.8 or more.
  ok({"loop", "config", id_, "--max", "50"});
  // Only #5 is supported so far, at 0.85, which makes 1 of the 2 needed. The limit is now 50, so
  // the criteria alone decide, and they were kept although this config gave just --max.
  ok({"results", id_, "5", "--status", "supported", "--confidence", "0.85"});
  EXPECT_NE(
      ok({"loop", "status", id_}).find("5 of 50 iterations, 1 of 2 supported in a row with confidence ≥ 0.8: continue"),
      std::string::npos);
  // #4 gets its result after #5, yet the two count as in a row: what matters is the order of the
  // iterations, not of the results.
  ok({"results", id_, "4", "--status", "supported", "--confidence", "0.9"});
  EXPECT_EQ(ok({"loop", "converge", id_}), "continue\ncriteria: #4–#5 supported with confidence ≥ 0.8: converged\n");
  EXPECT_EQ(cli({"run", id_}).status, 1);
}

TEST_F(CliRun, TheResearchersVerdictEndsTheLoop) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  model_.answer(json::quote(kStructured));
  ok({"run", id_});
  // No iteration number is given; the verdict goes to iteration 1, the only one there is.
  EXPECT_EQ(ok({"loop", "mark", id_, "aborted", "--reason", "the cryostat broke"}),
            "Iteration 1 aborted: the cryostat broke\n");
  const CliResult refused = cli({"run", id_});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("#1 marked aborted: aborted"), std::string::npos) << refused.err;
  ok({"run", id_, "--past-convergence"});
  // The reason given with the mark reaches the model through the memory, the first message of the
  // request.
  const std::string memory = last_messages(model_)[0].as_object().at("content").as_string();
  // The project chose no research language, so its memory follows the interface's.
  EXPECT_NE(memory.find("- Decision: aborted (reason for aborted: the cryostat broke)\n"), std::string::npos) << memory;
}

TEST_F(CliRun, LoopStartKeepsIterationsUnlessToldToDropThem) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  ok({"loop", "start", id_});
  ok({"run", id_, "--no-model", "--question", "by hand"});
  ok({"run", id_, "--no-model"});
  const std::string before = file_text(id_);
  // Starting again would drop the two iterations, so it is refused before anything is written and
  // the file stays the same to the byte.
  const CliResult refused = cli({"loop", "start", id_, "--max", "20"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("holds 2 iterations, which 'loop start' would drop"), std::string::npos) << refused.err;
  EXPECT_EQ(file_text(id_), before);
  EXPECT_EQ(ok({"loop", "start", id_, "--max", "20", "--discard-iterations"}),
            "Loop started: max 20 iterations, mode full, 2 iterations dropped\n");
  EXPECT_TRUE(iterations().empty());
}

TEST_F(CliRun, PlainIterationsAreLabelledAndInductionIsNotAskedOfTheModel) {
  // The expectations are the command line's English texts.
  const ScopedVariable english("KESTROVA_LANG", "en");
  // In this mode plain iterations are still recorded, while a run that would ask the model is
  // refused.
  ok({"loop", "start", id_, "--mode", "induction"});
  EXPECT_EQ(ok({"run", id_, "--no-model"}), "Iteration 1 recorded without the model\n");
  EXPECT_NE(ok({"export", id_, "--markdown"}).find("no model: recorded without the model"), std::string::npos);
  const CliResult refused = cli({"run", id_});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Reasoning mode 'induction' records what experiments showed"), std::string::npos)
      << refused.err;
  // No request was made at all, so the refusal comes before the model is called.
  EXPECT_TRUE(model_.bodies().empty());
}

}  // namespace
}  // namespace kestrova::cli::testing
