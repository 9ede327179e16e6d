/*
 * Saves projects as JSON files and loads them back, checking the exact bytes, the defaults for
 * absent members, and the errors for unusable ids, malformed content and system failures. Tests
 * either plant a file by hand or save a ProjectState, then compare the loaded state or the text on
 * disk. A rule that runs through them is that a refused or failed save leaves the earlier file as
 * it was. Two groups, on the rendered text and on task progress, work in memory without the
 * temporary home.
 */
#include "engine/project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>

#include "common/clock.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/loop_engine.h"
#include "engine/micro_loop.h"
#include "engine/project_fields.h"
#include "engine/project_lock.h"
#include "engine/project_notes.h"
#include "engine/project_shelf.h"
#include "engine/store_files.h"
#include "engine/workflow.h"
#include "support/child_process.h"
#include "support/faulty_env.h"
#include "support/in_english.h"

namespace kestrova::engine {
namespace {

using namespace testing;

// The order counts as well as the names: the lists are compared element by element with the keys
// as they stand in the file.
const std::vector<std::string> kFileKeys = {"project_id",    "discipline",  "direction", "title",      "locale",
                                            "phase",         "tasks",       "artifacts", "created_at", "updated_at",
                                            "research_mode", "loop_config", "iterations"};

class ProjectStore : public TempHomeTest {};

TEST_F(ProjectStore, CreateMakesAnUnsavedProjectWithDefaults) {
  ProjectState p = ProjectState::create("physics", "quantum", "Title", "zh");
  // The id is "proj-" and 12 lowercase hex digits; it comes from random bytes, so create() throws
  // when those cannot be had.
  EXPECT_TRUE(std::regex_match(p.project_id, std::regex("proj-[0-9a-f]{12}"))) << p.project_id;
  EXPECT_EQ(p.discipline, "physics");
  EXPECT_EQ(p.direction, "quantum");
  EXPECT_EQ(p.title, "Title");
  EXPECT_EQ(p.locale, "zh");
  EXPECT_EQ(p.phase, 0);
  EXPECT_TRUE(p.tasks.empty());
  EXPECT_TRUE(p.artifacts.empty());
  EXPECT_TRUE(is_timestamp(p.created_at)) << p.created_at;
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_EQ(p.research_mode, "linear");
  EXPECT_TRUE(p.loop_config.is_null());
  // The two loop members have different empty values: loop_config is null, iterations is an empty
  // array.
  EXPECT_EQ(p.iterations, json::Value(json::Array{}));
  EXPECT_FALSE(fs::exists(project_file(p.project_id)));
  EXPECT_NE(ProjectState::create("a", "b", "c").project_id, p.project_id);
}

TEST_F(ProjectStore, SaveWritesThirteenKeysInIndentedForm) {
  // t2 is put before t1 so that sorting the keys would show, and updated_at starts empty because
  // save() sets it.
  ProjectState p("proj-1", "biology", "genomics", "标题", "en", 1, {{"t2", "complete"}, {"t1", "pending"}},
                 {{"log", "/x"}}, "2024-01-02T03:04:05+00:00", "");
  fs::path path = p.save();
  EXPECT_EQ(path, project_file("proj-1"));
  // The expected text pins down the two-space indent, the title written as plain UTF-8 rather than
  // as escapes, and the absence of a newline after the last brace. It takes p.updated_at after the
  // save, since that is the value written.
  EXPECT_EQ(read_text(path),
            "{\n"
            "  \"project_id\": \"proj-1\",\n"
            "  \"discipline\": \"biology\",\n"
            "  \"direction\": \"genomics\",\n"
            "  \"title\": \"标题\",\n"
            "  \"locale\": \"en\",\n"
            "  \"phase\": 1,\n"
            "  \"tasks\": {\n"
            "    \"t2\": \"complete\",\n"
            "    \"t1\": \"pending\"\n"
            "  },\n"
            "  \"artifacts\": {\n"
            "    \"log\": \"/x\"\n"
            "  },\n"
            "  \"created_at\": \"2024-01-02T03:04:05+00:00\",\n"
            "  \"updated_at\": \"" +
                p.updated_at +
                "\",\n"
                "  \"research_mode\": \"linear\",\n"
                "  \"loop_config\": null,\n"
                "  \"iterations\": []\n"
                "}");
  ProjectState fresh = ProjectState::create("d", "r", "t");
  fresh.save();
  json::Object o = file_object(fresh.project_id);
  EXPECT_EQ(keys_of(o), kFileKeys);
  // The times are compared as text, so this relies on a form in which later times sort later.
  EXPECT_GE(o.at("updated_at").as_string(), o.at("created_at").as_string());
}

TEST_F(ProjectStore, SaveThenLoadKeepsEveryFieldAndOrder) {
  ProjectState p = ProjectState::create("chem", "catalysis", "Catalysts");
  p.phase = 2;
  // The names are entered in reverse alphabetical order, and the second status is free text, to
  // show that neither is normalized on the way through the file.
  p.set_task("z_task", "complete");
  p.set_task("a_task", "custom status");
  p.artifacts.set("b", "/path/b");
  p.artifacts.set("a", "/path/a");
  p.research_mode = "loop";
  p.loop_config = json::Object{{"max_iterations", nullptr}, {"reasoning_mode", "deduction"}};
  p.iterations = json::Array{json::Object{{"index", 1}, {"x", json::Array{1.5, "文"}}}, json::Value("loose")};
  p.save();
  ProjectState back = ProjectState::load(p.project_id);
  EXPECT_EQ(back, p);
  // Checks the order directly, so the test does not depend on whether the equality above takes
  // order into account.
  EXPECT_EQ(back.tasks.begin()->first, "z_task");
  EXPECT_EQ(back.artifacts.begin()->first, "b");
}

TEST_F(ProjectStore, MinimalFileLoadsWithDefaultsAndLoadTime) {
  write_text(project_file("min"), R"({"project_id": "min", "discipline": "d", "direction": "r", "title": "t"})");
  // Read before the load, so a default timestamp taken during load() cannot be earlier than this.
  std::string before = utc_timestamp();
  ProjectState p = ProjectState::load("min");
  EXPECT_EQ(p.locale, "en");
  EXPECT_EQ(p.phase, 0);
  EXPECT_TRUE(p.tasks.empty());
  EXPECT_TRUE(p.artifacts.empty());
  EXPECT_EQ(p.research_mode, "linear");
  EXPECT_TRUE(p.loop_config.is_null());
  EXPECT_EQ(p.iterations, json::Value(json::Array{}));
  // Both absent timestamps get the same value, not two separate clock readings that might differ.
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_GE(p.created_at, before);
}

TEST_F(ProjectStore, NullOrEmptyTimestampsTakeTheLoadTime) {
  // A null and an empty string are each treated like an absent timestamp; neither makes the file
  // malformed.
  write_text(project_file("ts"), R"({"project_id": "ts", "discipline": "d", "direction": "r", "title": "t",
    "created_at": null, "updated_at": ""})");
  ProjectState p = ProjectState::load("ts");
  EXPECT_TRUE(is_timestamp(p.created_at));
  EXPECT_EQ(p.created_at, p.updated_at);
}

TEST_F(ProjectStore, ExtraKeyIsIgnoredAndGoneAfterSave) {
  write_text(project_file("x"),
             R"({"project_id": "x", "extra": [1], "discipline": "d", "direction": "r", "title": "t"})");
  // The unknown member is dropped at load, so a load followed by a save is enough to remove it for
  // good.
  ProjectState p = ProjectState::load("x");
  p.save();
  EXPECT_EQ(keys_of(file_object("x")), kFileKeys);
}

TEST_F(ProjectStore, LoadGivesTheIdInsideTheFileAndSaveFollowsIt) {
  // File name and inner id differ on purpose. Loading goes by the file name, saving by the id
  // inside, so the save creates inner.json and leaves outer.json where it was.
  write_text(project_file("outer"), R"({"project_id": "inner", "discipline": "d", "direction": "r", "title": "t"})");
  EXPECT_THROW(ProjectState::load("inner"), ProjectNotFoundError);
  ProjectState p = ProjectState::load("outer");
  EXPECT_EQ(p.project_id, "inner");
  p.save();
  EXPECT_TRUE(fs::exists(project_file("outer")));
  EXPECT_EQ(ProjectState::load("inner").project_id, "inner");
}

TEST_F(ProjectStore, LoadOfAMissingProjectNamesIdAndPath) {
  try {
    ProjectState::load("proj-none");
    FAIL() << "no failure";
  } catch (const ProjectNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "Project proj-none not found at " + project_file("proj-none").string());
  }
  // The projects folder is there after the failed load, although this test makes none itself.
  EXPECT_TRUE(fs::is_directory(projects_dir()));
}

