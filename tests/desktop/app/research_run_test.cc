/*
 * Clicks the Workbench's research button against a fake model service, then compares the status
 * label, the project's JSON file and the requests the model received. A test sets the model's
 * reply before the click, because the click sends the request, and settles the page before it
 * reads the result. ResearchRunTest keeps one open page and one project for this. WaitingRunTest
 * adds a model that holds its answer back, so that a test can act while a run is in flight. What a
 * run writes is judged from the file on disk, not from the page.
 */
#include <filesystem>
#include <thread>

#include "common/json_write.h"
#include "engine/project.h"
#include "research/run_table.h"
#include "workbench_fixture.h"

namespace kestrova::desktop {
namespace {

// Starts each test with a page on which a project has been created and is chosen, so run() can
// click at once.
class ResearchRunTest : public WorkbenchTest {
 protected:
  void SetUp() override {
    // Settings come before open(), because a visit fills its inputs when it is built. A later
    // click on the save button then writes the fake model's address and key back instead of the
    // defaults.
    store_settings();
    page_.emplace(open());
    id_ = create_project(*page_);
  }

  // Runs to the end and returns the final status. It may be called again on the same page: the
  // typed question replaces the one before.
  std::string run(const std::string& question = "") {
    page_->input("研究问题 / 假设提示（留空则自动）").type(question);
    page_->button("跑研究（LLM）").click();
    // Without this wait the label could still show the waiting text.
    page_->settle();
    return page_->label("loop_status").text();
  }
  json::Array iterations() { return project_file(id_).at("iterations").as_array(); }

  // Optional because the visit can be opened only once SetUp has stored the settings.
  std::optional<ui::testing::Visit> page_;
  std::string id_;
};

// The spaces around the hypothesis and the number among the metrics are deliberate: the first are
// trimmed when recorded, the second must stay a number.
const std::string kStructured =
    R"({"hypothesis": " 自旋寿命随温度下降 ", "experiment_design": "ESR at 4 K", "prediction": "T1 doubles", "metrics": ["T1", 2]})";

TEST_F(ResearchRunTest, StructuredAnswerRecordsAModelFilledIteration) {
  // The model's content is a string that holds JSON, so the object is quoted once more before it
  // goes into the response.
  model_.answer(json::quote(kStructured));
  EXPECT_EQ(run("  为什么？ "), "✅ 迭代 #1 完成（LLM 推理已落盘）\n\n" + kStructured);
  json::Object file = project_file(id_);
  // A new project is in "linear" mode. The run itself switches it to "loop" and writes a loop
  // configuration, with no separate step on the page.
  EXPECT_EQ(file.at("research_mode").as_string(), "loop");
  EXPECT_EQ(
      json::dump(file.at("loop_config"), json::Style::SingleLine),
      R"({"max_iterations": 10, "convergence_criteria": "", "reasoning_mode": "full", "checkpoint_on_iteration": true})");
  const json::Object& it = file.at("iterations").as_array().at(0).as_object();
  EXPECT_EQ(it.at("index").as_int(), 1);
  const json::Object& abduction = it.at("abduction").as_object();
  // The question was typed with spaces on both sides and is recorded without them.
  EXPECT_EQ(abduction.at("observation").as_string(), "为什么？");
  EXPECT_EQ(abduction.at("selected_hypothesis").as_string(), "自旋寿命随温度下降");
  const json::Object& deduction = it.at("deduction").as_object();
  EXPECT_EQ(deduction.at("experiment_design").as_string(), "ESR at 4 K");
  EXPECT_EQ(deduction.at("experimental_prediction").as_string(), "T1 doubles");
  EXPECT_EQ(json::dump(deduction.at("metrics"), json::Style::SingleLine), R"(["T1", 2])");
  // The model's answer says nothing about results, so this part holds a fixed text.
  EXPECT_EQ(it.at("induction").as_object().at("results_summary").as_string(),
            "Results pending collection and analysis");
}

TEST_F(ResearchRunTest, RequestCarriesThePromptAsOneUserMessage) {
  // Any answer would do here, since only the request is examined.
  model_.answer(R"("{}")");
  run("");
  // Asserted, not expected, because the next line indexes the first body.
  ASSERT_EQ(model_.bodies().size(), 1u);
  json::Object body = json::parse(model_.bodies()[0]).as_object();
  EXPECT_EQ(body.at("model").as_string(), "test-model");
  const json::Array& messages = body.at("messages").as_array();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].as_object().at("role").as_string(), "user");
  const std::string& prompt = messages[0].as_object().at("content").as_string();
  // An empty question is replaced by a default one in the prompt only.
  EXPECT_NE(prompt.find("课题：Topic。\n问题：请提出一个可验证的研究假设\n"), std::string::npos) << prompt;
  // The engine gets the question as typed: empty here.
  const json::Array its = iterations();
  EXPECT_EQ(its.at(0).as_object().at("abduction").as_object().at("observation").as_string(), "Initial observation");
}

