// The comparison section of the project page: one question to three model
// services on 127.0.0.1 that answer, fail and stay silent, followed as
// waiting work while other visits go on, the chosen answer recorded, blind
// labels, ratings, and a page opened later.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "desktop/shared/project_lock_wait.h"
#include "engine/project_lock.h"
#include "model/profiles.h"
#include "research/compare.h"
#include "research/comparison_table.h"
#include "research/receipts.h"
#include "support/lock_wait.h"

namespace kestrova::desktop::console {
namespace {

using ui::Widget;

constexpr const char* kAnswer =
    R"("{\"hypothesis\": \"Coatings crack above 200 C\", \"experiment_design\": \"Heat 20 samples\", \"prediction\": \"Cracks\", \"metrics\": [\"crack length\"]}")";

class CompareSectionTest : public ConsoleTest {
 protected:
  void SetUp() override {
    store_settings();
    model_.answer(kAnswer);
    failing_.reply(500, R"({"error": {"message": "down"}})", std::chrono::milliseconds(50));
    silent_.hold();
    model::create_profile({"fast", model_.base_url(), "sk-fast-key-1", "model-fast"});
    model::create_profile({"failing", failing_.base_url(), "sk-fail-key-1", "model-fail"});
    model::create_profile({"silent", silent_.base_url(), "sk-silent-key", "model-silent"});
    id_ = make_project().project_id;
  }
  void TearDown() override {
    research::comparisons().cancel_all();
    ConsoleTest::TearDown();
  }

  static void ask(ui::testing::Visit& page, const std::vector<std::string>& profiles, bool blind = false) {
    for (std::size_t i = 0; i < profiles.size(); ++i)
      page.select("comparison_who_" + std::to_string(i + 1)).choose(profiles[i]);
    if (blind) page.select("comparison_blind").choose("true");
    page.input("comparison_question").type("Do coatings crack?");
    page.button("comparison_ask").click();
  }
  // The answers table: row name -> the cells of the answers, in label order.
  static std::map<std::string, std::vector<std::string>> answers(const ui::testing::Visit& page) {
    std::map<std::string, std::vector<std::string>> out;
    for (const ui::Row& row : page.widget(Widget::Kind::Table, "comparison_answers").rows)
      for (std::size_t i = 1; i < row.size(); ++i) out[row[0].text].push_back(row[i].text);
    return out;
  }
  static std::string table_text(const ui::testing::Visit& page) {
    std::string out;
    for (const std::string& h : page.widget(Widget::Kind::Table, "comparison_answers").header) out += h + "\n";
    for (const auto& [row, cells] : answers(page))
      for (const std::string& c : cells) out += c + "\n";
    return out;
  }
  // Polls until the state row says `done` of every label in `labels`.
  static void poll_until(ui::testing::Visit& page, const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) page.poll();
    ASSERT_TRUE(done()) << table_text(page);
  }
  static bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

