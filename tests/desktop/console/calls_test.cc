// The receipts on the project page: each model-made iteration's call in the
// history, the totals, the chain check, the budget, and the download.
#include <httplib.h>

#include "common/json_write.h"
#include "console_fixture.h"
#include "model/profiles.h"
#include "research/call_totals.h"
#include "research/receipts.h"
#include "research/research.h"
#include "support/browser_entry.h"
#include "ui/server.h"

namespace kestrova::desktop::console {
namespace {

using ui::Widget;

// Kept distinctive so that the download test can search its collected output for it.
constexpr const char* kKey = "sk-console-5ecret-K3y-42";

// content_json goes in as it stands, so it must already be a JSON value: a structured answer is an
// object quoted once more as a string. The served name differs from the profile's test-model,
// which lets the tests tell the two apart.
std::string chat_body(const std::string& content_json) {
  return R"({"model": "m-served", "choices": [{"message": {"content": )" + content_json +
         R"(}}], "usage": {"prompt_tokens": 1000, "completion_tokens": 200, "total_tokens": 1200}})";
}

class CallsTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // The prices are per million tokens, 2 for input and 8 for output, so one reply of chat_body
    // costs 0.002 + 0.0016 = 0.0036.
    model::create_profile({"paid", model_.base_url(), kKey, "test-model", 2.0, 8.0});
    model::use_profile("paid");
  }

  engine::ProjectState looping() {
    engine::ProjectState p = make_project();
    _LOOP.start_loop(p, _LOOP.create_config());
    return p;
  }

  research::ResearchRun run(const std::string& id, const std::string& question = "为什么？") {
    return research::run_research(id, question, 5, research::FrontEnd::Console);
  }

  // The rows of the model call on an iteration's page, field -> content.
  static std::map<std::string, std::string> call_rows(ui::testing::Visit& page) {
    // Keyed by the second column. An iteration without a call gives an empty map, and at() on a
    // row that is not shown throws and fails the test.
    std::map<std::string, std::string> out;
    for (const ui::Row& row : page.widget(Widget::Kind::Table, "iteration_fields").rows)
      if (row[0].text == "模型调用 model call") out[row[1].text] = row[2].text;
    return out;
  }

  // Every text the page shows.
  static std::string page_text(ui::testing::Visit& page) {
    // Each text ends with a newline so that two neighbours cannot join into a match neither holds.
    std::string out;
    for (const ui::testing::WidgetState& w : page.widgets()) {
      out += w.text + "\n" + w.value + "\n";
      for (const ui::Row& row : w.rows)
        for (const ui::Cell& c : row) out += c.text + "\n";
    }
    return out;
  }
};

TEST_F(CallsTest, TheHistoryShowsEachModelCallAndItsRawTextsOnDemand) {
  engine::ProjectState p = looping();
  model_.reply(200, chat_body(json::quote(R"({"hypothesis": "<b>H</b>"})")));
  (void)run(p.project_id, "问题 <i>?</i>");
  // p was read before the model's run was recorded, so the project is loaded again; the iteration
  // made by hand then becomes #2 instead of building on a state without #1.
  _LOOP.run_iteration(p = engine::ProjectState::load(p.project_id), "by hand");

  auto page = open("/projects/" + p.project_id + "/iterations/1");
  const auto rows = call_rows(page);
  EXPECT_EQ(rows.at("模型与服务 model · service"), "test-model（服务答复为 m-served） · 127.0.0.1");
  EXPECT_EQ(rows.at("tokens"), "输入 1000 · 输出 200 · 合计 1200");
  // Only the row's presence is checked, as the time taken varies.
  EXPECT_EQ(rows.count("耗时 duration"), 1u);
  EXPECT_EQ(rows.count("提示（按发送）prompt as sent"), 0u) << "collapsed at first";
  auto second = open("/projects/" + p.project_id + "/iterations/2");
  EXPECT_TRUE(call_rows(second).empty()) << "an iteration made by hand has no call";
  // The table names the model of the call and its tokens.
  auto project = open_project(p.project_id);
  // Newest first: table[0] is the iteration made by hand, table[1] the model's.
  const auto& table = project.widget(Widget::Kind::Table, "iterations").rows;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1][6].text, "m-served");
  EXPECT_EQ(table[1][7].text, "1200");
  EXPECT_EQ(table[0][6].text, "");

  page.button("toggle_raw_calls").click();
  const auto opened = call_rows(page);
  EXPECT_NE(opened.at("提示（按发送）prompt as sent").find("问题 <i>?</i>"), std::string::npos)
      << "the prompt as sent, as text";
  // The raw answer is the service's whole reply body, with the markup inside it unchanged.
  EXPECT_EQ(opened.at("原始回答 raw answer"), chat_body(json::quote(R"({"hypothesis": "<b>H</b>"})")));
  EXPECT_EQ(page.button("toggle_raw_calls").text(), "隐藏提示与原始回答");
  page.button("toggle_raw_calls").click();
  EXPECT_EQ(call_rows(page).count("原始回答 raw answer"), 0u);
}