TEST_F(ResearchRunTest, AnswersWithoutAnObjectRecordAPlaceholder) {
  struct Case {
    const char* content;
  };
  // Prose, an empty object and a fenced object with a closing brace inside a string all end in the
  // same placeholder status.
  const Case cases[] = {{"Just prose, no JSON at all."}, {"{}"}, {"```json\n{\"a\": \"}\"}\n```"}};
  int n = 0;
  for (const Case& c : cases) {
    model_.answer(json::quote(c.content));
    // A placeholder is a full iteration and takes a number, so the three cases report #1, #2 and
    // #3.
    ++n;
    EXPECT_EQ(run("q"), "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #" + std::to_string(n) +
                            "）\n\n" + c.content);
  }
  json::Array its = iterations();
  ASSERT_EQ(its.size(), 3u);
  // With no hypothesis from the model, the typed question takes its place.
  EXPECT_EQ(its[2].as_object().at("abduction").as_object().at("selected_hypothesis").as_string(), "q");
}

TEST_F(ResearchRunTest, FencedAnswerIsTakenFromItsBlock) {
  const std::string content = "Here you go:\n```json\n{\"hypothesis\": \"H\", \"metrics\": \"m\"}\n```\nThanks.";
  model_.answer(json::quote(content));
  // The status shows the whole answer, including the prose around the fenced block, although only
  // the block is parsed.
  EXPECT_EQ(run(), "✅ 迭代 #1 完成（LLM 推理已落盘）\n\n" + content);
  const json::Array its = iterations();
  const json::Object& it = its.at(0).as_object();
  EXPECT_EQ(it.at("abduction").as_object().at("selected_hypothesis").as_string(), "H");
  // A lone string is stored as a list of one: "m" becomes ["m"].
  EXPECT_EQ(json::dump(it.at("deduction").as_object().at("metrics"), json::Style::SingleLine), R"(["m"])");
}

TEST_F(ResearchRunTest, ModelFailuresAreShownAndWriteNothing) {
  // The file's full text is kept, so that even a rewrite with a small change would show in the
  // comparison after the loop.
  const std::string before = testing::read_text(home_.projects_dir() / (id_ + ".json"));
  struct Case {
    int status;
    std::string body;
    const char* starts;
  };
  // A body that is not JSON counts as a failed call even with status 200, while valid JSON without
  // the expected fields is reported as an unexpected shape.
  const Case cases[] = {
      {401, R"({"error": "bad key"})", "❌ LLM call failed: "},
      {500, "oops", "❌ LLM call failed: "},
      {200, R"({"error": {"message": "quota"}})", "❌ Unexpected LLM response shape: "},
      {200, "not json", "❌ LLM call failed: "},
  };
  for (const Case& c : cases) {
    model_.reply(c.status, c.body);
    std::string status = run();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(status.rfind(c.starts, 0), 0u) << status;
    EXPECT_EQ(status.find("sk-test"), std::string::npos) << "the key must not be shown";
  }
  EXPECT_EQ(testing::read_text(home_.projects_dir() / (id_ + ".json")), before);
}

TEST_F(ResearchRunTest, StatusNamesTheRefusedStatus) {
  model_.reply(401, "{}");
  EXPECT_NE(run().find("401"), std::string::npos);
  model_.reply(429, "{}");
  EXPECT_NE(run().find("429"), std::string::npos);
}

// A page registered with a research time-out of 0.2 s.
class ShortTimeoutTest : public WorkbenchTest {
 protected:
  // The time-out goes through the constructor because the base fixture registers the page there,
  // before SetUp or the test body runs.
  ShortTimeoutTest() : WorkbenchTest(WorkbenchOptions{.research_chat_timeout = 0.2}) {}
};

TEST_F(ShortTimeoutTest, SlowServiceTimesOutAfterTheRegisteredTimeOut) {
  store_settings();
  auto page = open();
  const std::string id = create_project(page);
  // The reply is delayed by 1500 ms against a limit of 200 ms, so the limit is reached first by a
  // wide margin.
  model_.reply(200, R"({"choices": []})", std::chrono::milliseconds(1500));
  page.button("跑研究（LLM）").click();
  page.settle();
  const std::string status = page.label("loop_status").text();
  EXPECT_EQ(status.rfind("❌ LLM call failed: ", 0), 0u) << status;
  // The project is still in its first mode: a failed run does not start the loop.
  EXPECT_EQ(project_file(id).at("research_mode").as_string(), "linear");
}