// exists() answers what load() would find; stored_text() gives the bytes as
// they stand, without reading them as a project.
TEST_F(ProjectStore, ExistsAndStoredTextFollowLoad) {
  EXPECT_FALSE(ProjectState::exists("proj-none"));
  EXPECT_THROW(ProjectState::stored_text("proj-none"), ProjectNotFoundError);
  // An unusable id is answered with false, not with an exception, so callers can ask about any
  // string.
  for (const char* unusable : {"", ".", "..", "a/b"}) EXPECT_FALSE(ProjectState::exists(unusable)) << unusable;
  write_text(project_file("proj-hand"), "{\"not\": \"a project\"}\n");
  // exists() looks for a file and does not judge its content, so it says true here while
  // stored_text() below refuses the same id.
  EXPECT_TRUE(ProjectState::exists("proj-hand"));
  // Only a project is handed out as one.
  EXPECT_THROW(ProjectState::stored_text("proj-hand"), ProjectFileError);
  ProjectState p = ProjectState::create("physics", "cosmology", "T");
  p.save();
  EXPECT_EQ(ProjectState::stored_text(p.project_id), read_text(project_file(p.project_id)));
  // A link to a missing target counts as no project, in line with load(), which reports such an id
  // as not found.
  fs::create_symlink("nowhere.json", project_file("proj-dangling"));
  EXPECT_FALSE(ProjectState::exists("proj-dangling"));
}

