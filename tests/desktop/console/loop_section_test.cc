/*
 * Drives the desktop console's pages the way a user would, and compares what the widgets say with
 * what the project's file on disk holds. A test usually seeds a project through the engine, opens
 * a page by the project's id, fills inputs, presses a button and then reads both the labels and
 * the stored JSON. Runs that reach the model share the fixture's model_: the reply is set with
 * answer() before the press, hold() keeps it back until release(), and settle() has to come before
 * the outcome is read. Several tests open more than one page on the same project, because a run
 * belongs to the project and not to the page that started it.
 */
#include "console_fixture.h"
#include "engine/loop_results.h"
#include "research/call_totals.h"
#include "research/loop_settings.h"
#include "research/memory.h"
#include "research/receipts.h"

namespace kestrova::desktop::console {
namespace {

using ui::Widget;

// Returns the second cell of the first row whose first cell equals the key. A missing row gives a
// text naming the key, so a failed comparison prints which label was absent; rows are expected to
// have at least two cells.
std::string row_value(const ui::testing::Visit& page, const char* table, const std::string& key) {
  for (const ui::Row& row : page.widget(Widget::Kind::Table, table).rows)
    if (row[0].text == key) return row[1].text;
  return "<missing " + key + ">";
}

// Tests that run the model call store_settings() themselves before opening the page; looping()
// leaves that out.
class LoopTest : public ConsoleTest {
 protected:
  // A project in loop mode with n placeholder iterations.
  engine::ProjectState looping(int n, std::int64_t max = 10) {
    // The limit of 10 lies well above the iteration counts used here, so convergence by limit
    // stays out of the way unless a test passes its own max.
    engine::ProjectState p = make_project();
    _LOOP.start_loop(p, _LOOP.create_config(max));
    // The prompts are H1, H2 and so on, so looping(2) gives #1 with H1 and #2 with H2, which the
    // table test relies on. With n = 0 the project is in loop mode with an empty history.
    for (int i = 0; i < n; ++i) _LOOP.run_iteration(p, "H" + std::to_string(i + 1));
    return p;
  }
};

TEST_F(LoopTest, StartingTheLoopStoresTheConfiguration) {
  engine::ProjectState p = make_project();
  auto page = open_project(p.project_id);
  EXPECT_FALSE(page.button("启动 Research Loop").hidden());
  EXPECT_TRUE(page.button("跑研究（LLM）").hidden());
  EXPECT_EQ(row_value(page, "loop_state", "研究模式"), "线性");

  // 0 is the nearest integer below the smallest limit allowed. The mode read from the file
  // afterwards is still linear, which shows that the refusal comes before anything is saved.
  page.input("max_iterations").type("0");
  page.button("启动 Research Loop").click();
  EXPECT_EQ(page.label("loop_run_status").text(), "❌ 迭代上限须是不小于 1 的整数，而不是“0”");
  EXPECT_EQ(project_file(p.project_id).at("research_mode").as_string(), "linear");

  page.input("max_iterations").type("4");
  page.input("convergence_criteria").type("p < 0.05");
  page.select("reasoning_mode").choose("deduction");
  page.select("checkpoint_on_iteration").choose("false");
  page.button("启动 Research Loop").click();
  // Read after the click, since this is a snapshot of the file and does not follow later changes.
  const json::Object file = project_file(p.project_id);
  EXPECT_EQ(file.at("research_mode").as_string(), "loop");
  // The whole object is compared, so a missing or extra key fails as well. It also pins the types:
  // the typed text 4 is stored as a number and the choice false as a boolean.
  EXPECT_EQ(json::Value(file.at("loop_config")), json::Value(json::Object{{"max_iterations", 4},
                                                                          {"convergence_criteria", "p < 0.05"},
                                                                          {"reasoning_mode", "deduction"},
                                                                          {"checkpoint_on_iteration", false}}));
  // The same visit is checked without reopening, so the press itself has to swap the two buttons.
  EXPECT_TRUE(page.button("启动 Research Loop").hidden());
  EXPECT_FALSE(page.button("跑研究（LLM）").hidden());
  EXPECT_EQ(row_value(page, "loop_state", "迭代上限"), "4");
  EXPECT_EQ(row_value(page, "loop_state", "最新决定"), "无");
}

// What a page sends is JSON, which holds only UTF-8: an event carrying other
// bytes is refused whole and nothing is saved.
TEST_F(LoopTest, AnEventCarryingTextThatIsNotUtf8ChangesNothing) {
  engine::ProjectState p = make_project();
  const std::string before = file_text(p.project_id);
  auto page = open_project(p.project_id);
  // The byte 0xff cannot occur anywhere in valid UTF-8, so this one character is enough to make
  // the whole event unacceptable.
  page.input("convergence_criteria").type("p < \xff");
  // Caught by hand rather than with EXPECT_THROW because the message has to be checked for the 400
  // status. ADD_FAILURE covers the case where nothing is thrown.
  try {
    page.button("启动 Research Loop").click();
    ADD_FAILURE() << "the event was taken";
  } catch (const ui::Error& e) {
    EXPECT_NE(std::string(e.what()).find("was refused (400)"), std::string::npos) << e.what();
  }
  EXPECT_EQ(file_text(p.project_id), before);
}

TEST_F(LoopTest, ResearchRunWithTheModelIsTheWorkbenchsRun) {
  engine::ProjectState p = looping(0);
  store_settings();
  // The argument is itself a JSON string literal, outer quotes included. Once decoded it is an
  // object inside a fenced json block, so this test also covers an answer wrapped in Markdown.
  model_.answer(R"("```json\n{\"hypothesis\": \"界面层不均匀\", \"metrics\": [\"cycle life\"]}\n```")");
  auto page = open_project(p.project_id);
  page.input("question").type("为什么短路？");
  page.button("跑研究（LLM）").click();
  page.settle();
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The same test is used below wherever the rest of a message varies.
  EXPECT_EQ(page.label("loop_run_status").text().rfind("✅ 迭代 #1 完成（LLM 推理已落盘）\n\n", 0), 0u);
  const json::Array its = iterations(project_file(p.project_id));
  ASSERT_EQ(its.size(), 1u);
  EXPECT_EQ(its[0].as_object().at("abduction").as_object().at("selected_hypothesis").as_string(), "界面层不均匀");
  // The typed question is stored as the observation, while the hypothesis comes from the model's
  // answer.
  EXPECT_EQ(its[0].as_object().at("abduction").as_object().at("observation").as_string(), "为什么短路？");
  // The page shows what was recorded.
  EXPECT_EQ(row_value(page, "loop_state", "最新假设"), "界面层不均匀");
  EXPECT_EQ(page.label("history_summary").text(), "共 1 次迭代；第 1 / 1 页（第 1–1 行）。");
}

TEST_F(LoopTest, OneRunPerProjectAcrossTheWorkbenchAndTheProjectPage) {
  engine::ProjectState p = looping(0);
  store_settings();
  // With the reply held back the run cannot finish, and waiting for the first request below makes
  // sure that it is really under way before the page is examined.
  model_.hold();
  auto page = open_project(p.project_id);
  page.button("跑研究（LLM）").click();
  ASSERT_TRUE(model_.wait_for_requests(1));
  EXPECT_TRUE(page.button("跑研究（LLM）").busy());
  EXPECT_FALSE(page.button("cancel_research").hidden());
  // The status, a live region, says once that the run waits; the seconds
  // count beside it, where assistive technology does not read each one out.
  EXPECT_EQ(page.label("loop_run_status").text(), "⏳ 等待模型回答…");
  EXPECT_FALSE(page.widget(Widget::Kind::Label, "loop_run_elapsed").live);
  // Two polls, because one could not show that the status text stays the same while the page goes
  // on refreshing.
  page.poll();
  page.poll();
  EXPECT_EQ(page.label("loop_run_status").text(), "⏳ 等待模型回答…");
  EXPECT_EQ(page.label("loop_run_elapsed").text().rfind("已等待 ", 0), 0u) << page.label("loop_run_elapsed").text();

  auto workbench = open("/");
  // The Workbench is a separate page with no part in starting the run, so its refusal shows that
  // the limit is kept per project.
  workbench.select("选择项目").choose(p.project_id);
  workbench.button("跑研究（LLM）").click();
  EXPECT_EQ(workbench.label("loop_status").text(), "⏳ 该项目已有一次研究在进行，请等它结束");

  page.button("cancel_research").click();
  EXPECT_EQ(page.label("loop_run_status").text(), "已取消");
  EXPECT_EQ(page.label("loop_run_elapsed").text(), "");
  // The reply is let go only after the cancel, so the file must still hold no iteration although
  // the model was free to answer.
  model_.release();
  EXPECT_TRUE(iterations(project_file(p.project_id)).empty());
}

// A project page left or reloaded while its run waits: the run goes on, and
// the page opened anew follows it to its end, cancel button and all.
TEST_F(LoopTest, AReloadedPageFollowsTheRunUnderWay) {
  engine::ProjectState p = looping(0);
  store_settings();
  model_.answer(R"("{\"hypothesis\": \"H\"}")");
  model_.hold();
  {
    auto first = open_project(p.project_id);
    first.button("跑研究（LLM）").click();
    // The first page may close only once the request has reached the model; otherwise there might
    // be no run for the second page to find.
    ASSERT_TRUE(model_.wait_for_requests(1));
    first.close();
  }
  auto again = open_project(p.project_id);
  EXPECT_TRUE(again.waiting());
  EXPECT_TRUE(again.button("跑研究（LLM）").busy());
  EXPECT_FALSE(again.button("cancel_research").hidden());
  EXPECT_EQ(again.label("loop_run_status").text(), "⏳ 等待模型回答…");
  model_.release();
  again.settle();
  EXPECT_EQ(again.label("loop_run_status").text().rfind("✅ 迭代 #1 完成（LLM 推理已落盘）", 0), 0u);
  EXPECT_EQ(row_value(again, "loop_state", "最新假设"), "H");
  // Exactly one iteration: the reopened page followed the existing run and did not start a second
  // one.
  EXPECT_EQ(iterations(project_file(p.project_id)).size(), 1u);
}

// A run started elsewhere (the Workbench, another tab): every open page of
// the project follows it and shows what it recorded, and every page's
// navigation bar says how many runs wait.
TEST_F(LoopTest, OpenPagesFollowARunStartedElsewhere) {
  engine::ProjectState p = looping(0);
  store_settings();
  model_.answer(R"("{\"hypothesis\": \"H\"}")");
  model_.hold();
  auto project_page = open_project(p.project_id);
  auto projects = open("/projects");
  EXPECT_EQ(project_page.nav_status(), "");

  auto workbench = open("/");
  workbench.select("选择项目").choose(p.project_id);
  workbench.button("跑研究（LLM）").click();
  ASSERT_TRUE(model_.wait_for_requests(1));
  // Neither page was pressed, so polling is what brings them the news of the run.
  project_page.poll();
  projects.poll();
  EXPECT_EQ(projects.nav_status(), "⏳ 1 次研究进行中");
  EXPECT_EQ(project_page.nav_status(), "⏳ 1 次研究进行中");
  EXPECT_TRUE(project_page.waiting());
  EXPECT_TRUE(project_page.button("跑研究（LLM）").busy());

  model_.release();
  project_page.settle();
  EXPECT_EQ(project_page.label("loop_run_status").text().rfind("✅ 迭代 #1 完成", 0), 0u);
  EXPECT_EQ(row_value(project_page, "loop_state", "最新假设"), "H");
  // The projects page was not settled with the other one and needs its own poll. With no run left
  // the bar is empty rather than showing a count of 0.
  projects.poll();
  EXPECT_EQ(projects.nav_status(), "");
}

// A reasoning mode that keeps only some of the answer says so; the rest of
// the answer is in the call's receipt.
TEST_F(LoopTest, APartialModeSaysWhatItLeftOut) {
  engine::ProjectState p = make_project();
  _LOOP.start_loop(p, _LOOP.create_config(10, "", "abduction"));
  store_settings();
  model_.answer(R"("{\"hypothesis\": \"H\", \"prediction\": \"P\"}")");
  auto page = open_project(p.project_id);
  page.button("跑研究（LLM）").click();
  page.settle();
  // The label has three parts: the success line, the note on what this mode leaves out, and after
  // a blank line the answer as received, prediction included.
  EXPECT_EQ(page.label("loop_run_status").text(),
            "✅ 迭代 #1 完成（LLM 推理已落盘）\n本次模式只记录溯因阶段；模型回答的其余部分保存在调用记录中\n\n"
            "{\"hypothesis\": \"H\", \"prediction\": \"P\"}");
  EXPECT_EQ(research::read_calls(p.project_id).receipts.at(0).answer, R"({"hypothesis": "H", "prediction": "P"})");
}

// A run that would pass the project's budget is run only when pressed again.
TEST_F(LoopTest, ARunPastTheBudgetAsksFirst) {
  engine::ProjectState p = looping(0);
  store_settings();
  research::Budget budget;
  // With a cap of zero tokens the project's very first run is already past the budget, so no
  // earlier usage has to be set up.
  budget.max_tokens = 0;
  research::save_budget(p.project_id, budget);
  model_.answer(R"("{\"hypothesis\": \"H\"}")");
  auto page = open_project(p.project_id);
  page.button("跑研究（LLM）").click();
  EXPECT_EQ(page.label("loop_run_status").text().rfind("⚠️ 预算提醒：", 0), 0u);
  EXPECT_NE(page.label("loop_run_status").text().find("再按一次“跑研究（LLM）”仍然运行"), std::string::npos);
  // The first press only warns: no request body has reached the model. After the second press
  // there is exactly one, so the confirmed run is sent once.
  EXPECT_TRUE(model_.bodies().empty());
  page.button("跑研究（LLM）").click();
  page.settle();
  EXPECT_EQ(page.label("loop_run_status").text().rfind("✅ 迭代 #1 ", 0), 0u);
  EXPECT_EQ(model_.bodies().size(), 1u);
}

// Escape, while a run waits, is "取消".
TEST_F(LoopTest, EscapeCancelsTheWaitingRun) {
  engine::ProjectState p = looping(0);
  store_settings();
  model_.hold();
  auto page = open_project(p.project_id);
  EXPECT_THROW(page.press_escape(), ui::Error);  // nothing to cancel: the button is hidden
  page.button("跑研究（LLM）").click();
  ASSERT_TRUE(model_.wait_for_requests(1));
  page.press_escape();
  EXPECT_EQ(page.label("loop_run_status").text(), "已取消");
  EXPECT_FALSE(page.waiting());
  // As with the cancel button, the model is released afterwards to show that a cancelled run
  // leaves no iteration behind.
  model_.release();
  EXPECT_TRUE(iterations(project_file(p.project_id)).empty());
}

TEST_F(LoopTest, PlainIterationWithoutTheModel) {
  engine::ProjectState p = looping(0);
  auto page = open_project(p.project_id);
  // Without a model there is nothing to choose between, so the typed prompt itself ends up as
  // selected_hypothesis.
  page.input("hypothesis_prompt").type("Grain boundaries");
  page.button("跑一次迭代（无模型）").click();
  EXPECT_EQ(page.label("loop_run_status").text(), "✅ 迭代 #1 已记录（无模型）");
  const json::Object ab = iterations(project_file(p.project_id))[0].as_object().at("abduction").as_object();
  EXPECT_EQ(ab.at("selected_hypothesis").as_string(), "Grain boundaries");
  EXPECT_TRUE(model_.bodies().empty());
  // The iteration's page says it was made without the model.
  auto it = open("/projects/" + p.project_id + "/iterations/1");
  bool labelled = false;
  // In this table cell 1 holds the field's label and cell 2 its value.
  for (const ui::Row& r : it.widget(Widget::Kind::Table, "iteration_fields").rows)
    labelled = labelled || (r[1].text == "来源 origin" && r[2].text == "无模型迭代（未调用模型）");
  EXPECT_TRUE(labelled);
}

TEST_F(LoopTest, TheTableListsIterationsNewestFirstAndARowOpensEveryField) {
  engine::ProjectState p = looping(2);
  auto page = open_project(p.project_id);
  // A reference into the page's own widget, not a copy, so it must not be used after the page has
  // gone or been changed.
  const auto& table = page.widget(Widget::Kind::Table, "iterations").rows;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0][0].text, "#2");
  EXPECT_EQ(table[0][0].href, "/projects/" + p.project_id + "/iterations/2");
  EXPECT_EQ(table[0][2].text, "H2");
  EXPECT_EQ(table[0][3].text, "未记录");
  // Neither iteration has results, so the table shows a dash for the confidence, while the
  // iteration's own page shows the stored 0.0.
  EXPECT_EQ(table[0][4].text, "—");
  EXPECT_EQ(table[1][0].text, "#1");
  std::vector<ui::Row> rows;
  for (const char* n : {"1", "2"}) {
    auto it = open("/projects/" + p.project_id + "/iterations/" + n);
    // Each row is taken by value because a cell naming its iteration is put in front. That moves
    // the label from cell 1 to cell 2 and the value from cell 2 to cell 3, which is where the
    // lookup below reads them.
    for (ui::Row r : it.widget(Widget::Kind::Table, "iteration_fields").rows) {
      r.insert(r.begin(), ui::Cell(std::string("#") + n));
      rows.push_back(std::move(r));
    }
  }
  auto field = [&](const std::string& n, const std::string& label) {
    for (const ui::Row& r : rows)
      if (r[0].text == n && r[2].text == label) return r[3].text;
    return std::string("<missing>");
  };
  EXPECT_EQ(field("#2", "选定假设 selected_hypothesis"), "H2");
  EXPECT_EQ(field("#2", "实验预测 experimental_prediction"),
            "If H2 holds, then controlled experiment should show predicted effect.");
  EXPECT_EQ(field("#1", "假设状态 hypothesis_status"), "无定论");
  EXPECT_EQ(field("#1", "置信度 confidence"), "0.0");
  EXPECT_EQ(field("#1", "决定 decision"), "继续");
  EXPECT_EQ(field("#1", "样本量 sample_size"), "null");
  // 1 timestamp + 4 + 4 + 5 stage fields + 1 decision for each iteration.
  EXPECT_EQ(rows.size(), 2u * 15u);
}

TEST_F(LoopTest, MetricsAreShownAsAList) {
  engine::ProjectState p = looping(0);
  // The answer is handed to the engine already parsed, so this test needs neither the model nor
  // its settings.
  _LOOP.run_iteration_llm(p, "", json::Object{{"metrics", json::Array{"cycle life", "resistance"}}});
  auto page = open("/projects/" + p.project_id + "/iterations/1");
  // Without this flag the test would pass when the row is missing, since the comparison inside the
  // loop would simply not run.
  bool shown = false;
  for (const ui::Row& r : page.widget(Widget::Kind::Table, "iteration_fields").rows) {
    if (r[1].text == "指标 metrics") {
      EXPECT_EQ(r[2].text, "• cycle life\n• resistance");
      shown = true;
    }
  }
  EXPECT_TRUE(shown);
}

TEST_F(LoopTest, RecordingResultsFillsTheInduction) {
  engine::ProjectState p = looping(2);
  // Results go to #1 of two, leaving #2 without any, so the charts checked further down have both
  // a value and a gap to show.
  auto page = open("/projects/" + p.project_id + "/iterations/1");
  page.input("results_summary").type("短路时间延长 40%");
  page.select("hypothesis_status").choose("supported");
  page.input("confidence").type("0.8");
  // The blank line and the spaces around the second pattern are deliberate: two clean entries must
  // be stored, and the box must then show the tidied list.
  page.input("learned_patterns").type("界面层有效\n\n  厚度重要  \n");
  page.input("next_questions").type("最佳厚度？");
  page.button("记录结果").click();
  EXPECT_EQ(page.label("results_status").text(), "✅ 已记录迭代 #1 的结果：支持，置信度 0.8");
  const json::Object in = iterations(project_file(p.project_id))[0].as_object().at("induction").as_object();
  EXPECT_EQ(in.at("results_summary").as_string(), "短路时间延长 40%");
  EXPECT_EQ(in.at("hypothesis_status").as_string(), "supported");
  EXPECT_EQ(in.at("confidence").as_real(), 0.8);
  EXPECT_EQ(json::Value(in.at("learned_patterns")), json::Value(json::Array{"界面层有效", "厚度重要"}));
  EXPECT_EQ(json::Value(in.at("next_questions")), json::Value(json::Array{"最佳厚度？"}));
  EXPECT_EQ(page.input("learned_patterns").value(), "界面层有效\n厚度重要");
  // The project's charts and table follow; an iteration without results is a gap, not a zero.
  auto project = open_project(p.project_id);
  const auto& confidence = project.widget(Widget::Kind::Chart, "confidence_chart").points;
  ASSERT_EQ(confidence.size(), 2u);
  EXPECT_EQ(confidence[0], (ui::ChartPoint{"#1", 0.8}));
  // The third member marks the gap; the 0 beside it is a filler and not a confidence.
  EXPECT_EQ(confidence[1], (ui::ChartPoint{"#2", 0, true}));
  // #1 counts as supported. #2, though it has no results, still carries the inconclusive status
  // and is counted there, which gives 1, 0 and 1.
  EXPECT_EQ(project.widget(Widget::Kind::Chart, "status_chart").points,
            (std::vector<ui::ChartPoint>{{"支持", 1}, {"反驳", 0}, {"无定论", 1}}));
  // Newest comes first, so row 1 is iteration #1; cell 4 is the confidence that was a dash before
  // results were recorded.
  EXPECT_EQ(project.widget(Widget::Kind::Table, "iterations").rows[1][4].text, "0.8");
  // The iteration's page opened again shows what it holds.
  auto again = open("/projects/" + p.project_id + "/iterations/1");
  EXPECT_EQ(again.input("confidence").value(), "0.8");
}

TEST_F(LoopTest, RefusedResultsWriteNothing) {
  engine::ProjectState p = looping(1);
  const std::string before = file_text(p.project_id);
  struct Case {
    const char* confidence;
    const char* message_start;
  };
  // 1.5 and -0.1 are numbers outside the range, and only the error mark is checked for them. The
  // others must not count as numbers at all: nan would pass a plain test for below 0 or above 1,
  // 0x1p-1 is 0.5 in hexadecimal notation, and 1e-400 is too small for a double.
  for (const Case& c :
       {Case{"1.5", "❌ "}, Case{"-0.1", "❌ "}, Case{"abc", "❌ 置信度须是 0 到 1 之间的数"},
        Case{"", "❌ 置信度须是 0 到 1 之间的数"}, Case{"nan", "❌ 置信度须是 0 到 1 之间的数"},
        Case{"0x1p-1", "❌ 置信度须是 0 到 1 之间的数"}, Case{"1e-400", "❌ 置信度须是 0 到 1 之间的数"}}) {
    auto page = open("/projects/" + p.project_id + "/iterations/1");
    // A valid change is sent along with the bad confidence, so a save of just the good fields
    // would show up in the file comparison.
    page.input("results_summary").type("changed");
    page.input("confidence").type(c.confidence);
    page.button("记录结果").click();
    EXPECT_EQ(page.label("results_status").text().rfind(c.message_start, 0), 0u)
        << c.confidence << ": " << page.label("results_status").text();
    EXPECT_EQ(file_text(p.project_id), before) << c.confidence;
  }
}

TEST_F(LoopTest, ConvergenceWithItsReasonAndRedirect) {
  // One iteration under a limit of 2: 1 is below 2, so the loop continues. The plain iteration
  // added below makes it 2 of 2, which counts as converged.
  engine::ProjectState p = looping(1, 2);
  auto page = open_project(p.project_id);
  EXPECT_EQ(page.label("convergence").text(),
            "最新迭代 #1：converge → 继续\n原因：迭代 #1 未达到迭代上限 2，决定为继续");
  page.button("跑一次迭代（无模型）").click();
  EXPECT_EQ(page.label("convergence").text(), "最新迭代 #2：converge → 已收敛\n原因：迭代 #2 已达到迭代上限 2");

  page.button("重定向最新迭代（redirect）").click();
  EXPECT_EQ(page.label("convergence_status").text(), "✅ 迭代 #2 已重定向");
  EXPECT_EQ(page.label("convergence").text(), "最新迭代 #2：converge → 已重定向\n原因：最新迭代已重定向");
  EXPECT_TRUE(page.button("重定向最新迭代（redirect）").hidden());
  // Both decisions are read back, because redirecting must change the latest iteration and leave
  // the earlier one at continue.
  const json::Array its = iterations(project_file(p.project_id));
  ASSERT_EQ(its.size(), 2u);
  EXPECT_EQ(its[1].as_object().at("decision").as_string(), "redirected");
  EXPECT_EQ(its[0].as_object().at("decision").as_string(), "continue");
}

TEST_F(LoopTest, OddLoopDataIsShownNotFatal) {
  engine::ProjectState p = looping(1);
  // The list is replaced directly to get shapes the page must survive: a stage that is text
  // instead of an object, and an entry that is a bare number. Both still count in the history
  // summary.
  p.iterations = json::Array{json::Object{{"index", 1}, {"abduction", "not an object"}}, 42};
  p.save();
  auto page = open_project(p.project_id);
  EXPECT_EQ(page.label("convergence").text().rfind("❌ 无法判断收敛：", 0), 0u) << page.label("convergence").text();
  EXPECT_EQ(page.label("history_summary").text(), "共 2 次迭代；第 1 / 1 页（第 1–2 行）。");
}

// The preview shows exactly the messages the next run sends: the research
// memory and the prompt, or the prompt alone when the memory is left out.
TEST_F(LoopTest, ThePreviewIsWhatTheRunSends) {
  engine::ProjectState p = looping(1);
  // A refuted result with a learned pattern gives the research memory something recognisable to
  // look for in the preview.
  engine::IterationResults r;
  r.hypothesis_status = "refuted";
  r.confidence = 0.3;
  r.learned_patterns = {"界面层太薄"};
  engine::record_results(p, 1, r);
  store_settings();
  model_.answer(R"("{\"hypothesis\": \"H2\"}")");
  auto page = open_project(p.project_id);
  page.input("question").type("下一步？");
  page.button("show_prompt_preview").click();
  // Copied now, before the run, because the run records an iteration and the label is written
  // again by the second preview.
  const std::string preview = page.label("prompt_preview").text();
  EXPECT_EQ(preview.rfind("【system】\n研究记忆", 0), 0u) << preview;
  EXPECT_NE(preview.find("- 学到的规律：界面层太薄\n"), std::string::npos) << preview;
  page.button("跑研究（LLM）").click();
  page.settle();
  // The messages are taken from the request body that reached the model and rendered by
  // messages_text, so the comparison covers what was sent and not what the page meant to send.
  const json::Array sent = json::parse(model_.bodies().at(0)).as_object().at("messages").as_array();
  EXPECT_EQ(research::messages_text(sent), preview);

  page.select("with_memory").choose("false");
  page.button("show_prompt_preview").click();
  EXPECT_EQ(page.label("prompt_preview").text().rfind("【user】\n", 0), 0u);
  page.button("跑研究（LLM）").click();
  page.settle();
  // Index 1 is the second run. With the memory left out a single user message remains.
  const json::Array plain = json::parse(model_.bodies().at(1)).as_object().at("messages").as_array();
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(research::messages_text(plain), page.label("prompt_preview").text());
}

TEST_F(LoopTest, AProseAnswerRecordsNoIteration) {
  engine::ProjectState p = looping(0);
  store_settings();
  // This is a valid JSON string, but its content is prose with no object in it. The run therefore
  // ends with a warning, and the text is kept in the receipt instead of in an iteration.
  model_.answer(R"("只是一段话")");
  auto page = open_project(p.project_id);
  page.button("跑研究（LLM）").click();
  page.settle();
  EXPECT_EQ(page.label("loop_run_status").text(),
            "⚠️ 模型没有给出结构化回答；未记录迭代，原文见调用记录\n\n只是一段话");
  EXPECT_TRUE(iterations(project_file(p.project_id)).empty());
  const research::Receipt receipt = research::read_calls(p.project_id).receipts.at(0);
  EXPECT_EQ(receipt.outcome, research::kUnstructured);
  EXPECT_EQ(receipt.answer, "只是一段话");
}

TEST_F(LoopTest, SavingLoopSettingsKeepsTheIterations) {
  engine::ProjectState p = looping(2);
  auto page = open_project(p.project_id);
  EXPECT_TRUE(page.button("启动 Research Loop").hidden());
  EXPECT_EQ(page.input("max_iterations").value(), "10");
  const json::Value before = project_file(p.project_id).at("iterations");

  // A confidence above 1 is refused. The value is corrected below before the next save, since the
  // box would otherwise go on blocking it.
  page.input("min_confidence").type("1.2");
  page.button("保存循环设置").click();
  EXPECT_EQ(page.label("loop_run_status").text(), "❌ 最低置信度须是 0 到 1 之间的数，而不是“1.2”");

  page.input("max_iterations").type("20");
  page.input("convergence_criteria").type("两次重复一致");
  page.select("reasoning_mode").choose("deduction");
  page.input("min_confidence").type("0.8");
  page.input("supported_in_a_row").type("2");
  page.input("memory_budget").type("8192");
  page.button("保存循环设置").click();
  EXPECT_EQ(page.label("loop_run_status").text(), "✅ 循环设置已保存（2 次迭代保留）");
  const json::Object file = project_file(p.project_id);
  EXPECT_EQ(json::Value(file.at("iterations")), before);
  // loop_config keeps its four keys; the confidence, the count in a row and the memory budget are
  // read from the loop settings instead. The checkpoint choice was not touched and stays true.
  EXPECT_EQ(json::Value(file.at("loop_config")), json::Value(json::Object{{"max_iterations", 20},
                                                                          {"convergence_criteria", "两次重复一致"},
                                                                          {"reasoning_mode", "deduction"},
                                                                          {"checkpoint_on_iteration", true}}));
  const research::LoopSettings stored = research::load_loop_settings(p.project_id);
  EXPECT_EQ(stored.criteria, (engine::ConvergenceCriteria{0.8, 2}));
  EXPECT_EQ(stored.memory_budget, 8192u);
  // Two iterations are below the limit of 20, and neither has a supported result, so the streak is
  // 0 of the 2 needed and the verdict is to continue.
  EXPECT_EQ(page.label("convergence_evaluation").text(),
            "可判定标准（连续 2 次迭代 supported，置信度 ≥ 0.8；迭代上限 20）：已有 2 次迭代，未达到迭代上限 20；"
            "最近连续 supported，置信度 ≥ 0.8 的迭代 0 次，需要 2 次：继续");
  // A page opened later shows what is stored.
  auto again = open_project(p.project_id);
  EXPECT_EQ(again.input("max_iterations").value(), "20");
  EXPECT_EQ(again.input("supported_in_a_row").value(), "2");
  EXPECT_EQ(again.select("reasoning_mode").value(), "deduction");
}

// Starting the loop where iterations are stored drops them only once the
// page has said how many and the button is pressed again.
TEST_F(LoopTest, StartingAnewAsksNamingTheIterationsItDrops) {
  engine::ProjectState p = make_project();
  // The project is still in linear mode, so the start button is offered, yet it already holds two
  // iterations. They are put in place directly and need the save() below to reach the file.
  p.iterations =
      json::Array{engine::iteration_to_dict(engine::Iteration(1)), engine::iteration_to_dict(engine::Iteration(2))};
  p.save();
  const std::string before = file_text(p.project_id);
  auto page = open_project(p.project_id);
  page.button("启动 Research Loop").click();
  const std::string asks =
      "⚠️ 项目里已有 2 次迭代，启动 Research Loop 会把它们全部删除；"
      "再按一次“启动 Research Loop”确认";
  EXPECT_EQ(page.label("loop_run_status").text(), asks);
  EXPECT_EQ(file_text(p.project_id), before);
  // The second press has to be made on the same visit, where the question was asked.
  page.button("启动 Research Loop").click();
  EXPECT_EQ(page.label("loop_run_status").text(), "✅ Research Loop 已启动（删除了 2 次迭代）");
  EXPECT_TRUE(iterations(project_file(p.project_id)).empty());
}

TEST_F(LoopTest, AConvergedLoopAsksBeforeRunningAgain) {
  // Two iterations under a limit of 2, so the loop has converged before the page opens. The
  // confirmed run still goes through and becomes #3, past the limit.
  engine::ProjectState p = looping(2, 2);
  store_settings();
  model_.answer(R"("{\"hypothesis\": \"H3\"}")");
  auto page = open_project(p.project_id);
  page.button("跑研究（LLM）").click();
  EXPECT_EQ(page.label("loop_run_status").text(),
            "循环已收敛，仍要继续？已有 2 次迭代，达到迭代上限 2：已收敛；再按一次“跑研究（LLM）”继续");
  EXPECT_TRUE(model_.bodies().empty());
  page.button("跑研究（LLM）").click();
  page.settle();
  EXPECT_EQ(page.label("loop_run_status").text().rfind("✅ 迭代 #3 ", 0), 0u);
}

TEST_F(LoopTest, InductionIsRecordedNotAskedOfTheModel) {
  engine::ProjectState p = make_project();
  _LOOP.start_loop(p, _LOOP.create_config(10, "", "induction"));
  _LOOP.run_iteration(p, "H");
  store_settings();
  auto page = open_project(p.project_id);
  EXPECT_NE(page.label("loop_mode_note").text().find("“记录实验结果”"), std::string::npos);
  page.button("跑研究（LLM）").click();
  // Read straight after the click with no settle(), because the refusal comes without a run to
  // wait for.
  EXPECT_EQ(page.label("loop_run_status").text(),
            "⚠️ "
            "归纳（induction）模式记录的是实验结果，由研究者填写，不调用模型：请在“记录实验结果”里记录这次迭代的结果");
  EXPECT_TRUE(model_.bodies().empty());
}

TEST_F(LoopTest, TheResearchersVerdictKeepsItsReason) {
  engine::ProjectState p = looping(2);
  auto page = open_project(p.project_id);
  page.input("decision_reason").type("三次重复都一致");
  page.button("mark_converged").click();
  EXPECT_EQ(page.label("convergence_status").text(), "✅ 迭代 #2 已标记为 converged");
  EXPECT_EQ(page.input("decision_reason").value(), "");
  EXPECT_EQ(iterations(project_file(p.project_id))[1].as_object().at("decision").as_string(), "converged");
  // Two iterations of ten would not converge by the limit, so the verdict here comes from the
  // researcher's mark.
  EXPECT_EQ(page.label("convergence_evaluation").text(),
            "可判定标准（迭代上限 10）：#2 由研究者标记为 converged：已收敛");
  bool shown = false;
  auto it = open("/projects/" + p.project_id + "/iterations/2");
  for (const ui::Row& r : it.widget(Widget::Kind::Table, "iteration_fields").rows)
    shown = shown || (r[1].text == "理由 reason" && r[2].text == "已收敛：三次重复都一致");
  EXPECT_TRUE(shown);

  // A second verdict replaces the stored decision, while the notes grow to two: the earlier reason
  // is kept.
  page.button("mark_aborted").click();
  EXPECT_EQ(iterations(project_file(p.project_id))[1].as_object().at("decision").as_string(), "aborted");
  EXPECT_EQ(research::load_loop_settings(p.project_id).notes.size(), 2u);
}

}  // namespace
}  // namespace kestrova::desktop::console
