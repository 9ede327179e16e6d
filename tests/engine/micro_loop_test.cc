/*
 * Exercises the micro-loop of a task, which appends one JSON line per iteration to a log in the
 * project's folder, records the log's path as an artifact, settles the task's status and saves the
 * project. The order of these steps is what the failure tests rely on: ids and text are checked
 * first, then the task is marked as looping, then the log is written, and the save comes last. The
 * fixture starts from a project that is not yet on disk, and its helpers split the log for
 * comparison with the returned entries. The last test reads a log back, foreign lines included.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/store_files.h"
#include "engine/workflow.h"

namespace kestrova::engine {
namespace {

using namespace testing;

class MicroLoop : public TempHomeTest {
 protected:
  WorkflowEngine wf;
  ProjectState project = wf.create("d", "r", "t");
  const std::string task = "phase0_gap_analysis";

  // Built from its parts, so the tests also pin where the log lies: one file per task.
  fs::path log_path(const std::string& task_id) const {
    return projects_dir() / project.project_id / "micro-loops" / (task_id + ".jsonl");
  }
  // getline drops the line ends and also accepts a last line without one, so the closing line feed
  // needs a check of its own.
  std::vector<std::string> log_lines(const std::string& task_id) const {
    std::istringstream in(read_text(log_path(task_id)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(MicroLoop, DefaultRunWritesFiveEntriesRestoresStatusAndSaves) {
  // Without further arguments the run makes five iterations and words the prompt itself.
  std::vector<MicroIteration> entries = wf.micro_loop(project, task);
  ASSERT_EQ(entries.size(), 5u);
  std::vector<std::string> lines = log_lines(task);
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const MicroIteration& e = entries[i];
    EXPECT_EQ(e.index, static_cast<std::int64_t>(i + 1));
    EXPECT_TRUE(is_timestamp(e.timestamp));
    EXPECT_EQ(e.prompt, "Micro-loop iteration " + std::to_string(i + 1) + " for phase0_gap_analysis");
    EXPECT_EQ(e.outcome, "Iteration " + std::to_string(i + 1) + "/5 completed — awaiting researcher input");
    // The returned entries and the log must agree to the byte, timestamps included.
    EXPECT_EQ(lines[i], json::dump(e.to_dict(), json::Style::SingleLine));
  }
  // The first 13 characters show that the index is the first member of a line.
  EXPECT_EQ(lines[0].substr(0, 13), "{\"index\": 1, ");
  EXPECT_EQ(read_text(log_path(task)).back(), '\n');
  EXPECT_EQ(project.task_status(task), "in_progress");
  json::Object saved = file_object(project.project_id);
  EXPECT_EQ(saved.at("tasks").as_object().at(task), json::Value("in_progress"));
  const json::Value& artifact = saved.at("artifacts").as_object().at("micro_loop_phase0_gap_analysis");
  EXPECT_EQ(artifact, json::Value(log_path(task).string()));
  // rfind with position 0 tests for a prefix: the recorded path lies inside the temporary home.
  EXPECT_EQ(artifact.as_string().rfind(home_.path().string(), 0), 0u);
  // The time written to the file must also be the one left in the caller's project.
  EXPECT_EQ(saved.at("updated_at"), json::Value(project.updated_at));
}

TEST_F(MicroLoop, PromptIsWrittenEscapedOnOneLinePerEntry) {
  // A raw line feed would split the entry over two lines of the log, so it must be written as an
  // escape, while the non-ASCII text stays as it is.
  const std::string prompt = "line one\nsay \"why\" — 为什么";
  std::vector<MicroIteration> entries = wf.micro_loop(project, task, 2, prompt);
  std::vector<std::string> lines = log_lines(task);
  ASSERT_EQ(lines.size(), 2u);
  for (const MicroIteration& e : entries) EXPECT_EQ(e.prompt, prompt);
  EXPECT_NE(lines[1].find(R"("prompt": "line one\nsay \"why\" — 为什么")"), std::string::npos) << lines[1];
}

TEST_F(MicroLoop, RunsAppendAndTheArtifactKeepsItsPlace) {
  project.artifacts.set("first", "x");
  wf.micro_loop(project, task, 3);
  project.artifacts.set("later", "y");
  wf.micro_loop(project, task, 3);
  std::vector<std::string> lines = log_lines(task);
  ASSERT_EQ(lines.size(), 6u);
  // The numbering starts again with each run, so the six lines read 1, 2, 3, 1, 2, 3; for i = 3
  // the remainder is 0 and the index 1.
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(json::parse(lines[i]).as_object().at("index").as_int(), static_cast<std::int64_t>(i % 3 + 1));
  std::vector<std::string> keys;
  for (const auto& [k, v] : project.artifacts) keys.push_back(k);
  // The second run sets the same key again, which must not move it behind "later".
  EXPECT_EQ(keys, (std::vector<std::string>{"first", "micro_loop_phase0_gap_analysis", "later"}));
}

TEST_F(MicroLoop, StatusAfterTheRun) {
  // A run moves a pending task on to in_progress, and does the same for one found looping, the
  // state a failed run leaves behind. Other statuses come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"pending", "in_progress"}, {"looping", "in_progress"}, {"in_progress", "in_progress"},
      {"complete", "complete"},   {"on hold", "on hold"},
  };
  for (const auto& [before, after] : cases) {
    project.set_task(task, before);
    wf.micro_loop(project, task, 1);
    EXPECT_EQ(project.task_status(task), after) << before;
    EXPECT_EQ(file_object(project.project_id).at("tasks").as_object().at(task), json::Value(after));
  }
  // A task the project does not know yet is added behind the existing ones.
  wf.micro_loop(project, "custom_task", 1);
  EXPECT_EQ((project.tasks.end() - 1)->first, "custom_task");
  EXPECT_EQ(project.task_status("custom_task"), "in_progress");
}

TEST_F(MicroLoop, NoIterationsStillRestoresRecordsAndSaves) {
  // Zero and negative counts act alike: the folder is made and the artifact recorded, although the
  // log it names does not exist.
  for (std::int64_t n : {0, -3}) {
    EXPECT_TRUE(wf.micro_loop(project, task, n).empty());
    EXPECT_TRUE(fs::is_directory(log_path(task).parent_path()));
    EXPECT_FALSE(fs::exists(log_path(task)));
    EXPECT_EQ(project.task_status(task), "in_progress");
    EXPECT_EQ(*project.artifacts.find("micro_loop_" + task), log_path(task).string());
    EXPECT_TRUE(fs::exists(project_file(project.project_id)));
  }
}

TEST_F(MicroLoop, UnusableIdsAreRefusedBeforeAnythingChanges) {
  const std::string updated = project.updated_at;
  // The explicit length of 5 keeps the NUL and the x after it; built from the literal alone, the
  // string would end at "nul" and be a usable name.
  for (const std::string& bad_task : {std::string("a/b"), std::string("nul\0x", 5)}) {
    EXPECT_THROW(wf.micro_loop(project, bad_task), std::invalid_argument);
  }
  for (const std::string& bad_project :
       {std::string(".."), std::string("."), std::string("x/y"), std::string("nul\0x", 5)}) {
    ProjectState p = project;
    p.project_id = bad_project;
    EXPECT_THROW(wf.micro_loop(p, task), std::invalid_argument);
    EXPECT_EQ(p.task_status(task), "pending");
    EXPECT_EQ(p.updated_at, updated);
  }
  EXPECT_EQ(project.task_status(task), "pending");
  EXPECT_EQ(project.updated_at, updated);
  EXPECT_TRUE(project.artifacts.empty());
  // Not even the data directory exists, so the refusal comes before the disk is touched.
  EXPECT_FALSE(fs::exists(files::data_dir()));
}

// The log is written before the project is saved, so text the save would
// refuse is refused before either.
TEST_F(MicroLoop, TextThatIsNotUtf8IsRefusedBeforeTheLog) {
  project.save();
  const ProjectState before = project;
  // The byte 0xFF occurs nowhere in UTF-8, and 0xC3 in the next call is a lead byte without its
  // continuation. One reaches the run as the prompt, the other as the task id.
  EXPECT_THROW(wf.micro_loop(project, task, 2, "bad\xff"), json::Utf8Error);
  EXPECT_THROW(wf.micro_loop(project, "phase0_\xc3", 2), json::Utf8Error);
  EXPECT_EQ(project, before);
  EXPECT_FALSE(fs::exists(log_path(task)));
}

TEST_F(MicroLoop, FileSystemFailureLeavesTheTaskLoopingAndNoProjectFile) {
  // A plain file where the folder should go makes the run fail for every user, which removed
  // permissions would not do for root.
  write_text(projects_dir() / project.project_id / "micro-loops", "a file, not a directory");
  EXPECT_THROW(wf.micro_loop(project, task), fs::filesystem_error);
  // The status was changed before the failure and is not put back; the save, being the last step,
  // is never reached.
  EXPECT_EQ(project.task_status(task), "looping");
  EXPECT_FALSE(fs::exists(project_file(project.project_id)));
}

// Reading a log back: entries as objects, anything else as its text, and
// no log at all as no lines.
TEST_F(MicroLoop, TheLogReadsBackLineByLine) {
  EXPECT_TRUE(read_micro_loop_log(project.project_id, task).empty());
  wf.micro_loop(project, task, 2, "guide");
  // The log already ends in a line feed, so the leading one here makes an empty line, which is
  // skipped: two entries and three added lines give five. The last one counts without a line end.
  std::ofstream(log_path(task), std::ios::app) << "\nnot json\n[1, 2]\n{\"index\": \"x\"}";
  const std::vector<MicroLoopLine> lines = read_micro_loop_log(project.project_id, task);
  ASSERT_EQ(lines.size(), 5u);
  ASSERT_TRUE(lines[0].entry.has_value());
  EXPECT_EQ(lines[0].entry->find("index")->as_int(), 1);
  EXPECT_EQ(lines[1].entry->find("prompt")->as_string(), "guide");
  EXPECT_EQ(lines[2].text, "not json");
  EXPECT_FALSE(lines[2].entry.has_value());
  EXPECT_EQ(lines[3].text, "[1, 2]");
  EXPECT_FALSE(lines[3].entry.has_value());
  // An object is taken as an entry whatever the types of its members.
  EXPECT_EQ(lines[4].entry->find("index")->as_string(), "x");
  // Ids that cannot name a log have none.
  EXPECT_TRUE(read_micro_loop_log("../x", task).empty());
  EXPECT_TRUE(read_micro_loop_log(project.project_id, "a/b").empty());
}

}  // namespace
}  // namespace kestrova::engine
