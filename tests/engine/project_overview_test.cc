/*
 * Checks the project lists that go on past files they cannot read, where list_all() would stop
 * with an exception. list_overviews() returns the usable projects, newest first, together with the
 * files that failed; list_index() gives plain index entries and puts the failures into a vector
 * the caller passes. A file that parses but has no usable summary appears in neither list.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/project.h"
#include "engine/project_overview.h"
#include "engine/store_files.h"

namespace kestrova::engine {
namespace {

using namespace testing;

class ProjectOverviewTest : public TempHomeTest {
 protected:
  // Writes first and sets the time afterwards, as writing would reset it; `age` is in seconds, and
  // a larger one sorts later.
  void put(const std::string& name, const std::string& content, int age) {
    fs::path p = projects_dir() / name;
    write_text(p, content);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  // `more` must begin with a comma, since it follows the last member directly.
  static std::string project(const std::string& id, const std::string& more = "") {
    return R"({"project_id": ")" + id + R"(", "title": "T )" + id + R"(", "discipline": "d")" + more + "}";
  }
  static std::vector<std::string> ids(const ProjectOverviews& o) {
    std::vector<std::string> out;
    for (const ProjectOverview& p : o.projects) out.push_back(p.project_id);
    return out;
  }
};

TEST_F(ProjectOverviewTest, NewestFirstWithTheFieldsAListShows) {
  put("old.json", project("old"), 300);
  put("new.json", project("new", R"(, "direction": "dir", "phase": 1, "research_mode": "loop", "updated_at": "u",
                         "tasks": {"a": "complete", "b": "pending", "c": "complete", "d": "Complete"},
                         "iterations": [{}, {}, {}])"),
      10);
  put("mid.json", project("mid"), 100);
  const ProjectOverviews o = list_overviews();
  EXPECT_EQ(ids(o), (std::vector<std::string>{"new", "mid", "old"}));
  const ProjectOverview& p = o.projects[0];
  EXPECT_EQ(p.title, "T new");
  EXPECT_EQ(p.direction, "dir");
  EXPECT_EQ(p.phase, 1);
  EXPECT_EQ(p.task_count, 4u);
  // Only the exact word "complete" counts: a and c do, while "pending" and the capitalised
  // "Complete" do not. That makes 2 of 4 tasks, a progress of 0.5.
  EXPECT_EQ(p.complete_count, 2u);
  EXPECT_DOUBLE_EQ(p.progress(), 0.5);
  // Iterations are counted without regard to their content; three empty objects make 3.
  EXPECT_EQ(p.iteration_count, 3u);
  EXPECT_EQ(p.research_mode, "loop");
  EXPECT_EQ(p.updated_at, "u");
  EXPECT_TRUE(o.unreadable.empty());
}

// The same projects as the store's listing; what would end that listing, and
// text that is not JSON, reported instead.
TEST_F(ProjectOverviewTest, SkipsWhatListAllSkipsAndReportsWhatCannotBeRead) {
  put("good.json", project("good"), 50);
  struct Case {
    const char* name;
    std::string content;
    bool reported;  // false: skipped silently
  };
  // Text that is not JSON, an outer value that is no object and invalid UTF-8 are reported; a
  // missing key or a wrong type is skipped silently. Cutting project("cut") to 30 characters ends
  // it right after "title":, so it breaks off before a value.
  const Case cases[] = {
      {"prose.json", "not json", true},
      {"truncated.json", project("cut").substr(0, 30), true},
      {"no-title.json", R"({"project_id": "x", "discipline": "d"})", false},
      {"number-title.json", R"({"project_id": "x", "title": 3, "discipline": "d"})", false},
      {"text-phase.json", project("x", R"(, "phase": "1")"), false},
      {"array.json", "[1]", true},
      {"latin1.json", "{\"title\": \"caf\xE9\"}", true},
  };
  for (const Case& c : cases) put(c.name, c.content, 10);
  fs::create_directory(projects_dir() / "folder.json");
  // Neither the folder nor the link without a target may turn up among the reported files,
  // although both names end in ".json".
  fs::create_symlink(projects_dir() / "nowhere", projects_dir() / "dangling.json");

  const ProjectOverviews o = list_overviews();
  EXPECT_EQ(ids(o), std::vector<std::string>{"good"});
  std::vector<std::string> reported;
  for (const UnreadableProject& u : o.unreadable) reported.push_back(u.file);
  // The cases share one age, so the order of the reports is not fixed; sorting makes them
  // comparable.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"array.json", "latin1.json", "prose.json", "truncated.json"}));
  // The index read the same way: the same entries as list_all's, the same files reported.
  std::vector<UnreadableProject> index_unreadable;
  const std::vector<IndexEntry> index = list_index(index_unreadable);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].project_id, "good");
  std::vector<std::string> index_reported;
  for (const UnreadableProject& u : index_unreadable) index_reported.push_back(u.file);
  std::sort(index_reported.begin(), index_reported.end());
  EXPECT_EQ(index_reported, reported);
  for (const UnreadableProject& u : o.unreadable) {
    if (u.file == "truncated.json") {
      EXPECT_NE(u.message.find("JSON"), std::string::npos) << u.message;
    }
  }
}

TEST_F(ProjectOverviewTest, AFileThatCannotBeOpenedIsReported) {
  put("good.json", project("good"), 50);
  // A link whose target no one can open, root included: one of its names is
  // longer than the system allows.
  fs::create_symlink(std::string(300, 'x') + "/p.json", projects_dir() / "locked.json");
  const ProjectOverviews o = list_overviews();
  EXPECT_EQ(ids(o), std::vector<std::string>{"good"});
  // A link to a missing target is skipped silently in the test above. Here resolving the link
  // fails for another reason, and that must be reported without losing the good project.
  ASSERT_EQ(o.unreadable.size(), 1u);
  EXPECT_EQ(o.unreadable[0].file, "locked.json");
}

}  // namespace
}  // namespace kestrova::engine
