/*
 * Checks the micro-loop of a single task: a run writes its entries to a JSON Lines log beside the
 * project, updates the task's status, records the log's path as an artifact and saves the project.
 * The order of those steps shows in the failure tests: ids and text are checked before anything
 * changes, the status turns to "looping" before the log is made, and the project is saved last.
 * The remaining tests read logs back newest first, in pages, by way of the real file or of a
 * reader function over a string.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/store_files.h"
#include "engine/workflow.h"

namespace kestrova::engine {
namespace {

using namespace testing;

// Each test gets its own project, which exists only in memory until something saves it. The engine
// is declared before the project because members are initialised in that order and the project is
// created by it.
class MicroLoop : public TempHomeTest {
 protected:
  WorkflowEngine wf;
  ProjectState project = wf.create("d", "r", "t");
  const std::string task = "phase0_gap_analysis";

  fs::path log_path(const std::string& task_id) const {
    return projects_dir() / project.project_id / "micro-loops" / (task_id + ".jsonl");
  }
  // Splits on line feeds and drops them, so a final line feed adds no extra line, but an empty
  // line in the middle would show up as an entry.
  std::vector<std::string> log_lines(const std::string& task_id) const {
    std::istringstream in(read_text(log_path(task_id)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(MicroLoop, DefaultRunWritesFiveEntriesRestoresStatusAndSaves) {
  // Without a count the run makes five iterations, and without a prompt each entry gets a
  // generated one naming its number and the task.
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
    // The returned entries and the log must agree exactly, one single-line dump for each entry.
    EXPECT_EQ(lines[i], json::dump(e.to_dict(), json::Style::SingleLine));
  }
  EXPECT_EQ(lines[0].substr(0, 13), "{\"index\": 1, ");
  // The closing line feed lets a later run append without joining its first entry to the last one
  // here.
  EXPECT_EQ(read_text(log_path(task)).back(), '\n');
  EXPECT_EQ(project.task_status(task), "in_progress");
  json::Object saved = file_object(project.project_id);
  EXPECT_EQ(saved.at("tasks").as_object().at(task), json::Value("in_progress"));
  const json::Value& artifact = saved.at("artifacts").as_object().at("micro_loop_phase0_gap_analysis");
  EXPECT_EQ(artifact, json::Value(log_path(task).string()));
  // The path must begin with the temporary home, so the artifact holds the full path and not one
  // relative to the project.
  EXPECT_EQ(artifact.as_string().rfind(home_.path().string(), 0), 0u);
  EXPECT_EQ(saved.at("updated_at"), json::Value(project.updated_at));
}

TEST_F(MicroLoop, PromptIsWrittenEscapedOnOneLinePerEntry) {
  const std::string prompt = "line one\nsay \"why\" — 为什么";
  std::vector<MicroIteration> entries = wf.micro_loop(project, task, 2, prompt);
  std::vector<std::string> lines = log_lines(task);
  ASSERT_EQ(lines.size(), 2u);
  for (const MicroIteration& e : entries) EXPECT_EQ(e.prompt, prompt);
  // In this raw string the \n is a backslash and a letter. The line break of the prompt has to be
  // escaped like that, or one entry would spread over two lines; the Chinese text is written as it
  // is.
  EXPECT_NE(lines[1].find(R"("prompt": "line one\nsay \"why\" — 为什么")"), std::string::npos) << lines[1];
}

TEST_F(MicroLoop, RunsAppendAndTheArtifactKeepsItsPlace) {
  project.artifacts.set("first", "x");
  wf.micro_loop(project, task, 3);
  project.artifacts.set("later", "y");
  wf.micro_loop(project, task, 3);
  std::vector<std::string> lines = log_lines(task);
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(json::parse(lines[i]).as_object().at("index").as_int(), static_cast<std::int64_t>(i % 3 + 1));
  std::vector<std::string> keys;
  for (const auto& [k, v] : project.artifacts) keys.push_back(k);
  // The second run sets the same artifact key again; it must stay between "first" and "later" and
  // not move to the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"first", "micro_loop_phase0_gap_analysis", "later"}));
}

TEST_F(MicroLoop, StatusAfterTheRun) {
  // A run leaves a task in progress if it was pending, looping or already in progress. Any other
  // status comes back as it was, including one the engine has no special meaning for, such as "on
  // hold".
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
  // A task id the project does not hold yet is accepted and added after the existing tasks.
  wf.micro_loop(project, "custom_task", 1);
  EXPECT_EQ((project.tasks.end() - 1)->first, "custom_task");
  EXPECT_EQ(project.task_status("custom_task"), "in_progress");
}

TEST_F(MicroLoop, NoIterationsStillRestoresRecordsAndSaves) {
  // Zero and a negative count behave alike: the directory is made, the status, artifact and
  // project file are written, but no log file appears. The artifact then names a file that does
  // not exist yet.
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
  // The explicit length of 5 keeps the NUL inside the string; built from the literal alone, it
  // would end after "nul".
  for (const std::string& bad_task : {std::string("a/b"), std::string("nul\0x", 5)}) {
    EXPECT_THROW(wf.micro_loop(project, bad_task), std::invalid_argument);
  }
  for (const std::string& bad_project : {std::string(".."), std::string("."), std::string("x/y"),
                                         std::string("nul\0x", 5), std::string("a\r\nb"), std::string()}) {
    // A copy is used so that each bad id meets an untouched project and the shared one can be
    // checked at the end.
    ProjectState p = project;
    p.project_id = bad_project;
    EXPECT_THROW(wf.micro_loop(p, task), std::invalid_argument);
    EXPECT_EQ(p.task_status(task), "pending");
    EXPECT_EQ(p.updated_at, updated);
  }
  EXPECT_EQ(project.task_status(task), "pending");
  EXPECT_EQ(project.updated_at, updated);
  EXPECT_TRUE(project.artifacts.empty());
  // Not even the data directory may be made, which also shows that creating a project writes
  // nothing to disk.
  EXPECT_FALSE(fs::exists(files::data_dir()));
}

// The log is written before the project is saved, so text the save would
// refuse is refused before either.
TEST_F(MicroLoop, TextThatIsNotUtf8IsRefusedBeforeTheLog) {
  project.save();
  const ProjectState before = project;
  // The byte ff occurs nowhere in UTF-8, and c3 starts a two-byte character that the end of the
  // string cuts off. The first reaches the run as prompt, the second as task id.
  EXPECT_THROW(wf.micro_loop(project, task, 2, "bad\xff"), json::Utf8Error);
  EXPECT_THROW(wf.micro_loop(project, "phase0_\xc3", 2), json::Utf8Error);
  EXPECT_EQ(project, before);
  EXPECT_FALSE(fs::exists(log_path(task)));
}

TEST_F(MicroLoop, FileSystemFailureLeavesTheTaskLoopingAndNoProjectFile) {
  // A plain file takes the place of the log directory, so making that directory fails.
  write_text(projects_dir() / project.project_id / "micro-loops", "a file, not a directory");
  EXPECT_THROW(wf.micro_loop(project, task), fs::filesystem_error);
  // The status was changed before the failure and is not put back, so a caller that catches this
  // error holds a project marked as looping. The file on disk is untouched because saving comes
  // after the log.
  EXPECT_EQ(project.task_status(task), "looping");
  EXPECT_FALSE(fs::exists(project_file(project.project_id)));
}

// Reading a log back, newest first: entries as objects, anything else as
// its text, empty lines left out, and no log at all as no lines.
TEST_F(MicroLoop, TheLogReadsBackFromItsEnd) {
  // No log has been written yet, and that gives an empty page, not an error.
  EXPECT_TRUE(read_micro_loop_page(project.project_id, task, 0, 50).lines.empty());
  wf.micro_loop(project, task, 2, "guide");
  // The log already ends in a line feed, so the leading one here makes an empty line. With the
  // second gap, two empty lines must be skipped: two entries from the run and three appended lines
  // make the five expected below.
  std::ofstream(log_path(task), std::ios::app) << "\nnot json\n[1, 2]\n\n{\"index\": \"x\"}";
  const MicroLoopPage page = read_micro_loop_page(project.project_id, task, 0, 50);
  EXPECT_FALSE(page.older);
  const std::vector<MicroLoopLine>& lines = page.lines;
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].entry->find("index")->as_string(), "x") << "a last line without its line feed counts";
  EXPECT_EQ(lines[1].text, "[1, 2]");
  // An array is valid JSON but no object, so it is kept as text just like the line that does not
  // parse.
  EXPECT_FALSE(lines[1].entry.has_value());
  EXPECT_EQ(lines[2].text, "not json");
  EXPECT_FALSE(lines[2].entry.has_value());
  EXPECT_EQ(lines[3].entry->find("prompt")->as_string(), "guide");
  ASSERT_TRUE(lines[4].entry.has_value());
  EXPECT_EQ(lines[4].entry->find("index")->as_int(), 1);
  // Ids that cannot name a log have none.
  EXPECT_TRUE(read_micro_loop_page("../x", task, 0, 50).lines.empty());
  EXPECT_TRUE(read_micro_loop_page(project.project_id, "a/b", 0, 50).lines.empty());
  // Anything there but a file is refused, not waited on.
  fs::remove(log_path(task));
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that opened it
  // like a file would hang here.
  ASSERT_EQ(::mkfifo(log_path(task).c_str(), 0600), 0);
  EXPECT_THROW(read_micro_loop_page(project.project_id, task, 0, 50), fs::filesystem_error);
}

// Pages of a log, split from its end in pieces of any size, are the lines a
// plain split of the whole text gives, newest first.
TEST(MicroLoopPages, PagesAreTheLinesFromTheEndWhateverThePieces) {
  // Mixes what can go wrong at a split: empty lines in the middle, a CRLF line end and a last line
  // without a line feed. Only the line feed separates, so the carriage return stays part of
  // "two\r".
  const std::string text = "one\n\ntwo\r\nthree\nfour\n\n\nfive";
  const std::vector<std::string> newest_first = {"five", "four", "three", "two\r", "one"};
  const auto read = [&](std::uint64_t offset, std::size_t length) { return text.substr(offset, length); };
  struct Case {
    std::size_t skip, count;
    std::vector<std::string> shown;
    bool older;
  };
  // Skip and count apply to non-empty lines from the end. Skipping 2 passes over "five" and
  // "four", so the page shows "three" and "two\r", and "one" is left as older. A count of 0 shows
  // nothing but still reports older lines, while a skip of all 5 leaves none.
  const Case cases[] = {{0, 2, {"five", "four"}, true},
                        {2, 2, {"three", "two\r"}, true},
                        {4, 2, {"one"}, false},
                        {0, 5, newest_first, false},
                        {5, 2, {}, false},
                        {0, 0, {}, true},
                        {3, 100, {"two\r", "one"}, false}};
  // With pieces of one byte every line is put together across many reads, while 4096 takes the
  // whole text at once. The page must not depend on where the pieces meet.
  for (std::size_t piece : {1, 2, 3, 7, 4096}) {
    for (const Case& c : cases) {
      const MicroLoopPage page = micro_loop_page_of(text.size(), read, c.skip, c.count, piece);
      std::vector<std::string> shown;
      for (const MicroLoopLine& line : page.lines) shown.push_back(line.text);
      EXPECT_EQ(shown, c.shown) << "piece " << piece << ", skip " << c.skip << ", count " << c.count;
      EXPECT_EQ(page.older, c.older) << "piece " << piece << ", skip " << c.skip << ", count " << c.count;
    }
  }
  EXPECT_TRUE(micro_loop_page_of(0, read, 0, 50, 4).lines.empty());
  // The size given, not the text behind the reader, decides where the log ends, so just the first
  // two bytes count.
  EXPECT_EQ(micro_loop_page_of(2, read, 0, 50, 4).lines.size(), 1u) << "\"on\": one line, cut short";
}

// A line too long to show is handed out cut, on a whole character, and with
// its length: no page holds more of it.
TEST(MicroLoopPages, ALineTooLongToShowIsCutOnAWholeCharacter) {
  // Opens like a JSON entry and is filled with a character of three bytes until it passes the
  // limit by at least 10 bytes, so the limit may well fall inside a character.
  std::string line = "{\"prompt\": \"";
  while (line.size() < kMostMicroLogLineBytes + 10) line += "为";
  line += "\"}";
  const std::string text = "{\"index\": 1}\n" + line + "\n";
  std::size_t most_read = 0;
  const MicroLoopPage page = micro_loop_page_of(
      text.size(),
      [&](std::uint64_t offset, std::size_t length) {
        // Keeps the largest length asked for, to show below that even an overlong line is never
        // fetched in one read beyond the limit.
        most_read = std::max(most_read, length);
        return text.substr(offset, length);
      },
      0, 50, 4096);
  ASSERT_EQ(page.lines.size(), 2u);
  const MicroLoopLine& cut = page.lines[0];
  EXPECT_TRUE(cut.cut);
  // The size is that of the full line, so a viewer can tell how much is left out of the text.
  EXPECT_EQ(cut.size, line.size());
  // The whole line is valid JSON, yet a cut line is handed out as text only, since what remains of
  // it no longer parses.
  EXPECT_FALSE(cut.entry.has_value());
  EXPECT_LE(cut.text.size(), kMostMicroLogLineBytes);
  // Backing off to the start of a three-byte character gives up at most two bytes, so the text is
  // never shorter than the limit less 2.
  EXPECT_GT(cut.text.size(), kMostMicroLogLineBytes - 3);
  EXPECT_TRUE(json::is_valid_utf8(cut.text)) << "cut between the bytes of a character";
  EXPECT_EQ(line.rfind(cut.text, 0), 0u);
  EXPECT_FALSE(page.lines[1].cut);
  // The short line before the long one must still be found and parsed, so cutting does not lose
  // the place in the log.
  EXPECT_EQ(page.lines[1].entry->find("index")->as_int(), 1);
  EXPECT_LE(most_read, kMostMicroLogLineBytes);
}

}  // namespace
}  // namespace kestrova::engine
