/*
 * Checks which files in the projects directory the project listing takes up, in what order, and
 * how resuming picks its project from that listing. The fixture writes files with chosen ages; the
 * tests then call ProjectState::list_all() or resume_last() and compare the ids in order. Unusable
 * content falls into two groups: files passed over in silence, and failures that end the whole
 * listing with an exception. A good file usually lies beside the bad ones, so that an empty result
 * cannot pass for a correct skip.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "engine/project.h"
#include "engine/store_files.h"
#include "support/child_process.h"
#include "support/faulty_env.h"
#include "support/in_english.h"

namespace kestrova::engine {
namespace {

using namespace testing;

class ProjectIndex : public TempHomeTest {
 protected:
  // Writes a file into the projects directory with a modification time
  // `age` seconds in the past, so that listing order is fixed.
  void put(const std::string& name, const std::string& content, int age) {
    // The name may hold a path, as in "sub/inner.json" or "../elsewhere/kept.json"; write_text()
    // is relied on to make the missing directories.
    fs::path p = projects_dir() / name;
    write_text(p, content);
    // Set after the write, because writing would bring the time back to now. A larger age means an
    // older file, which is listed later.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  // `more` is pasted in just before the closing brace, so it must start with a comma. The id goes
  // in unescaped and must not hold quotes or backslashes.
  static std::string project(const std::string& id, const std::string& more = "") {
    return R"({"project_id": ")" + id + R"(", "title": "T )" + id + R"(", "discipline": "d")" + more + "}";
  }
  static std::vector<std::string> ids(const std::vector<IndexEntry>& entries) {
    std::vector<std::string> out;
    for (const IndexEntry& e : entries) out.push_back(e.project_id);
    return out;
  }
};

TEST_F(ProjectIndex, NewestModificationFirstWithFiveFields) {
  // Written in the order old, new, mid, so neither the order of creation nor that of the names
  // gives the expected new, mid, old. The oldest file carries an updated_at in 2030, which shows
  // that the file's own time decides and not the stored field.
  put("old.json", project("old", R"(, "phase": 2, "updated_at": "2030-01-01T00:00:00+00:00")"), 300);
  put("new.json", project("new", R"(, "direction": "x")"), 10);
  put("mid.json", project("mid", R"(, "updated_at": null)"), 100);
  std::vector<IndexEntry> entries = ProjectState::list_all();
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"new", "mid", "old"}));
  EXPECT_EQ(entries[2], (IndexEntry{"old", "T old", "d", 2, "2030-01-01T00:00:00+00:00"}));
  // This file has neither phase nor updated_at, which read as 0 and as empty text.
  EXPECT_EQ(entries[0], (IndexEntry{"new", "T new", "d", 0, ""}));
  // A null updated_at counts like a missing one, whereas a null title makes the file unusable, as
  // a later test shows.
  EXPECT_EQ(entries[1].updated_at, "");
  EXPECT_EQ(keys_of(entries[2].to_dict()),
            (std::vector<std::string>{"project_id", "title", "discipline", "phase", "updated_at"}));
}

TEST_F(ProjectIndex, OnlyNamesEndingInJsonInTheDirectoryItself) {
  put(".hidden.json", project("hidden"), 10);
  // std::filesystem sees no extension in the name ".json", so a test on extension() would drop
  // this file. The ending of the name is what counts, and its case matters too.
  put(".json", project("bare"), 20);
  put("upper.JSON", project("upper"), 30);
  put("notes.txt", project("txt"), 40);
  put("sub/inner.json", project("inner"), 50);
  fs::create_directories(projects_dir() / "proj-1" / "micro-loops");
  EXPECT_EQ(ids(ProjectState::list_all()), (std::vector<std::string>{"hidden", "bare"}));
}

TEST_F(ProjectIndex, SkipsFilesThatAreNotJsonOrLackASummaryKey) {
  // The good file is older than the seven bad ones, which get ages 1 to 7, so it would come last
  // if they were listed too.
  put("a.json", project("kept"), 100);
  // The byte order mark and the trailing " x" each surround a complete object, yet the file as a
  // whole is not taken as JSON. The last three parse well but lack one of the three required keys.
  const std::pair<const char*, std::string> skipped[] = {
      {"empty.json", ""},
      {"brace.json", "{"},
      {"bom.json", "\xEF\xBB\xBF" + project("bom")},
      {"trailing.json", project("trailing") + " x"},
      {"no_title.json", R"({"project_id": "n", "discipline": "d", "direction": "r"})"},
      {"no_id.json", R"({"title": "t", "discipline": "d"})"},
      {"no_discipline.json", R"({"project_id": "n", "title": "t"})"},
  };
  int age = 1;
  for (const auto& [name, content] : skipped) put(name, content, age++);
  EXPECT_EQ(ids(ProjectState::list_all()), (std::vector<std::string>{"kept"}));
}

TEST_F(ProjectIndex, ADuplicateKeyCountsWithItsLastValue) {
  put("dup.json", R"({"project_id": "first", "title": "t", "discipline": "d", "phase": 1, "project_id": "last",
    "phase": 2})",
      10);
  std::vector<IndexEntry> entries = ProjectState::list_all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].project_id, "last");
  EXPECT_EQ(entries[0].phase, 2);
}

TEST_F(ProjectIndex, FilesWithWronglyTypedSummariesArePassedOver) {
  // Having the keys is not enough, their types count too. 2.5 is a JSON number but no integer, so
  // it is refused as a phase just like the text "2".
  const std::pair<const char*, std::string> odd[] = {
      {"id_number.json", R"({"project_id": 7, "title": "t", "discipline": "d"})"},
      {"title_null.json", R"({"project_id": "x", "title": null, "discipline": "d"})"},
      {"phase_text.json", project("p", R"(, "phase": "2")")},
      {"phase_real.json", project("q", R"(, "phase": 2.5)")},
      {"updated_number.json", project("r", R"(, "updated_at": 1)")},
  };
  put("good.json", project("good"), 1);
  int age = 2;
  for (const auto& [name, content] : odd) put(name, content, age++);
  std::vector<IndexEntry> entries = ProjectState::list_all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].project_id, "good");
}

TEST_F(ProjectIndex, OtherFailuresEndTheListing) {
  const kestrova::testing::InEnglish english;  // the messages are checked in English
  struct Case {
    const char* name;
    std::string content;
    const char* message_part;
  };
  const Case project_file_errors[] = {
      {"array.json", "[]", "holds a JSON array, not an object"},
      {"number.json", "3", "holds a JSON integer, not an object"},
  };
  for (const Case& c : project_file_errors) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so that array.json is not still there to end the listing when
    // number.json is tried.
    TempHome home;
    put("good.json", project("good"), 1);
    put(c.name, c.content, 2);
    try {
      ProjectState::list_all();
      // ADD_FAILURE notes the failure and goes on, so the other case still runs.
      ADD_FAILURE() << "listed";
    } catch (const ProjectFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
  // A file that cannot be read ends the listing, naming it; a directory that
  // cannot be listed gives no entries.
  {
    TempHome home;
    put("good.json", project("good"), 1);
    put("locked.json", project("locked"), 2);
    kestrova::testing::FaultyEnv env;
    // The filter limits the fault to one file, so the directory and good.json can still be read.
    env.fail(kestrova::testing::FaultyEnv::Op::ReadFiles, EACCES,
             [](const fs::path& p) { return p.filename() == "locked.json"; });
    try {
      ProjectState::list_all();
      ADD_FAILURE() << "listed";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.path1().filename(), "locked.json");
    }
    // With no filter the fault also strikes the reading of the directory, and the outcome turns
    // from an exception into an empty list.
    env.fail(kestrova::testing::FaultyEnv::Op::ReadFiles, EACCES);
    EXPECT_TRUE(ProjectState::list_all().empty());
  }
  // Invalid UTF-8 ends the listing also where the text is not JSON either.
  for (const std::string& latin1 :
       {std::string("{\"project_id\": \"caf\xE9\", \"title\": \"t\", \"discipline\": \"d\"}"), std::string("{\xE9"),
        std::string("\xEF\xBB\xBF{\"a\": \"\xE9\"}")}) {
    TempHome home;
    put("good.json", project("good"), 2);
    put("latin1.json", latin1, 1);
    // An unclosed brace or a leading byte order mark alone is skipped, as an earlier test shows.
    // Here a byte 0xE9 without its continuation bytes comes on top, and the encoding error must
    // win over the silent skip.
    EXPECT_THROW(ProjectState::list_all(), json::Utf8Error);
  }
}

TEST_F(ProjectIndex, OnlyRegularFilesAreListedAndNothingElseIsOpened) {
  put("good.json", project("good"), 30);
  // The target lies outside the projects directory, so it can be listed only through the link made
  // next, and under the link's name.
  put("../elsewhere/kept.json", project("linked", R"(, "direction": "r")"), 10);
  fs::create_symlink("../elsewhere/kept.json", projects_dir() / "linked.json");
  ASSERT_EQ(::mkfifo((projects_dir() / "fifo.json").c_str(), 0600), 0);
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array and snprintf cuts what does not fit, so the temporary home
    // needs a short path for the socket to land under this name.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (projects_dir() / "socket.json").c_str());
    // bind() is what creates the socket file, and the file stays after the descriptor is closed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  fs::create_directories(projects_dir() / "folder.json");
  fs::create_symlink("/dev/null", projects_dir() / "device.json");
  fs::create_symlink("gone.json", projects_dir() / "dangling.json");
  // A link to itself cannot be resolved. That has to count as not being a regular file, not as an
  // error that ends the listing.
  fs::create_symlink("circle.json", projects_dir() / "circle.json");

  // Opening the FIFO for reading would wait for a writer that never comes.
  std::optional<std::string> listed = kestrova::testing::run_in_child(std::chrono::seconds(10), [] {
    std::string out;
    for (const IndexEntry& e : ProjectState::list_all()) out += e.project_id + " ";
    return out;
  });
  // Stops the test here if the child ran out of time; the calls below run in this process and
  // would hang the whole run.
  ASSERT_TRUE(listed.has_value()) << "the listing still waits on the FIFO";
  EXPECT_EQ(*listed, "linked good ");
  EXPECT_EQ(ids(ProjectState::list_all()), (std::vector<std::string>{"linked", "good"}));
  EXPECT_EQ(ProjectState::resume_last()->project_id, "linked");
}

TEST_F(ProjectIndex, ResumeLastLoadsTheNewestFileOrGivesNothing) {
  EXPECT_FALSE(ProjectState::resume_last().has_value());
  EXPECT_TRUE(fs::is_directory(projects_dir()));
  EXPECT_EQ(entry_count(projects_dir()), 0);

  ProjectState a("a", "d", "r", "A");
  ProjectState b("b", "d", "r", "B");
  a.save();
  b.save();
  // Two saves in a row may get nearly the same time; moving one back by a minute makes the order
  // certain.
  fs::last_write_time(project_file("a"), fs::file_time_type::clock::now() - std::chrono::seconds(60));
  EXPECT_EQ(ids(ProjectState::list_all()), (std::vector<std::string>{"b", "a"}));
  a.save();  // saving again makes it the newest
  EXPECT_EQ(ids(ProjectState::list_all()), (std::vector<std::string>{"a", "b"}));
  std::optional<ProjectState> last = ProjectState::resume_last();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->title, "A");
}

TEST_F(ProjectIndex, ResumeLastFailsWhenTheNewestEntryIsNamedOtherwiseThanItsFile) {
  // The index takes the id from the content, "inner", while loading looks for a file named after
  // that id. There is no inner.json, so the lookup fails. The direction is given so that a missing
  // key cannot be the cause.
  put("outer.json", project("inner", R"(, "direction": "r")"), 1);
  EXPECT_THROW(ProjectState::resume_last(), ProjectNotFoundError);
}

}  // namespace
}  // namespace kestrova::engine