TEST_F(CallsTest, TotalsCostAndTheChainCheck) {
  engine::ProjectState p = looping();
  auto page = open_project(p.project_id);
  EXPECT_EQ(page.label("calls_totals").text(), "还没有模型调用。");

  // Prose instead of the structured answer still counts as a successful call; only the 500 below
  // counts as failed, and it adds no tokens or cost.
  model_.reply(200, chat_body(json::quote("prose")));
  (void)run(p.project_id);
  model_.reply(500, "{}");
  (void)run(p.project_id);
  page = open_project(p.project_id);
  const std::string totals = page.label("calls_totals").text();
  EXPECT_NE(totals.find("调用 2 次，失败 1 次"), std::string::npos) << totals;
  EXPECT_NE(totals.find("输入 1000，输出 200"), std::string::npos) << totals;
  EXPECT_NE(totals.find("费用 0.0036"), std::string::npos) << totals;  // 1000 × 2 + 200 × 8 per million
  EXPECT_EQ(page.label("calls_chain").text(), "✅ 收据链完整（2 条）");

  // A receipt edited by hand breaks the chain at the line after it.
  const std::filesystem::path log = home_.projects_dir() / p.project_id / "calls.jsonl";
  std::string text = testing::read_text(log);
  text.replace(text.find("\"console\""), 9, "\"CONSOLE\"");
  testing::write_text(log, text);
  page = open_project(p.project_id);
  EXPECT_EQ(page.label("calls_chain").text().rfind("❌ 收据链在第 2 行断开", 0), 0u) << page.label("calls_chain").text();
}

TEST_F(CallsTest, TheBudgetIsSetOnThePageAndWarns) {
  engine::ProjectState p = looping();
  model_.reply(200, chat_body(json::quote("prose")));
  (void)run(p.project_id);
  auto page = open_project(p.project_id);
  EXPECT_EQ(page.label("budget_warning").text(), "");

  page.input("budget_tokens").type("abc");
  page.button("保存预算").click();
  EXPECT_EQ(page.label("budget_status").text().rfind("❌ tokens 上限须是不小于 0 的整数", 0), 0u);
  // The refused value leaves no budget stored.
  EXPECT_TRUE(research::load_budget(p.project_id).empty());

  page.input("budget_tokens").type("2000");
  page.input("budget_cost").type("1.5");
  page.button("保存预算").click();
  EXPECT_EQ(page.label("budget_status").text(), "✅ 预算已保存");
  EXPECT_EQ(research::load_budget(p.project_id), (research::Budget{2000, 1.5}));
  // 1200 used, about 1200 more for the next run: past 2000.
  EXPECT_NE(page.label("budget_warning").text().find("很可能超出"), std::string::npos)
      << page.label("budget_warning").text();
  EXPECT_EQ(research::budget_warning(p.project_id), page.label("budget_warning").text());

  // Opened again so that the values come from the stored budget and not from what was typed.
  page = open_project(p.project_id);
  EXPECT_EQ(page.input("budget_tokens").value(), "2000");
  EXPECT_EQ(page.input("budget_cost").value(), "1.5");
}

