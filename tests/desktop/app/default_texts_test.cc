// The texts the program has always shown, as it shows them when nobody chose
// a language, and again after a visit chose English and went back: the page
// at "/", its statuses, the engine's placeholders, outcomes and refusals.
// Each is rendered by the code that shows it and compared with its fixed
// wording, character for character.
#include <algorithm>
#include <string>
#include <vector>

#include "common/json_write.h"
#include "disciplines/registry.h"
#include "engine/loop_engine.h"
#include "engine/project.h"
#include "engine/task_catalogue.h"
#include "engine/workflow.h"
#include "i18n/catalogue.h"
#include "i18n/choice.h"
#include "i18n/language.h"
#include "workbench_fixture.h"

namespace kestrova::desktop {
namespace {

// Every text of the page at "/", in the order it shows them.
const std::vector<std::string> kPageTexts = {
    "Kestrova — 科研工作台",
    "① 设置（连大模型）",
    "Base URL",
    "API Key",
    "模型",
    "",
    "保存设置",
    "",
    "② 选方向 & 建项目",
    "学科",
    "研究方向",
    "课题标题",
    "",
    "③ Research Loop",
    "选择项目",
    "研究问题 / 假设提示（留空则自动）",
    "",
    "创建项目",
    "跑研究（LLM）",
    "取消",
};

class DefaultTextsTest : public WorkbenchTest {
 protected:
  // The texts the page shows, and those its actions say, from a fresh visit.
  std::vector<std::string> page_and_statuses() {
    auto page = open();
    std::vector<std::string> out;
    for (const auto& w : page.widgets()) out.push_back(w.text);

    page.button("创建项目").click();
    out.push_back(page.label("project_status").text());
    page.button("跑研究（LLM）").click();
    out.push_back(page.label("loop_status").text());
    page.button("保存设置").click();
    out.push_back(page.label("settings_status").text());
    const std::string id = create_project(page);
    out.push_back(page.label("project_status").text());
    page.button("跑研究（LLM）").click();
    page.settle();
    out.push_back(page.label("loop_status").text());

    store_settings();
    model_.answer(json::quote(R"({"hypothesis": "H", "metrics": ["m"]})"));
    page.button("跑研究（LLM）").click();
    page.settle();
    out.push_back(page.label("loop_status").text());
    model_.answer(json::quote("prose"));
    page.button("跑研究（LLM）").click();
    page.settle();
    out.push_back(page.label("loop_status").text());
    model_.reply(500, "down");
    page.button("跑研究（LLM）").click();
    page.settle();
    const std::string failed = page.label("loop_status").text();
    out.push_back(failed.substr(0, failed.find(": ") + 2));
    // The id is the one part that differs from run to run.
    for (std::string& text : out)
      if (const std::size_t at = text.find(id); at != std::string::npos) text.replace(at, id.size(), "<id>");
    return out;
  }

  // What the engine writes and says by itself.
  static std::vector<std::string> engine_texts() {
    std::vector<std::string> out;
    for (std::int64_t phase : {0, 1, 2, 3}) out.push_back(engine::phase_name(phase));
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "optics", "T");
    p.save();
    const std::vector<engine::MicroIteration> micro = engine::WorkflowEngine{}.micro_loop(p, "phase0_ethics", 1);
    out.push_back(micro.at(0).prompt);
    out.push_back(micro.at(0).outcome);
    engine::LoopEngine loop;
    loop.start_loop(p, {});
    const json::Object it = engine::iteration_to_dict(loop.run_iteration(p));
    for (const char* stage : {"abduction", "deduction", "induction"})
      for (const auto& [key, value] : it.at(stage).as_object())
        if (value.is_string()) out.push_back(value.as_string());
    out.push_back(
        engine::iteration_to_dict(loop.run_iteration(p)).at("abduction").as_object().at("observation").as_string());
    try {
      (void)engine::ProjectState::load("proj-000000000000");
    } catch (const engine::ProjectNotFoundError& e) {
      const std::string what = e.what();
      out.push_back(what.substr(0, what.find(" at ") + 4));
    }
    try {
      (void)disciplines::registry.get("alchemy");
    } catch (const disciplines::UnknownDisciplineError& e) {
      const std::string what = e.what();
      out.push_back(what.substr(0, what.find(" Known: ") + 8));
    }
    return out;
  }
};

const std::vector<std::string> kStatuses = {
    "请填全学科 / 方向 / 标题",
    "请先选择项目",
    "✅ 已保存",
    "✅ 已创建 <id>（19 任务就绪）",
    "请先在 ① 设置 里填 API Key",
    "✅ 迭代 #1 完成（LLM 推理已落盘）\n\n{\"hypothesis\": \"H\", \"metrics\": [\"m\"]}",
    "⚠️ LLM 未返回结构化 JSON，已按占位落盘（迭代 #2）\n\nprose",
    "❌ LLM call failed: ",
};

const std::vector<std::string> kEngineTexts = {
    "Phase 0: Foundation / 构建基础",
    "Phase 1: Execution / 实验执行",
    "Phase 2: Publication / 论文发表",
    "Phase 3",
    "Micro-loop iteration 1 for phase0_ethics",
    "Iteration 1/1 completed — awaiting researcher input",
    "Initial observation",
    "Hypothesis pending formulation",
    "Generated from observation context",
    "If Hypothesis pending formulation holds, then controlled experiment should show predicted effect.",
    "Experiment design pending specification",
    "Results pending collection and analysis",
    "inconclusive",
    "Previous hypothesis 'Hypothesis pending formulation' was inconclusive. ",
    "Project proj-000000000000 not found at ",
    "Unknown discipline 'alchemy'. Known: ",
};

std::vector<std::string> expected_page() {
  std::vector<std::string> out = kPageTexts;
  out.insert(out.end(), kStatuses.begin(), kStatuses.end());
  return out;
}

TEST_F(DefaultTextsTest, EveryFixedTextReadsAsItAlwaysHas) {
  EXPECT_EQ(page_and_statuses(), expected_page());
  EXPECT_EQ(engine_texts(), kEngineTexts);
  // Nothing of the catalogue stands in for them in the default language.
  for (const std::string& text : kPageTexts) EXPECT_EQ(i18n::tr(i18n::language(), text), text);
  for (const engine::TaskDef& t : engine::ALL_TASKS) EXPECT_EQ(i18n::tr(i18n::language(), t.label), t.label);
}

TEST_F(DefaultTextsTest, AVisitThatChoseEnglishAndWentBackReadsTheSame) {
  {
    auto page = open();
    page.choose_language("en");
    ASSERT_EQ(page.lang(), "en");
    page.choose_language("zh");
  }
  EXPECT_EQ(i18n::saved_language(), i18n::Language::Zh);
  EXPECT_EQ(page_and_statuses(), expected_page());
  EXPECT_EQ(engine_texts(), kEngineTexts);
}

}  // namespace
}  // namespace kestrova::desktop