TEST_F(ProjectStore, LoadRefusesWhatIsNotARegularFileWithoutWaiting) {
  fs::create_directories(projects_dir());
  ASSERT_EQ(::mkfifo(project_file("proj-fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes. Running the load in a child
  // with a ten-second limit turns such a wait into an empty outcome instead of hanging the whole
  // test run.
  std::optional<std::string> outcome = kestrova::testing::run_in_child(std::chrono::seconds(10), [] {
    try {
      ProjectState::load("proj-fifo");
      return std::string("loaded");
    } catch (const fs::filesystem_error& e) {
      return std::string("filesystem_error: ") + e.what();
    }
  });
  ASSERT_TRUE(outcome.has_value()) << "load still waits on the FIFO";
  EXPECT_NE(outcome->find("filesystem_error: "), std::string::npos) << *outcome;
  // The message has to name the path, so that the user can find the odd file.
  EXPECT_NE(outcome->find(project_file("proj-fifo").string()), std::string::npos) << *outcome;

  fs::create_symlink("nowhere.json", project_file("proj-gone"));
  EXPECT_THROW(ProjectState::load("proj-gone"), ProjectNotFoundError);
}

TEST_F(ProjectStore, ALinkedProjectFileIsLoadedAndSavedThroughItsLink) {
  const fs::path kept = home_.path() / "repo" / "p.json";
  write_text(kept, R"({"project_id": "p", "discipline": "d", "direction": "r", "title": "old"})");
  fs::create_directories(projects_dir());
  // A relative link target is resolved from the folder holding the link. The projects folder lies
  // two levels below home_.path(), so this reaches the file written above.
  fs::create_symlink("../../repo/p.json", project_file("p"));
  ProjectState p = ProjectState::load("p");
  EXPECT_EQ(p.title, "old");
  p.title = "new";
  EXPECT_EQ(p.save(), project_file("p"));
  // Replacing the file under the link's own name would turn the link into a regular file and leave
  // the linked copy old. The save has to replace the target instead, which the next check
  // confirms.
  EXPECT_TRUE(fs::is_symlink(project_file("p")));
  EXPECT_EQ(json::parse(read_text(kept)).as_object().find("title")->as_string(), "new");
  // One entry in each folder means that no temporary file stayed behind, neither beside the link
  // nor beside its target.
  EXPECT_EQ(entry_count(projects_dir()), 1);
  EXPECT_EQ(entry_count(kept.parent_path()), 1);
}

// Each unusable id would reach a readable project file if it were used as a
// name: "a/b" -> a/b.json, "." -> ..json, ".." -> ...json, "nul\0x" -> nul.
TEST_F(ProjectStore, UnusableIdsAreRefusedBeforeAnyFileIsTouched) {
  // The content is a valid project, so if one of these files were reached the load would succeed;
  // the refusal can come only from the id.
  const std::string body = R"({"project_id": "p", "discipline": "d", "direction": "r", "title": "t"})";
  write_text(projects_dir() / "a" / "b.json", body);
  write_text(projects_dir() / "..json", body);
  write_text(projects_dir() / "...json", body);
  write_text(projects_dir() / "nul", body);
  // Ids no address, line or file name holds whole: line breaks and other
  // control characters, and nothing at all (".json" would be its file).
  write_text(projects_dir() / "a\r\nb.json", body);
  write_text(projects_dir() / ".json", body);
  // The explicit length keeps the zero byte and the x behind it; built from the bare literal, the
  // string would stop after "nul".
  const std::string nul_id("nul\0x", 5);
  for (const std::string& id :
       {std::string("a/b"), std::string("."), std::string(".."), nul_id, std::string("/abs"), std::string("a\r\nb"),
        std::string(""), std::string("tab\tx"), std::string("del\x7f"), std::string("c1\xc2\x85x")}) {
    SCOPED_TRACE(id);
    EXPECT_THROW(ProjectState::load(id), ProjectNotFoundError);
    // The constructor takes any id; the check comes at save().
    ProjectState p(id, "d", "r", "t", "en", 0, {}, {}, "c", "u");
    EXPECT_THROW(p.save(), std::invalid_argument);
    // The id is checked before the time is moved, so a refused save leaves updated_at at "u".
    EXPECT_EQ(p.updated_at, "u");
  }
  EXPECT_EQ(read_text(projects_dir() / "a" / "b.json"), body);
  // The six are the folder a and the files ..json, ...json, nul, .json and the one with the line
  // break; a seventh would mean that a refused save wrote something.
  EXPECT_EQ(entry_count(projects_dir()), 6);
  EXPECT_EQ(project_id_fault("a\nb"), ProjectIdFault::Control);
  EXPECT_EQ(project_id_fault(""), ProjectIdFault::Empty);
  EXPECT_EQ(project_id_fault("x/y"), ProjectIdFault::Slash);
  EXPECT_EQ(project_id_fault(".."), ProjectIdFault::Dots);
  EXPECT_EQ(project_id_fault("proj-0123456789ab"), ProjectIdFault::None);
  // The ½ is the bytes c2 bd and shares its first byte with the control character c2 85 refused
  // above, so the check must look at whole characters.
  EXPECT_EQ(project_id_fault("项目 ½ é"), ProjectIdFault::None) << "letters of any script are no control characters";
}

// One malformed file: name serves as project id, and so as file name, and as the label in the
// failure trace.
struct BadFile {
  const char* name;
  std::string content;
  const char* expected_in_message;  // nullptr: not a ProjectFileError
};

TEST_F(ProjectStore, LoadRejectsMalformedFilesNamingTheProblem) {
  const kestrova::testing::InEnglish english;  // the messages are checked in English
  // Left without its closing brace, so that each case can add one member and close the object:
  // head plus , "phase": null} is a complete file whose only problem is the phase.
  const std::string head = R"({"project_id": "p", "discipline": "d", "direction": "r", "title": "t")";
  const BadFile cases[] = {
      {"array", "[1, 2]", "holds a JSON array, not an object"},
      {"no_direction", R"({"project_id": "p", "discipline": "d", "title": "t"})", "lacks the key \"direction\""},
      {"no_title", R"({"project_id": "p", "discipline": "d", "direction": "r"})", "lacks the key \"title\""},
      {"title_number", R"({"project_id": "p", "discipline": "d", "direction": "r", "title": 5})",
       "\"title\" must be a string, found integer"},
      {"phase_text", head + R"(, "phase": "1"})", "\"phase\" must be an integer, found string"},
      {"phase_real", head + R"(, "phase": 1.0})", "\"phase\" must be an integer, found real number"},
      {"phase_null", head + R"(, "phase": null})", "\"phase\" must be an integer, found null"},
      {"locale_null", head + R"(, "locale": null})", "\"locale\" must be a string, found null"},
      {"mode_bool", head + R"(, "research_mode": true})", "\"research_mode\" must be a string, found boolean"},
      {"tasks_array", head + R"(, "tasks": []})", "\"tasks\" must be an object of strings, found array"},
      {"task_number", head + R"(, "tasks": {"a": "pending", "b": 1}})",
       "\"tasks\" member \"b\" must be a string, found integer"},
      {"artifacts_null", head + R"(, "artifacts": null})", "\"artifacts\" must be an object of strings, found null"},
      {"created_number", head + R"(, "created_at": 5})", "\"created_at\" must be a string or null, found integer"},
  };
  // Types are not converted: "1" and 1.0 are both refused as a phase. Null is refused for locale,
  // phase and artifacts, whereas the message for created_at lists null as allowed.
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(project_file(c.name), c.content);
    try {
      ProjectState::load(c.name);
      ADD_FAILURE() << "loaded";
    } catch (const ProjectFileError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(c.expected_in_message), std::string::npos) << msg;
      EXPECT_NE(msg.find(project_file(c.name).string()), std::string::npos) << msg;
    }
  }
}

TEST_F(ProjectStore, LoadPropagatesTextAndParseFailures) {
  // Each file fails at a different stage. The lone E9 byte is not valid UTF-8; the byte order mark
  // is valid UTF-8 but no JSON, so the parser refuses it; the single brace is cut short; and a
  // directory cannot be read as a file. The exception types stay distinct so that a caller can
  // tell these apart.
  write_text(project_file("latin1"), "{\"project_id\": \"caf\xE9\"}");
  write_text(project_file("bom"), "\xEF\xBB\xBF{}");
  write_text(project_file("broken"), "{");
  fs::create_directories(project_file("dir"));
  EXPECT_THROW(ProjectState::load("latin1"), json::Utf8Error);
  EXPECT_THROW(ProjectState::load("bom"), json::ParseError);
  EXPECT_THROW(ProjectState::load("broken"), json::ParseError);
  EXPECT_THROW(ProjectState::load("dir"), fs::filesystem_error);
}

TEST_F(ProjectStore, LoopMembersOfAnyTypeAreCarriedThroughSave) {
  // loop_config and iterations are kept as plain JSON values without a type check, unlike the
  // members tested above, so even a string or an object in their place comes back unchanged.
  write_text(project_file("loose"), R"({"project_id": "loose", "discipline": "d", "direction": "r", "title": "t",
    "loop_config": "odd", "iterations": {"not": "an array"}})");
  ProjectState p = ProjectState::load("loose");
  p.save();
  json::Object o = file_object("loose");
  EXPECT_EQ(o.at("loop_config"), json::Value("odd"));
  EXPECT_EQ(o.at("iterations"), json::Value(json::Object{{"not", "an array"}}));
}