TEST_F(ResearchRunTest, NoProjectOrNoKeyStopsEarly) {
  // The project from SetUp exists, but a new visit has none chosen.
  auto fresh = open();
  fresh.button("跑研究（LLM）").click();
  EXPECT_EQ(fresh.label("loop_status").text(), "请先选择项目");
  // A key typed but not saved does not count.
  store_settings("");
  page_->input("API Key").type("sk-typed");
  EXPECT_EQ(run(), "请先在 ① 设置 里填 API Key");
  // Both refusals came before a request was sent.
  EXPECT_TRUE(model_.bodies().empty());
}

TEST_F(ResearchRunTest, LoopGoesOnPastItsMaximum) {
  // One answer serves all the runs below; the fake model repeats it.
  model_.answer(json::quote(R"({"hypothesis": "h"})"));
  for (int i = 1; i <= 10; ++i) run();
  // The stored max_iterations is 10, yet the eleventh run is recorded like the others.
  EXPECT_EQ(run(), "✅ 迭代 #11 完成（LLM 推理已落盘）\n\n{\"hypothesis\": \"h\"}");
  EXPECT_EQ(iterations().size(), 11u);
}

TEST_F(ResearchRunTest, AnswerWithMarkupStaysText) {
  const std::string content = "<img src=x onerror=alert(1)> & <b>bold</b>";
  model_.answer(json::quote(content));
  // The markup reaches the label unchanged, and as it holds no JSON object the run records a
  // placeholder.
  EXPECT_EQ(run(), "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #1）\n\n" + content);
}

TEST_F(ResearchRunTest, DeletedProjectEndsTheRunWithoutWriting) {
  model_.answer(json::quote(R"({"hypothesis": "h"})"));
  run();
  std::filesystem::remove(home_.projects_dir() / (id_ + ".json"));
  // The first run has already sent a request, so the check is that this count does not grow.
  const std::size_t asked = model_.bodies().size();
  EXPECT_EQ(run(), "✅ 迭代 #1 完成（LLM 推理已落盘）\n\n{\"hypothesis\": \"h\"}");  // status unchanged
  EXPECT_EQ(model_.bodies().size(), asked);
  // Saving would create the file again; its absence shows that nothing was saved.
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / (id_ + ".json")));
  EXPECT_EQ(page_->notices().size(), 1u);
}

// Runs against a model that answers only when the test releases it.
class WaitingRunTest : public ResearchRunTest {
 protected:
  // The base comes first, as it provides the page and the project. After hold() a request stays
  // unanswered until release(), and one release also lets later requests through.
  void SetUp() override {
    ResearchRunTest::SetUp();
    model_.answer(json::quote(R"({"hypothesis": "h"})"));
    model_.hold();
  }
  std::string file_text() { return testing::read_text(home_.projects_dir() / (id_ + ".json")); }
  // A second visit with the same project chosen.
  ui::testing::Visit other_visit() {
    // A new visit has no project chosen, so the id must be picked before its run button can be
    // used.
    auto other = open();
    other.select("选择项目").choose(id_);
    return other;
  }
  // Returns once the model has the request, so the run is surely in flight when the test goes on.
  void start_run() {
    // Counted before the click: the request may arrive before the click returns.
    const std::size_t asked = model_.bodies().size();
    page_->button("跑研究（LLM）").click();
    ASSERT_TRUE(model_.wait_for_requests(asked + 1));
  }
};