TEST_F(CallsTest, ThePagesOwnRunLeavesAReceipt) {
  engine::ProjectState p = looping();
  model_.reply(200, chat_body(json::quote(R"({"hypothesis": "H"})")));
  auto page = open_project(p.project_id);
  page.button("跑研究（LLM）").click();
  // Waits for the run the button started, so that its receipt is written before the log is read.
  page.settle();
  const research::CallsLog log = research::read_calls(p.project_id);
  ASSERT_EQ(log.receipts.size(), 1u);
  EXPECT_EQ(log.receipts[0].outcome, research::kModelFilled);
  EXPECT_EQ(log.receipts[0].profile, "paid");
  const auto& rows = page.widget(Widget::Kind::Table, "iterations").rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][7].text, "1200") << "the page shows the new call";
}

// Serves the same app over HTTP so that a test sees a download's status, headers and bytes. get
// sends the headers obtained by entering with the token.
class CallsDownloadTest : public CallsTest {
 protected:
  void SetUp() override {
    CallsTest::SetUp();
    ui::ServerOptions options;
    options.token = "t0ken";
    server_ = std::make_unique<ui::Server>(app_, options);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->start());
    entry_ = testing::enter_with_token(*client_, "t0ken");
  }
  httplib::Result get(const std::string& path) { return client_->Get(path, entry_.headers()); }

  // Members are destroyed in reverse order, the client before the server, and both before the
  // fixture's app_, which the server was made on.
  std::unique_ptr<ui::Server> server_;
  std::unique_ptr<httplib::Client> client_;
  testing::BrowserEntry entry_;
};

// The receipts as stored, and no trace of the key anywhere: not in the
// download, its headers, the report, or anything the page shows.
TEST_F(CallsDownloadTest, TheReceiptsAsStoredAndNeverTheKey) {
  engine::ProjectState p = looping();
  // The service repeats the key inside its answer, so the key has to be removed from the answer as
  // well as kept out of the request's record.
  model_.reply(200, chat_body(json::quote(std::string(R"({"hypothesis": "echo )") + kKey + "\"}")));
  (void)run(p.project_id);
  model_.reply(403, "{}");
  (void)run(p.project_id);

  auto calls = get("/projects/" + p.project_id + "/export-calls.jsonl");
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->status, 200);
  // The download is the stored file byte for byte, so the key must be gone before a receipt is
  // written, not filtered on the way out.
  EXPECT_EQ(calls->body, testing::read_text(home_.projects_dir() / p.project_id / "calls.jsonl"));
  EXPECT_NE(calls->get_header_value("Content-Disposition").find(p.project_id + "-calls.jsonl"), std::string::npos);
  EXPECT_TRUE(research::verify_chain(calls->body).intact());
  auto report = get("/projects/" + p.project_id + "/export.md");
  ASSERT_TRUE(report);
  EXPECT_NE(
      report->body.find("Model call: test-model (answered as m-served) · 127.0.0.1 · 1000 in / 200 out / 1200 tokens"),
      std::string::npos);

  auto page = open("/projects/" + p.project_id + "/iterations/1");
  page.button("toggle_raw_calls").click();
  // The raw texts were opened first, so the page's share includes the prompt and the answer as
  // shown.
  std::string everything = calls->body + report->body + page_text(page) + file_text(p.project_id);
  for (const httplib::Result* r : {&calls, &report})
    for (const auto& [name, value] : (*r)->headers) everything += name + ": " + value + "\n";
  EXPECT_EQ(everything.find(kKey), std::string::npos);
  EXPECT_EQ(model_.authorizations().front(), std::string("Bearer ") + kKey) << "the key was used";

  // A project without calls is answered with 200 and an empty body; an id that belongs to no
  // project gives 404.
  auto none = get("/projects/" + make_project().project_id + "/export-calls.jsonl");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 200);
  EXPECT_EQ(none->body, "") << "no calls yet: an empty file";
  auto missing = get("/projects/proj-000000000000/export-calls.jsonl");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace kestrova::desktop::console