// n arrays inside each other around a 0.
json::Value nested(int n) {
  // nested(0) is the plain 0 and nested(2) is [[0]].
  json::Value v(0);
  for (int i = 0; i < n; ++i) v = json::Array{std::move(v)};
  return v;
}

TEST_F(ProjectStore, AnAnswerNestedAsDeepAsTheFileCanHoldIsSavedAndReadBack) {
  // An iteration's metrics stand four levels deep in the file, so 1,020
  // nested arrays fill the file to the deepest level that load reads.
  LoopEngine loop;
  ProjectState p = ProjectState::create("d", "r", "t");
  loop.start_loop(p, loop.create_config());
  // The loop engine writes the file itself, which is why load() finds the project without a save()
  // here. Depth: the four levels around the metrics plus kMaxDepth - 4 arrays give exactly
  // kMaxDepth, the last depth accepted.
  loop.run_iteration_llm(p, "o", json::Object{{"metrics", nested(json::kMaxDepth - 4)}});
  ProjectState back = ProjectState::load(p.project_id);
  // Compared inside EXPECT_TRUE, so a failure does not print values a thousand levels deep.
  EXPECT_TRUE(back.iterations == p.iterations);
  ASSERT_EQ(ProjectState::list_all().size(), 1u);

  // One level more would make a file that cannot be read: refused, the file
  // kept as it was and the project still listed.
  const std::string before = read_text(project_file(p.project_id));
  // Four levels plus kMaxDepth - 3 arrays come to kMaxDepth + 1. The refusal has to come before
  // the file is replaced, since a file too deep to read would be lost to load().
  EXPECT_THROW(loop.run_iteration_llm(p, "o", json::Object{{"metrics", nested(json::kMaxDepth - 3)}}),
               json::DepthError);
  EXPECT_TRUE(read_text(project_file(p.project_id)) == before);
  EXPECT_EQ(ProjectState::list_all().size(), 1u);
  // Compared with back, the state loaded earlier, because p was handed to the refused call and may
  // no longer match the file.
  EXPECT_TRUE(ProjectState::load(p.project_id).iterations == back.iterations);
}