TEST_F(WaitingRunTest, SilentModelLeavesOtherVisitsUsableAndCancellingWritesNothing) {
  const std::string before = file_text();
  start_run();
  EXPECT_EQ(page_->label("loop_status").text(), "⏳ 等待模型回答… 0 s");
  EXPECT_TRUE(page_->button("跑研究（LLM）").busy());
  EXPECT_FALSE(page_->button("取消").hidden());
  EXPECT_TRUE(page_->waiting());

  // Another visit, and the other controls of this one, keep working.
  auto other = open();
  other.button("保存设置").click();
  EXPECT_EQ(other.label("settings_status").text(), "✅ 已保存");
  page_->button("创建项目").click();
  EXPECT_EQ(page_->label("project_status").text().rfind("✅ 已创建 ", 0), 0u);
  // Creating a project also chose it, so the original one is chosen again.
  page_->select("选择项目").choose(id_);

  // The seconds in the label advance as the page polls.
  EXPECT_TRUE(page_->poll());
  EXPECT_EQ(page_->label("loop_status").text(), "⏳ 等待模型回答… 1 s");

  page_->button("取消").click();
  EXPECT_EQ(page_->label("loop_status").text(), "已取消");
  EXPECT_FALSE(page_->button("跑研究（LLM）").busy());
  EXPECT_TRUE(page_->button("取消").hidden());
  EXPECT_FALSE(page_->waiting());
  // The answer that comes after all is dropped.
  model_.release();
  // Gives the late answer time to arrive, so that a wrongly kept one would show in the label or
  // the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  page_->poll();
  EXPECT_EQ(page_->label("loop_status").text(), "已取消");
  EXPECT_EQ(file_text(), before);
  // Cancelling is the user's own act and raises no notice.
  EXPECT_TRUE(page_->notices().empty());
}

TEST_F(WaitingRunTest, SecondRunOfTheSameProjectIsRefused) {
  auto other = other_visit();
  start_run();
  const std::string before = file_text();
  other.button("跑研究（LLM）").click();
  // The refusal goes by project, not by page: this visit has started nothing itself.
  EXPECT_EQ(other.label("loop_status").text(), "⏳ 该项目已有一次研究在进行，请等它结束");
  EXPECT_FALSE(other.waiting());
  EXPECT_EQ(file_text(), before);
  model_.release();
  page_->settle();
  EXPECT_EQ(page_->label("loop_status").text(), "✅ 迭代 #1 完成（LLM 推理已落盘）\n\n{\"hypothesis\": \"h\"}");
  EXPECT_EQ(iterations().size(), 1u);
  // The refused click never reached the model.
  EXPECT_EQ(model_.bodies().size(), 1u);
  // Once it has ended, the project runs again from any visit.
  other.button("跑研究（LLM）").click();
  other.settle();
  EXPECT_EQ(other.label("loop_status").text().rfind("✅ 迭代 #2 ", 0), 0u);
}

TEST_F(WaitingRunTest, ChangesSavedDuringTheWaitAreKept) {
  start_run();
  // Plays the part of another editor who saves while the model is silent. If the run wrote back a
  // copy loaded before the wait, this task change would be lost.
  engine::ProjectState project = engine::ProjectState::load(id_);
  project.set_task(project.tasks.begin()->first, "complete");
  project.save();
  model_.release();
  page_->settle();
  json::Object file = project_file(id_);
  EXPECT_EQ(file.at("tasks").as_object().begin()->value.as_string(), "complete");
  EXPECT_EQ(file.at("iterations").as_array().size(), 1u);
}

// A run belongs to the program: the page that started it may be left,
// reloaded or closed, and the answer is recorded all the same.
TEST_F(WaitingRunTest, LeavingThePageLeavesTheRunGoing) {
  auto other = other_visit();
  start_run();
  page_->close();
  other.button("跑研究（LLM）").click();  // refused: the run goes on without its page
  EXPECT_EQ(other.label("loop_status").text(), "⏳ 该项目已有一次研究在进行，请等它结束");
  model_.release();
  // With the page closed there is nothing to settle, so the file is read every 10 ms, for about 5
  // s at most.
  for (int i = 0; i < 500 && iterations().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(iterations().size(), 1u);
  EXPECT_EQ(iterations()[0].as_object().at("abduction").as_object().at("selected_hypothesis").as_string(), "h");
  // The iteration can be on disk a moment before the run is taken off the table, and a click in
  // that gap would be refused.
  for (int i = 0; i < 500 && research::runs().running(id_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  other.button("跑研究（LLM）").click();
  other.settle();
  EXPECT_EQ(other.label("loop_status").text().rfind("✅ 迭代 #2 ", 0), 0u);
}

TEST_F(WaitingRunTest, ProjectDeletedDuringTheWaitWritesNothingAndRestoresTheStatus) {
  page_->button("保存设置").click();  // any handler; the loop status is still empty
  start_run();
  std::filesystem::remove(home_.projects_dir() / (id_ + ".json"));
  model_.release();
  page_->settle();
  // The waiting text gives way to what the label held before the run, here nothing.
  EXPECT_EQ(page_->label("loop_status").text(), "");
  EXPECT_FALSE(page_->button("跑研究（LLM）").busy());
  EXPECT_EQ(page_->notices().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / (id_ + ".json")));
}

}  // namespace
}  // namespace kestrova::desktop