  testing::FakeModel failing_, silent_;
  std::string id_;
};

TEST_F(CompareSectionTest, ThreeServicesWaitApartAndOnlyTheChosenAnswerIsRecorded) {
  const std::string before = file_text(id_);
  auto page = open_project(id_);
  ask(page, {"fast", "failing", "silent"});
  EXPECT_TRUE(page.waiting());
  poll_until(page, [&] {
    const auto a = answers(page);
    return a.count("状态") && starts(a.at("状态")[0], "✅") && starts(a.at("状态")[1], "❌");
  });
  ASSERT_TRUE(silent_.wait_for_requests(1));
  EXPECT_EQ(answers(page).at("状态")[2], "⏳ 等待回答…");
  EXPECT_EQ(answers(page).at("回答者")[0], "model-fast（fast） · 127.0.0.1");
  EXPECT_EQ(answers(page).at("假设")[0], "Coatings crack above 200 C");
  EXPECT_NE(answers(page).at("状态")[1].find("500"), std::string::npos);
  EXPECT_FALSE(page.widget(Widget::Kind::Button, "comparison_cancel_C").hidden);
  EXPECT_TRUE(page.widget(Widget::Kind::Button, "comparison_cancel_A").hidden);

  // Another visit's events are answered while the silent service still holds
  // its call: the wait holds no thread the pages need.
  const std::string other = make_project("Other").project_id;
  auto elsewhere = open_project(other);
  for (int i = 0; i < 5; ++i) {
    elsewhere.select("task_phase0_literature_search").choose(i % 2 ? "pending" : "complete");
    elsewhere.button("提示预览").click();
  }
  EXPECT_EQ(project_file(other).at("tasks").as_object().at("phase0_literature_search").as_string(), "complete");
  const std::string cid = research::read_comparisons(id_).back().id;
  EXPECT_EQ(research::comparisons().waiting(cid), std::vector<std::string>{"C"});
  EXPECT_EQ(silent_.bodies().size(), 1u);
  EXPECT_EQ(file_text(id_), before) << "nothing is recorded before the researcher chooses";

  page.button("comparison_cancel_C").click();
  // The row says so first; the comparison's own status follows when its
  // last wait has ended, which may take another poll on a loaded machine.
  poll_until(page, [&] { return answers(page).at("状态")[2] == "已取消" && !page.waiting(); });
  EXPECT_EQ(page.label("comparison_status").text(), "全部回答已结束：选定要记录的回答，或选“都不记录”。");
  EXPECT_EQ(file_text(id_), before);

  EXPECT_EQ(page.select("comparison_record_choice").options(), (ui::Options{{"A", "回答 A"}}));
  page.button("comparison_record").click();
  EXPECT_EQ(page.label("comparison_choice_status").text(), "✅ 已把回答 A 记录为迭代 #1");
  EXPECT_EQ(answers(page).at("状态")[0], "✅ 已记录为迭代 #1");
  const json::Array its = iterations(project_file(id_));
  ASSERT_EQ(its.size(), 1u);
  EXPECT_EQ(its[0].as_object().at("abduction").as_object().at("selected_hypothesis").as_string(),
            "Coatings crack above 200 C");
  EXPECT_EQ(its[0].as_object().at("abduction").as_object().at("observation").as_string(), "Do coatings crack?");
  EXPECT_TRUE(page.widget(Widget::Kind::Button, "comparison_record").hidden) << "nothing else can be recorded";

  const research::CallsLog log = research::read_calls(id_);
  ASSERT_EQ(log.receipts.size(), 4u);
  EXPECT_EQ(log.receipts[3].outcome, research::kModelFilled);
  EXPECT_TRUE(log.receipts[3].repeats_call());
  EXPECT_TRUE(research::verify_calls(id_).intact());
  EXPECT_EQ(page.label("calls_totals").text().rfind("调用 3 次，失败 1 次，取消 1 次", 0), 0u)
      << page.label("calls_totals").text();
}

// Blind: the table names no model until the comparison is decided; ratings
// given before are kept and shown to a page opened later.
TEST_F(CompareSectionTest, BlindLabelsHoldUntilTheChoiceAndRatingsStay) {
  failing_.answer(R"("prose only")");
  auto page = open_project(id_);
  ask(page, {"fast", "failing"}, true);
  poll_until(page, [&] { return !page.waiting(); });
  const std::string hidden = table_text(page);
  for (const char* name : {"model-fast", "model-fail", "fast", "failing", "127.0.0.1"})
    EXPECT_EQ(hidden.find(name), std::string::npos) << name << " in\n" << hidden;
  EXPECT_EQ(answers(page).at("回答者"), (std::vector<std::string>{"（盲评：选定后显示）", "（盲评：选定后显示）"}));

  const research::Comparison c = research::read_comparisons(id_).back();
  const std::string prose = c.answers[0].profile == "failing" ? "A" : "B";
  EXPECT_EQ(page.select("comparison_record_choice").options().size(), 1u) << "prose cannot be recorded";
  page.select("comparison_rate_choice").choose(prose);
  page.select("comparison_rating").choose("2");
  page.button("comparison_rate").click();
  EXPECT_EQ(page.label("comparison_choice_status").text(), "✅ 回答 " + prose + " 评为 2 分");
  EXPECT_EQ(research::read_comparison(id_, c.id).rating(prose), 2);

  page.button("comparison_none").click();
  EXPECT_EQ(page.label("comparison_choice_status").text(), "✅ 本次比较不记录任何回答");
  const std::string shown = table_text(page);
  EXPECT_NE(shown.find("model-fast（fast）"), std::string::npos) << shown;
  EXPECT_NE(shown.find("model-fail（failing）"), std::string::npos) << shown;
  EXPECT_TRUE(page.widget(Widget::Kind::Button, "comparison_none").hidden);
  EXPECT_TRUE(iterations(project_file(id_)).empty());

  auto later = open_project(id_);
  EXPECT_EQ(answers(later).at("评分")[prose == "A" ? 0 : 1], "2 / 5");
  EXPECT_EQ(table_text(later), table_text(page));
}

// A page opened while answers wait follows them; one comparison of a
// project at a time.
TEST_F(CompareSectionTest, APageOpenedLaterFollowsTheAnswersThatWait) {
  model_.hold();
  auto first = open_project(id_);
  ask(first, {"fast", "silent"});
  ASSERT_TRUE(model_.wait_for_requests(1));
  auto second = open_project(id_);
  EXPECT_EQ(answers(second).at("状态"), (std::vector<std::string>{"⏳ 等待回答…", "⏳ 等待回答…"}));
  EXPECT_TRUE(second.waiting());
  ask(second, {"fast", "silent"});
  EXPECT_EQ(second.label("comparison_status").text(), "⏳ 该项目已有一次比较在进行，请等它结束");
  model_.release();
  poll_until(second, [&] { return answers(second).at("状态")[0] == "✅ 已回答"; });
  second.button("comparison_cancel_B").click();
  poll_until(first, [&] { return answers(first).at("状态")[1] == "已取消"; });
  EXPECT_EQ(research::read_comparisons(id_).size(), 1u);
}

// A choice made while another program holds the project's lock waits for it
// off the UI thread and is made once the lock is let go.
TEST_F(CompareSectionTest, AChoiceWaitsForTheLockAnotherProgramHolds) {
  const testing::ScopedLockWait wait(std::chrono::minutes(5));  // the test lets go itself
  auto page = open_project(id_);
  ask(page, {"fast", "failing"});
  poll_until(page, [&] { return !page.waiting(); });
  std::optional<engine::ProjectLock> held = engine::ProjectLock::try_lock(id_);
  ASSERT_TRUE(held);
  page.button("comparison_record").click();
  EXPECT_EQ(page.label("comparison_choice_status").text(), kLockWaitText);
  EXPECT_TRUE(iterations(project_file(id_)).empty());
  auto elsewhere = open_project(make_project("Other").project_id);  // other visits go on meanwhile
  held.reset();
  poll_until(page, [&] { return page.label("comparison_choice_status").text() == "✅ 已把回答 A 记录为迭代 #1"; });
  EXPECT_EQ(iterations(project_file(id_)).size(), 1u);
  EXPECT_EQ(answers(page).at("状态")[0], "✅ 已记录为迭代 #1");
}

TEST_F(CompareSectionTest, RefusalsAskNothing) {
  auto page = open_project(id_);
  ask(page, {"fast"});
  EXPECT_EQ(page.label("comparison_status").text(), "❌ 请至少选择 2 个回答者（最多 6 个）");
  model::create_profile({"keyless", model_.base_url(), "", "m"});
  auto again = open_project(id_);
  ask(again, {"fast", "keyless"});
  EXPECT_EQ(again.label("comparison_status").text(), "❌ 配置“keyless”没有 API Key：请先在设置页填写");
  EXPECT_TRUE(model_.bodies().empty());
  EXPECT_TRUE(research::read_comparisons(id_).empty());
}

}  // namespace
}  // namespace kestrova::desktop::console