TEST_F(ProjectStore, IntegersBeyondTheSignedRangeSurviveLoadAndSave) {
  // The first number is 2^63, one more than a signed 64-bit integer holds; the second is 2^64 - 1,
  // the largest unsigned one. Passing through a double would turn the second into
  // 18446744073709551616.
  write_text(project_file("big"), R"({"project_id": "big", "discipline": "d", "direction": "r", "title": "t",
    "loop_config": {"max_iterations": 9223372036854775808}, "iterations": [{"index": 18446744073709551615}]})");
  ProjectState p = ProjectState::load("big");
  p.save();
  const std::string text = read_text(project_file("big"));
  // The newline in the searched text shows that no fraction or exponent follows the digits.
  EXPECT_NE(text.find("\"max_iterations\": 9223372036854775808\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"index\": 18446744073709551615\n"), std::string::npos) << text;
  EXPECT_EQ(ProjectState::load("big"), p);
}

TEST(ProjectText, IsTheIndentedFormOfTheThirteenKeys) {
  // The file text is rendered straight from the fields; it must be the same
  // bytes as the generic writer gives for the project's object.
  ProjectState fresh("p", "", "", "");
  // Brings together what a renderer can get wrong: quotes, a backslash, a tab and another control
  // character, text beyond ASCII, a negative phase, empty containers inside filled ones, and
  // numbers at the edge of their range.
  ProjectState full("proj-\"q\"", "物理", "dir\\x", "tab\t\x01 😀", "zh", -3, {{"t2", "complete"}, {"t1", "待办\n"}},
                    {{"log", "/x/y.jsonl"}}, "2024-01-02T03:04:05+00:00", "2024-01-02T03:04:05.000001+00:00", "loop",
                    json::Object{{"max_iterations", 18446744073709551615ULL}, {"ratio", 0.1}, {"e", json::Object{}}},
                    json::Array{json::Object{{"index", 1}, {"metrics", json::Array{json::Array{}, 2.5e-7, nullptr}}},
                                json::Value("loose"), json::Value(true)});
  // Covers iterations that are not an array, which load() accepts and the renderer therefore has
  // to write.
  ProjectState odd("o", "d", "r", "t");
  odd.iterations = json::Object{{"not", "an array"}};
  for (const ProjectState* p : {&fresh, &full, &odd}) {
    std::string text;
    append_project_text(text, *p);
    // Equality with the generic writer fixes the bytes; parsing the text again shows that it also
    // means the same values.
    EXPECT_EQ(text, json::dump(p->to_dict(), json::Style::Indented));
    EXPECT_EQ(json::parse(text), json::Value(p->to_dict()));
  }
}

