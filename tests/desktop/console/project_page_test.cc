/*
 * Works the page of a single project through its widgets and compares what it shows with the
 * project file on disk. Tasks, phases, micro-loop runs and the iteration table are covered, with
 * visits that overlap and runs that fail or are interrupted. BetweenEntries wraps the current
 * platform environment to run a callback at a fixed point of a run, which makes a competing change
 * repeatable. log_indexes and countdown turn the paged log into lists that compare in one step.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "console_fixture.h"
#include "engine/micro_loop.h"
#include "engine/project_shelf.h"
#include "platform/env.h"
#include "research/project_change.h"
#include "support/faulty_env.h"

namespace kestrova::desktop::console {
namespace {

using ui::Widget;

TEST_F(ConsoleTest, UnknownOrUnusableIdsAreNotFound) {
  make_project();
  // The second path names the parent directory and the third decodes to an id with a NUL byte in
  // it. A project exists meanwhile, so the refusals do not come from an empty store.
  for (const std::string path : {"/projects/proj-000000000000", "/projects/..", "/projects/a%00b"}) {
    EXPECT_THROW(open(path), ui::NotFound) << path;
  }
}

TEST_F(ConsoleTest, AFileThatCannotBeReadShowsItsFailure) {
  // Well-formed JSON whose id matches the file name; only the type of the title is wrong, so the
  // message has to name that field.
  testing::write_text(home_.projects_dir() / "broken.json", R"({"project_id": "broken", "title": 7})");
  auto page = open_project("broken");
  EXPECT_EQ(page.widget(Widget::Kind::Label, "项目无法读取").level, 1);
  EXPECT_NE(page.label("load_error").text().find("title"), std::string::npos) << page.label("load_error").text();
}

TEST_F(ConsoleTest, HeaderShowsTheProjectsFacts) {
  engine::ProjectState p = make_project("Solid electrolytes");
  auto page = open_project(p.project_id);
  EXPECT_EQ(page.label("project_title").text(), "Solid electrolytes");
  const auto& rows = page.widget(Widget::Kind::Table, "project_facts").rows;
  // Stops the test before rows are read by position, since an index past the end would be
  // undefined. The rows used are 1 for the id, 4 for the phase and 7 for the mode, so a row added
  // or moved in the table has to be followed here.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[1][1].text, p.project_id);
  EXPECT_EQ(rows[4][1].text, "Phase 0: Foundation / 构建基础");
  EXPECT_EQ(rows[7][1].text, "线性");
}

TEST_F(ConsoleTest, TaskStatusesAreSavedAndOtherStatusesShownAsStored) {
  engine::ProjectState p = make_project();
  // Two statuses put into the file without the page: "looping" is expected as the last option with
  // a label of its own, while the free text "Done!" must come back unchanged as the selected
  // value.
  p.set_task("phase0_ethics", "looping");
  p.set_task("lab_notebook", "Done!");
  p.save();
  auto page = open_project(p.project_id);
  // A task beyond the catalogue is shown and changed like the others.
  EXPECT_EQ(page.select("task_lab_notebook").value(), "Done!");
  // Choosing a status saves it at once; no button is pressed before the file is read.
  page.select("task_lab_notebook").choose("in_progress");
  EXPECT_EQ(project_file(p.project_id).at("tasks").as_object().at("lab_notebook").as_string(), "in_progress");

  auto ethics = page.select("task_phase0_ethics");
  EXPECT_EQ(ethics.value(), "looping");
  EXPECT_EQ(ethics.options().back(), (std::pair<std::string, std::string>{"looping", "循环中"}));
  EXPECT_EQ(page.select("task_phase0_gap_analysis").value(), "pending");

  page.select("task_phase0_gap_analysis").choose("complete");
  EXPECT_EQ(project_file(p.project_id).at("tasks").as_object().at("phase0_gap_analysis").as_string(), "complete");
  // One of the seven tasks of phase 0 is complete. The ethics task, stored as "looping", does not
  // count as done, and lab_notebook in the file does not raise the maximum.
  EXPECT_EQ(page.widget(Widget::Kind::Progress, "phase_progress_0").progress, 1);
  EXPECT_EQ(page.widget(Widget::Kind::Progress, "phase_progress_0").max, 7);
  EXPECT_EQ(page.label("workflow_status").text(), "✅ 空白识别 → 已完成");
}

TEST_F(ConsoleTest, AdvancingSaysWhyNotAndMovesWhenThePhaseIsDone) {
  engine::ProjectState p = make_project();
  auto page = open_project(p.project_id);
  page.button("推进阶段").click();
  const std::string why = page.label("workflow_status").text();
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the message open. The same form is used for the other error texts below.
  EXPECT_EQ(why.rfind("❌ 未推进：Phase 0: Foundation / 构建基础 还有 7 个任务未完成", 0), 0u) << why;
  EXPECT_EQ(project_file(p.project_id).at("phase").as_int(), 0);

  // Goes through the catalogue instead of a written list, so a task added to phase 0 is completed
  // here too; the 7 in the message above would still have to change.
  for (const engine::TaskDef& t : engine::tasks_for_phase(0))
    page.select("task_" + std::string(t.id)).choose("complete");
  page.button("推进阶段").click();
  EXPECT_EQ(page.label("workflow_status").text(), "✅ 已进入 Phase 1: Execution / 实验执行");
  EXPECT_EQ(project_file(p.project_id).at("phase").as_int(), 1);
  // Same visit as at the start: the facts table has to follow the new phase without the page being
  // opened again.
  EXPECT_EQ(page.widget(Widget::Kind::Table, "project_facts").rows[4][1].text, "Phase 1: Execution / 实验执行");
}

TEST_F(ConsoleTest, TwoVisitsKeepEachOthersChanges) {
  engine::ProjectState p = make_project();
  auto first = open_project(p.project_id);
  auto second = open_project(p.project_id);
  first.select("task_phase0_ethics").choose("complete");
  // The second visit still shows the old status, but its change is made on
  // the file as it is now, and then shows both.
  EXPECT_EQ(second.select("task_phase0_ethics").value(), "pending");
  second.select("task_phase0_preregistration").choose("in_progress");
  const json::Object tasks = project_file(p.project_id).at("tasks").as_object();
  EXPECT_EQ(tasks.at("phase0_ethics").as_string(), "complete");
  EXPECT_EQ(tasks.at("phase0_preregistration").as_string(), "in_progress");
  EXPECT_EQ(second.select("task_phase0_ethics").value(), "complete");
}

TEST_F(ConsoleTest, MicroLoopRunsAndShowsItsLog) {
  engine::ProjectState p = make_project();
  auto page = open_project(p.project_id);
  page.select("micro_task").choose("phase1_visualization");
  page.input("micro_iterations").type("3");
  page.input("micro_prompt").type("画图");
  page.button("运行微循环").click();
  // The outcome of a run is read after settle(), whereas refused counts, in a later test, are
  // checked straight after the click.
  page.settle();
  EXPECT_EQ(page.label("micro_status").text(), "✅ 可视化：已运行 3 次微迭代，状态 进行中");
  const auto& rows = page.widget(Widget::Kind::Table, "micro_log").rows;
  ASSERT_EQ(rows.size(), 3u);
  // Newest first, so the third entry is in row 0. Column 0 is the entry's number, 2 the prompt as
  // typed and 3 the note on its outcome.
  EXPECT_EQ(rows[0][0].text, "3");
  EXPECT_EQ(rows[0][2].text, "画图");
  EXPECT_EQ(rows[0][3].text, "Iteration 3/3 completed — awaiting researcher input");
  // A run that finishes leaves its task in progress, not complete: the last entry still awaits the
  // researcher's input.
  EXPECT_EQ(page.select("task_phase1_visualization").value(), "in_progress");
  EXPECT_EQ(project_file(p.project_id).at("tasks").as_object().at("phase1_visualization").as_string(), "in_progress");

  // Another task's log is empty; going back shows the entries again.
  page.select("micro_task").choose("phase0_ethics");
  EXPECT_TRUE(page.widget(Widget::Kind::Table, "micro_log").rows.empty());
  page.select("micro_task").choose("phase1_visualization");
  EXPECT_EQ(page.widget(Widget::Kind::Table, "micro_log").rows.size(), 3u);
}

// Gives the first column of the rows now on display, top to bottom, so it covers one page of the
// log and not the whole of it.
std::vector<std::string> log_indexes(const ui::testing::Visit& page) {
  std::vector<std::string> out;
  for (const ui::Row& row : page.widget(Widget::Kind::Table, "micro_log").rows) out.push_back(row[0].text);
  return out;
}

// Both ends are included: countdown(20, 1) gives twenty strings from "20" to "1". A start below
// the end gives an empty list.
std::vector<std::string> countdown(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i >= to; --i) out.push_back(std::to_string(i));
  return out;
}

// The log is shown fifty entries a page, newest first, however long it is.
TEST_F(ConsoleTest, TheMicroLoopLogIsPagedNewestFirst) {
  engine::ProjectState p = make_project();
  auto page = open_project(p.project_id);
  page.select("micro_task").choose("phase0_ethics");
  page.input("micro_iterations").type("120");
  page.button("运行微循环").click();
  page.settle();
  EXPECT_EQ(page.label("micro_status").text(), "✅ 伦理与合规：已运行 120 次微迭代，状态 进行中");
  // At fifty a page, 120 entries make three pages: 120 to 71, 70 to 21, and the twenty that
  // remain.
  EXPECT_EQ(log_indexes(page), countdown(120, 71));
  EXPECT_EQ(page.label("micro_log_page").text(), "第 1 页");
  // A button that would lead nowhere is hidden: the newer one on the first page, the older one on
  // the last.
  EXPECT_TRUE(page.button("micro_log_newer").hidden());
  page.button("micro_log_older").click();
  EXPECT_EQ(log_indexes(page), countdown(70, 21));
  EXPECT_FALSE(page.button("micro_log_newer").hidden());
  page.button("micro_log_older").click();
  EXPECT_EQ(log_indexes(page), countdown(20, 1));
  EXPECT_EQ(page.label("micro_log_page").text(), "第 3 页");
  EXPECT_TRUE(page.button("micro_log_older").hidden());
  page.button("micro_log_newer").click();
  EXPECT_EQ(log_indexes(page), countdown(70, 21));

  // Another task starts at its newest entries; so does a new visit.
  page.select("micro_task").choose("phase0_gap_analysis");
  EXPECT_TRUE(log_indexes(page).empty());
  // An empty log has no page label at all, not a first page without rows.
  EXPECT_EQ(page.label("micro_log_page").text(), "");
  EXPECT_TRUE(page.button("micro_log_older").hidden());
  auto again = open_project(p.project_id);
  again.select("micro_task").choose("phase0_ethics");
  EXPECT_EQ(log_indexes(again).front(), "120");
}

// The page reads the log from its end, a piece at a time: never whole.
TEST_F(ConsoleTest, TheMicroLoopLogIsNeverReadWhole) {
  engine::ProjectState p = make_project();
  engine::ProjectState copy = p;
  // The sixty entries are written before the faulty environment exists, so the fault can affect
  // only what the page does afterwards.
  _WORKFLOW.micro_loop(copy, "phase0_ethics", 60);
  testing::FaultyEnv faulty;
  // Reading a .jsonl file through the ReadFile operation now fails with EIO. The rows 60 to 11 and
  // the empty status below therefore show that the page gets its entries by some other operation.
  faulty.fail(testing::FaultyEnv::Op::ReadFile, EIO,
              [](const std::filesystem::path& f) { return f.extension() == ".jsonl"; });
  auto page = open_project(p.project_id);
  page.select("micro_task").choose("phase0_ethics");
  EXPECT_EQ(log_indexes(page), countdown(60, 11));
  EXPECT_EQ(page.label("micro_status").text(), "");
}

// Calls `hook` once, when a lock of a project is next tried after the nth
// line was appended to a micro-loop log: what another visit or process may
// do between two entries of a run.
class BetweenEntries : public platform::EnvWrapper {
 public:
  BetweenEntries(int after, std::function<void()> hook)
      : platform::EnvWrapper(platform::env()), after_(after), hook_(std::move(hook)), in_use_(*this) {}
  void append_file(const std::filesystem::path& path, std::string_view content,
                   std::optional<std::filesystem::perms> mode) override {
    // Counted after the real append has returned, so one that throws is not counted. Appends to
    // files with other extensions pass through without touching the count.
    EnvWrapper::append_file(path, content, mode);
    if (path.extension() == ".jsonl") ++appended_;
  }
  std::unique_ptr<platform::FileLock> lock_file(const std::filesystem::path& path, bool wait) override {
    // The count is tested first, so called_ is set only when it equals after_. exchange() sets the
    // flag before the hook runs: a hook that takes locks through this environment comes back here,
    // finds it set and goes on to the real lock instead of calling itself again. The hook also
    // runs before the caller's lock is taken, so it does not wait for that one.
    if (appended_ == after_ && !called_.exchange(true)) hook_();
    return EnvWrapper::lock_file(path, wait);
  }
  // If no lock is tried while the count is exactly after_, the hook never runs. Tests check this
  // so that they do not pass without the interruption they are about.
  bool called() const { return called_; }

 private:
  int after_;
  // Atomic, as is called_, so that calls from several threads neither lose a count nor run the
  // hook twice.
  std::atomic<int> appended_{0};
  std::atomic<bool> called_{false};
  std::function<void()> hook_;
  // Must stay the last member: members are built in order of declaration and destroyed in reverse,
  // so *this is handed over once the counters and the hook exist, and in_use_ ends before they do.
  platform::ScopedEnv in_use_;
};

// A run holds the project's lock for one entry at a time: a change made
// between two entries is kept, and the run's own end saved beside it.
TEST_F(ConsoleTest, AChangeMadeWhileAMicroLoopRunsIsKept) {
  engine::ProjectState p = make_project();
  auto page = open_project(p.project_id);
  page.select("micro_task").choose("phase0_ethics");
  page.input("micro_iterations").type("5");
  // Runs after the second of five entries and changes a task other than the one the loop works on,
  // so both changes can be told apart in the file.
  BetweenEntries meanwhile(2, [&] {
    research::change_head(p.project_id, [](engine::ProjectState& head) {
      head.set_task("phase0_preregistration", "complete");
      return true;
    });
  });
  page.button("运行微循环").click();
  page.settle();
  EXPECT_TRUE(meanwhile.called());
  // All five entries are written; the change in between does not cut the run short.
  EXPECT_EQ(page.label("micro_status").text(), "✅ 伦理与合规：已运行 5 次微迭代，状态 进行中");
  const json::Object tasks = project_file(p.project_id).at("tasks").as_object();
  // Comes from the hook, the next line from the run. Had the run saved the state it started with,
  // this task would have lost its "complete".
  EXPECT_EQ(tasks.at("phase0_preregistration").as_string(), "complete");
  EXPECT_EQ(tasks.at("phase0_ethics").as_string(), "in_progress");
  EXPECT_TRUE(project_file(p.project_id).at("artifacts").as_object().contains("micro_loop_phase0_ethics"));
  // The page shows the outside change too, although it was opened before that change was made.
  EXPECT_EQ(page.select("task_phase0_preregistration").value(), "complete");
}

// Moved to the trash between two entries, the project stays there: the run
// stops, writes nowhere else, and its lines go with the project.
TEST_F(ConsoleTest, AMicroLoopStopsWhenItsProjectIsMovedToTheTrash) {
  engine::ProjectState p = make_project();
  auto page = open_project(p.project_id);
  page.select("micro_task").choose("phase0_ethics");
  page.input("micro_iterations").type("5");
  std::string entry;
  // The hook stores the name of the trash entry in the outer string, which is read only after
  // called() has been asserted; without the move it would be empty and the log path below wrong.
  BetweenEntries meanwhile(2, [&] { entry = engine::move_to_trash(p.project_id); });
  page.button("运行微循环").click();
  page.settle();
  ASSERT_TRUE(meanwhile.called());
  const std::string said = page.label("micro_status").text();
  EXPECT_EQ(said.rfind("❌ ", 0), 0u) << said;
  EXPECT_NE(said.find("5 条记录中已写入 2 条"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / (p.project_id + ".json")));
  // A third entry appended after the move would have to create this folder again, so its absence
  // shows that the run did not write on in the old place.
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / p.project_id));
  const std::string log = testing::read_text(engine::trash_dir() / entry / "micro-loops" / "phase0_ethics.jsonl");
  // The log holds one entry a line, so two newlines mean that the two entries written before the
  // move are there and no more.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST_F(ConsoleTest, MicroLoopRefusesCountsOutsideItsRange) {
  engine::ProjectState p = make_project();
  const std::string before = file_text(p.project_id);
  auto page = open_project(p.project_id);
  // Zero, a negative number, a word, one more than the upper limit of 1000, and nothing at all.
  // Each must be refused with the same text and leave the project file untouched.
  for (const char* typed : {"0", "-2", "abc", "1001", ""}) {
    page.input("micro_iterations").type(typed);
    page.button("运行微循环").click();
    EXPECT_EQ(page.label("micro_status").text().rfind("❌ 迭代次数须是 1 到 1000 之间的整数", 0), 0u) << typed;
  }
  EXPECT_EQ(file_text(p.project_id), before);
}

TEST_F(ConsoleTest, AFailedChangeLeavesTheOldStateAndANotice) {
  engine::ProjectState p = make_project();
  const std::string before = file_text(p.project_id);
  // A file where the project's micro-loop directory belongs: the run fails
  // before the project is saved.
  testing::write_text(home_.projects_dir() / p.project_id, "in the way");
  auto page = open_project(p.project_id);
  page.select("micro_task").choose("phase0_ethics");
  page.button("运行微循环").click();
  page.settle();
  EXPECT_EQ(page.label("micro_status").text().rfind("❌ ", 0), 0u) << page.label("micro_status").text();
  // A run that succeeds leaves "in_progress", so "pending" here, with the unchanged file below,
  // shows that nothing of the failed run was kept.
  EXPECT_EQ(page.select("task_phase0_ethics").value(), "pending");
  EXPECT_EQ(file_text(p.project_id), before);
}

// The table of iterations shows fifty a page; the view is kept in the
// address, so that a link or a reload shows the same rows.
TEST_F(ConsoleTest, TheIterationTablePagesSortsAndFiltersByAddress) {
  engine::ProjectState p = make_project();
  _LOOP.start_loop(p, _LOOP.create_config(1000));
  json::Array its;
  // Builds the iterations in memory and saves them once instead of running 120 of them. Multiples
  // of ten are redirected, which gives the filter exactly 12 hits, from #10 to #120.
  for (int i = 1; i <= 120; ++i) {
    json::Object it = engine::iteration_to_dict(engine::Iteration(i));
    it.set("decision", i % 10 == 0 ? "redirected" : "continue");
    its.push_back(std::move(it));
  }
  p.iterations = std::move(its);
  p.save();
  const std::string base = "/projects/" + p.project_id;

  struct Case {
    std::string query;
    std::size_t rows;
    const char* first;
    const char* summary_end;
  };
  // Fifty a page makes pages of 50, 50 and 20 rows. Page 9 falls back to the last page, and
  // ascending page 2 starts at #51. An unknown sort or status is ignored instead of giving an
  // empty table. %23 is an encoded "#", which written plainly would begin the fragment of the
  // address.
  const Case cases[] = {
      {"", 50, "#120", "第 1 / 3 页（第 1–50 行）。"},
      {"?page=3", 20, "#20", "第 3 / 3 页（第 101–120 行）。"},
      {"?page=9", 20, "#20", "第 3 / 3 页（第 101–120 行）。"},
      {"?sort=index-asc&page=2", 50, "#51", "第 2 / 3 页（第 51–100 行）。"},
      {"?decision=redirected", 12, "#120", "筛选出 12 次；第 1 / 1 页（第 1–12 行）。"},
      {"?q=%23115", 1, "#115", "筛选出 1 次；第 1 / 1 页（第 1–1 行）。"},
      {"?sort=nonsense&status=nonsense", 50, "#120", "第 1 / 3 页（第 1–50 行）。"},
  };
  for (const Case& c : cases) {
    auto page = open(base + c.query);
    const auto& rows = page.widget(Widget::Kind::Table, "iterations").rows;
    // Each case expects at least one row, so passing this makes rows[0] below valid.
    ASSERT_EQ(rows.size(), c.rows) << c.query;
    EXPECT_EQ(rows[0][0].text, c.first) << c.query;
    EXPECT_TRUE(page.label("history_summary").text().ends_with(c.summary_end))
        << c.query << ": " << page.label("history_summary").text();
  }

  // Paging, sorting and filtering on the page put the view into the address.
  auto page = open(base);
  page.button("iterations_next").click();
  EXPECT_EQ(page.address(), base + "?page=2");
  EXPECT_EQ(page.widget(Widget::Kind::Table, "iterations").rows[0][0].text, "#70");
  page.select("iteration_sort").choose("index-asc");
  // A new sort drops page=2 and starts again at the first page. The filter chosen next keeps the
  // sort, so its first row is the lowest redirected iteration, #10.
  EXPECT_EQ(page.address(), base + "?sort=index-asc");
  page.select("iteration_decision_filter").choose("redirected");
  EXPECT_EQ(page.address(), base + "?sort=index-asc&decision=redirected");
  EXPECT_EQ(page.widget(Widget::Kind::Table, "iterations").rows[0][0].text, "#10");
  auto reopened = open(page.address());
  EXPECT_EQ(reopened.widget(Widget::Kind::Table, "iterations").rows,
            page.widget(Widget::Kind::Table, "iterations").rows);
  // The 12 redirected iterations fit on one page, so there is no next one.
  EXPECT_TRUE(reopened.button("iterations_next").hidden());

  // Compare: the fields of two iterations side by side.
  page.input("compare_iterations").type("3, 10");
  page.button("比较").click();
  const auto& compared = page.widget(Widget::Kind::Table, "comparison");
  EXPECT_EQ(compared.header, (std::vector<std::string>{"字段", "#3", "#10"}));
  // The row is searched for, not indexed, so the order of the fields is left open. By the loop
  // above #3 is "continue" and #10 "redirected", so the two cells must differ.
  bool decision = false;
  for (const ui::Row& r : compared.rows)
    decision = decision || (r[0].text == "决定 decision" && r[1].text == "继续" && r[2].text == "已重定向");
  EXPECT_TRUE(decision);
  // A blank separates the numbers as well as a comma does, and 121 is one past the last iteration.
  page.input("compare_iterations").type("3 121");
  page.button("比较").click();
  EXPECT_EQ(page.label("compare_status").text(), "❌ 没有迭代 #121（共 120 次）");

  // An iteration that is not there is not found.
  EXPECT_THROW(open(base + "/iterations/121"), ui::NotFound);
  // Iterations are numbered from 1, so 0 lies outside just as 121 does.
  EXPECT_THROW(open(base + "/iterations/0"), ui::NotFound);
}

}  // namespace
}  // namespace kestrova::desktop::console