// Text that is not UTF-8 could not be read back (and would end every listing):
// save refuses it, naming where it is, and leaves the file as it was.
TEST_F(ProjectStore, SaveRefusesTextThatIsNotUtf8) {
  const kestrova::testing::InEnglish english;  // the messages are checked in English
  ProjectState saved = WorkflowEngine{}.create("d", "r", "t");
  saved.save();
  const std::string before = read_text(project_file(saved.project_id));
  struct Case {
    // Damages a freshly loaded project in place; where is the phrase that the error message must
    // contain.
    std::function<void(ProjectState&)> spoil;
    const char* where;
  };
  // Each case breaks UTF-8 in its own way: ff and fe never occur in it, c3 lacks its second byte,
  // ed a0 80 encodes a surrogate, c0 af is an overlong slash, and 80 is a continuation byte with
  // nothing before it. The artifacts case puts the bad byte in the key, so names are checked as
  // well as values.
  const Case cases[] = {
      {[](ProjectState& p) { p.title = "bad\xff"; }, "its title"},
      {[](ProjectState& p) { p.direction = "\xc3"; }, "its direction"},
      {[](ProjectState& p) { p.set_task("phase0_ethics", "\xed\xa0\x80"); }, "an entry of its tasks"},
      {[](ProjectState& p) { p.artifacts.set("\xfe", "x"); }, "an entry of its artifacts"},
      {[](ProjectState& p) {
         p.loop_config = json::Object{{"convergence_criteria", "\xc0\xaf"}};
       },
       "its loop_config"},
      {[](ProjectState& p) {
         // The bad text is in the second element, index 1, and the message counts from one:
         // "stored iteration 2".
         p.iterations = json::Array{json::Object{}, json::Object{{"x", "\x80"}}};
       },
       "its stored iteration 2"},
  };
  for (const Case& c : cases) {
    // Loaded anew for each case, so that damage from the previous one cannot cause the refusal.
    ProjectState p = ProjectState::load(saved.project_id);
    c.spoil(p);
    try {
      p.save();
      ADD_FAILURE() << c.where << ": saved";
    } catch (const json::Utf8Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
      // The message must itself be valid UTF-8, so it cannot repeat the offending bytes as they
      // are.
      EXPECT_TRUE(json::is_valid_utf8(e.what())) << c.where;
    }
    EXPECT_EQ(read_text(project_file(saved.project_id)), before) << c.where;
  }
  // create() accepts the bad title; the save refuses it before any file comes into being.
  ProjectState fresh = WorkflowEngine{}.create("d", "r", "\xff");
  EXPECT_THROW(fresh.save(), json::Utf8Error);
  EXPECT_FALSE(fs::exists(project_file(fresh.project_id)));
}

TEST_F(ProjectStore, SaveFailsWhenAFileStandsWhereTheProjectsDirectoryGoes) {
  // A plain file takes the name of the projects folder, so the folder can be neither created nor
  // opened.
  write_text(files::data_dir() / "projects", "not a directory");
  ProjectState p("p", "d", "r", "t", "en", 0, {}, {}, "c", "u");
  EXPECT_THROW(p.save(), fs::filesystem_error);
  EXPECT_NE(p.updated_at, "u");  // moved before the write was attempted
  EXPECT_EQ(read_text(files::data_dir() / "projects"), "not a directory");
  // Loading and listing report the broken store as a system failure rather than as a missing
  // project or an empty list.
  EXPECT_THROW(ProjectState::load("p"), fs::filesystem_error);
  EXPECT_THROW(ProjectState::list_all(), fs::filesystem_error);
}

TEST_F(ProjectStore, SaveFailureLeavesTheOldFileWhole) {
  ProjectState p = ProjectState::create("d", "r", "t");
  p.save();
  const std::string before = read_text(project_file(p.project_id));
  // A directory standing at the target makes the replace fail.
  ProjectState q("blocked", "d", "r", "t");
  // The inner folder keeps the blocking directory from being empty, so its survival can be checked
  // after the failed save.
  fs::create_directories(project_file("blocked") / "inside");
  EXPECT_THROW(q.save(), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(project_file("blocked") / "inside"));
  EXPECT_EQ(read_text(project_file(p.project_id)), before);
  // The two entries are the file of p and the blocking directory.
  EXPECT_EQ(entry_count(projects_dir()), 2);  // no temporary file left behind
}

TEST_F(ProjectStore, SystemFailuresPropagateAndChangeNoFile) {
  ProjectState p = ProjectState::create("d", "r", "t");
  p.save();
  const std::string before = read_text(project_file(p.project_id));
  kestrova::testing::FaultyEnv env;
  // From here on writes fail as on a full disk; env lives to the end of the test, so the faults
  // added below come on top of this one.
  env.fail(kestrova::testing::FaultyEnv::Op::WriteFile, ENOSPC);
  p.title = "changed";
  try {
    p.save();
    ADD_FAILURE() << "saved";
  } catch (const fs::filesystem_error& e) {
    // The error names the project file the caller knows, even if another path was being written
    // when the failure came.
    EXPECT_EQ(e.path1(), project_file(p.project_id));
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
  }
  EXPECT_EQ(read_text(project_file(p.project_id)), before);

  // A new id needs random bytes; without them create() throws rather than hand out an id that
  // might repeat.
  env.fail(kestrova::testing::FaultyEnv::Op::RandomBytes, EIO);
  EXPECT_THROW(ProjectState::create("d", "r", "t"), std::runtime_error);

  // Not being able to look is different from finding nothing, so the error is passed on as a
  // system failure.
  env.fail(kestrova::testing::FaultyEnv::Op::Exists, EACCES);
  EXPECT_THROW(ProjectState::load(p.project_id), fs::filesystem_error);
}

// New files are the owner's alone, whatever the umask; a file replaced keeps
// the bits it had.
TEST_F(ProjectStore, SaveReplacesTheFileKeepingItsModeAndGivesNewFilesOwnerOnly) {
  // Under 022 an ordinary new file would be readable by everybody (0644), so 0600 below shows that
  // the store sets the mode itself. The mask belongs to the whole process, which is why it is put
  // back afterwards.
  mode_t old_mask = ::umask(022);
  ProjectState p = ProjectState::create("d", "r", "t");
  p.save();
  EXPECT_EQ(fs::status(project_file(p.project_id)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Gives 0604, a mode that neither the store's default nor the umask would produce, so finding it
  // after the save proves that it was carried over.
  fs::permissions(project_file(p.project_id), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  p.title = "changed";
  p.save();
  ::umask(old_mask);
  EXPECT_EQ(fs::status(project_file(p.project_id)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(ProjectState::load(p.project_id).title, "changed");
  EXPECT_EQ(entry_count(projects_dir()), 1);
}

// Takes the bits of the path itself without following a link. perms::mask also includes the
// set-user-id, set-group-id and sticky bits, so an unexpected one of those fails the comparison
// too.
fs::perms bits_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

// Under a umask that lets everybody read, whatever the store creates is the
// owner's alone: the data folder and every folder below it 0700, every file
// 0600, locks included.
TEST_F(ProjectStore, EveryFolderAndFileTheStoreMakesIsTheOwnersAlone) {
  const mode_t old_mask = ::umask(022);
  ProjectState p = ProjectState::create("d", "r", "t");
  p.save();
  // This call and those after it each bring another kind of file or folder into being: the
  // micro-loop log, the lock, the notes, the archive mark and the trash.
  WorkflowEngine{}.micro_loop(p, "phase0_ethics", 2);
  { const ProjectLock lock(p.project_id); }
  write_note(p.project_id, NoteOf::Project, "", "a note");
  set_archived(p.project_id, true);
  // A second project goes to the trash, so that the trash folder exists while the files of p stay
  // in place for the checks.
  ProjectState other = ProjectState::create("d", "r", "t");
  other.save();
  move_to_trash(other.project_id);
  ::umask(old_mask);

  const fs::perms folder = fs::perms::owner_all;
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
  const fs::path folder_of_p = projects_dir() / p.project_id;
  for (const fs::path& f : {files::data_dir(), projects_dir(), folder_of_p, folder_of_p / "micro-loops", trash_dir()})
    EXPECT_EQ(bits_of(f), folder) << f;
  // The lock was released above, yet its file is expected to be there still; a missing path would
  // not show 0600 and would fail here.
  for (const fs::path& f :
       {project_file(p.project_id), folder_of_p / "micro-loops" / "phase0_ethics.jsonl",
        ProjectLock::path_for(p.project_id), notes_path(p.project_id), archive_mark_path(p.project_id)})
    EXPECT_EQ(bits_of(f), file) << f;
}

TEST(ProjectTasks, StatusSetTaskAndProgress) {
  ProjectState p("p", "d", "r", "t", "en", 0, {}, {}, "c", "u");
  // Without tasks the progress is 0.0, so the empty case never divides by zero.
  EXPECT_EQ(p.progress(), 0.0);
  EXPECT_EQ(p.task_status("absent"), "pending");
  // Asking for an unknown task answers "pending" without adding it, which would otherwise change
  // the count that progress() divides by.
  EXPECT_TRUE(p.tasks.empty());
  p.set_task("a", "pending");
  p.set_task("b", "complete");
  EXPECT_NE(p.updated_at, "u");
  p.set_task("a", "Complete");
  p.set_task("a", "complete");
  // The trailing space makes this a different status: a and b count as complete, c does not, which
  // gives 2 of 3 below.
  p.set_task("c", "complete ");
  ASSERT_EQ(p.tasks.size(), 3u);
  // Setting a task again changes its status in place; a keeps the first position through three
  // assignments.
  EXPECT_EQ(p.tasks.begin()->first, "a");
  EXPECT_EQ(p.task_status("a"), "complete");
  EXPECT_DOUBLE_EQ(p.progress(), 2.0 / 3.0);
  // Sixteen more tasks make 19, with a and b still the only complete ones, hence 2/19.
  for (int i = 0; i < 16; ++i) p.set_task("x" + std::to_string(i), "pending");
  p.set_task("c", "in_progress");
  EXPECT_DOUBLE_EQ(p.progress(), 2.0 / 19.0);
}

}  // namespace
}  // namespace kestrova::engine
