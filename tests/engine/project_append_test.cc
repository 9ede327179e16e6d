// Appending an iteration to the stored text, and reading a project's summary
// without loading it: both must agree with load() and save() to the byte.
#include "engine/project_append.h"

#include <gtest/gtest.h>

#include "common/json_parse.h"
#include "common/json_write.h"
#include "engine/engine.h"
#include "store_files.h"

namespace kestrova::engine {
namespace {

using testing::project_file;
using testing::read_text;
using testing::write_text;

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, as that would match forever.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

class AppendTest : public testing::TempHomeTest {
 protected:
  // A saved project in loop mode under the reasoning mode with n iterations
  // whose texts hold what escaping has to get right.
  ProjectState looping(const std::string& mode, int n) {
    ProjectState p = WorkflowEngine{}.create("physics", "condensed_matter", "标题 \"q\" \\ /");
    LoopEngine loop;
    // Starting the loop already saves the project, so a file exists even when n is 0.
    loop.start_loop(p, loop.create_config(10, "", mode));
    // Quotes, backslashes and line feeds test the escaping. The brackets and braces inside the
    // strings test that the end of the iterations is not found by counting brackets without regard
    // to strings.
    for (int i = 0; i < n; ++i)
      loop.run_iteration_llm(
          p, "obs " + std::to_string(i),
          json::Object{{"hypothesis", "H\\\"" + std::to_string(i) + "\n😀 ]},"}, {"metrics", json::Array{"m", "[{"}}});
    return p;
  }

  // Appends through the stored text and through load and save, from the same
  // file; returns both files with the new timestamps of the second put into
  // the first.
  std::pair<std::string, std::string> both_ways(const std::string& id, bool placeholder) {
    // Kept so that the second way can start from the same bytes as the first.
    const std::string before = read_text(project_file(id));
    const json::Object answer{{"hypothesis", "new"}, {"prediction", "p"}, {"metrics", "one"}};
    const LoopEngine loop;

    std::optional<AppendableProject> stored = AppendableProject::open(id);
    EXPECT_TRUE(stored.has_value());
    // EXPECT_TRUE does not stop the function, so this return keeps the empty optional from being
    // dereferenced.
    if (!stored) return {};
    // The engine takes the opened file in place of a project here, and the call itself writes the
    // new iteration to disk.
    const Iteration spliced =
        placeholder ? loop.run_iteration(*stored, "") : loop.run_iteration_llm(*stored, "o", answer);
    // Has to be read before the file is put back below.
    std::string spliced_text = read_text(project_file(id));
    const std::string spliced_updated = file_updated_at(spliced_text);

    write_text(project_file(id), before);
    ProjectState p = ProjectState::load(id);
    const Iteration full = placeholder ? loop.run_iteration(p, "") : loop.run_iteration_llm(p, "o", answer);
    const std::string full_text = read_text(project_file(id));
    EXPECT_EQ(spliced.index, full.index);
    // The two runs happen at different moments, so their times would differ even if all else
    // agreed. Both the iteration's timestamp and the project's update time are brought into line,
    // and what still differs afterwards is a difference in form or content.
    replace_all(spliced_text, spliced.timestamp.as_string(), full.timestamp.as_string());
    replace_all(spliced_text, spliced_updated, file_updated_at(full_text));
    return {spliced_text, full_text};
  }

  static std::string file_updated_at(const std::string& text) {
    return json::parse(text).as_object().at("updated_at").as_string();
  }
};

TEST_F(AppendTest, WritesTheBytesThatLoadAndSaveWrite) {
  struct Case {
    const char* mode;
    int stored;
    bool placeholder;
  };
  // The counts cover an append to an empty array, where no comma comes first, and to arrays that
  // already hold entries. The modes change which parts of an answer are kept, and the placeholder
  // cases run without an answer.
  const Case cases[] = {{"full", 0, false},     {"full", 1, false},      {"full", 7, false},    {"full", 3, true},
                        {"abduction", 2, true}, {"deduction", 2, false}, {"induction", 0, true}};
  for (const Case& c : cases) {
    const ProjectState p = looping(c.mode, c.stored);
    const auto [spliced, full] = both_ways(p.project_id, c.placeholder);
    EXPECT_EQ(spliced, full) << c.mode << " " << c.stored << (c.placeholder ? " placeholder" : "");
  }
}

TEST_F(AppendTest, KeepsCountingAfterAnAppend) {
  const ProjectState p = looping("full", 2);
  std::optional<AppendableProject> stored = AppendableProject::open(p.project_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->iteration_count(), 2u);
  // Compared as parsed JSON with the last iteration held in memory.
  EXPECT_EQ(stored->last_iteration(), p.iterations.as_array().back());
  EXPECT_EQ(stored->head().title, p.title);
  const LoopEngine loop;
  // The same opened object is used twice, so after the first append it has to bring its own count
  // and last iteration up to date; otherwise the second would be numbered 3 again.
  EXPECT_EQ(loop.run_iteration(*stored, "x").index_number(), 3);
  EXPECT_EQ(loop.run_iteration(*stored, "").index_number(), 4);
  // Loading afresh shows that both appends reached the file and left it readable.
  const ProjectState after = ProjectState::load(p.project_id);
  ASSERT_EQ(after.iterations.as_array().size(), 4u);
  EXPECT_EQ(after.iterations.as_array()[3].as_object().at("abduction").as_object().at("observation").as_string(),
            "Previous hypothesis 'x' was inconclusive. ")
      << "a placeholder's observation comes from the iteration appended just before";
}

// A file in any other form than the store's is left to load and save.
TEST_F(AppendTest, OpensOnlyTheStoresOwnForm) {
  const ProjectState p = looping("full", 2);
  const std::string id = p.project_id;
  const std::string stored = read_text(project_file(id));
  // The same content on one line differs in layout alone, and that is enough to be turned down.
  const json::Value doc = json::parse(stored);
  std::string extra = stored;
  // The stored text ends in a line feed and a closing brace, so two characters from the end is
  // just behind the array of iterations.
  extra.insert(extra.size() - 2, ",\n  \"note\": 1");
  std::string duplicate = stored;
  // Position 1 is right after the opening brace, which puts the old title ahead of the real one.
  duplicate.insert(1, "\n  \"title\": \"old\",");
  std::string no_created = stored;
  replace_all(no_created, "\"created_at\": \"" + p.created_at + "\"", "\"created_at\": \"\"");
  std::string unbalanced = stored;
  // Five characters from the end lies before the two spaces that indent the closing bracket, so
  // the array seems to close one bracket early.
  unbalanced.insert(unbalanced.size() - 5, "]");

  // In the form without an array, the 14 added to the position is the length of the quoted key
  // with its colon and space, so the text is cut right before the value and a string takes its
  // place.
  const std::pair<const char*, std::string> forms[] = {
      {"one line", json::dump(doc, json::Style::SingleLine)},
      {"a member after the iterations", extra},
      {"a member given twice", duplicate},
      {"an empty creation time, which load fills in", no_created},
      {"iterations that do not balance", unbalanced},
      {"iterations that are no array", std::string(stored, 0, stored.find("\"iterations\": ") + 14) + "\"x\"\n}"},
      {"not UTF-8", stored.substr(0, 20) + "\xff" + stored.substr(20)},
  };
  for (const auto& [what, text] : forms) {
    write_text(project_file(id), text);
    // An empty result is no error; it tells the caller to take the way through load and save.
    EXPECT_FALSE(AppendableProject::open(id).has_value()) << what;
  }
  // A missing file is a different matter from an unfamiliar form and throws.
  EXPECT_THROW(AppendableProject::open("proj-000000000000"), ProjectNotFoundError);
}

TEST(AnswerFieldsTest, FollowTheReasoningMode) {
  struct Case {
    json::Value mode;
    std::vector<std::string> stored;
  };
  const std::vector<std::string> all = {"hypothesis", "experiment_design", "prediction", "metrics"};
  // Abduction keeps the hypothesis and deduction the other three fields, while induction keeps
  // none. A mode that is not known also keeps none, rather than falling back to full.
  const Case cases[] = {{"full", all},
                        {"abduction", {"hypothesis"}},
                        {"deduction", {"experiment_design", "prediction", "metrics"}},
                        {"induction", {}},
                        {"other", {}}};
  for (const Case& c : cases) {
    ProjectState p("proj-x", "physics", "d", "t");
    p.loop_config = json::Object{{"reasoning_mode", c.mode}};
    const AnswerFields fields = LoopEngine{}.answer_fields(p);
    EXPECT_EQ(fields.reasoning_mode, c.mode.as_string());
    EXPECT_EQ(fields.stored, c.stored) << fields.reasoning_mode;
    // Each of the four answer fields is reported on one side or the other, so the two lists add up
    // to 4 in every mode.
    EXPECT_EQ(fields.stored.size() + fields.not_stored.size(), 4u);
  }
  EXPECT_EQ(LoopEngine{}.answer_fields(ProjectState("proj-x", "physics", "d", "t")).reasoning_mode, "full")
      << "without a configuration, the default's";
}

class SummaryTest : public testing::TempHomeTest {};

TEST_F(SummaryTest, ReadsTheMembersThatNameTheProject) {
  ProjectState p = WorkflowEngine{}.create("physics", "condensed_matter", "量子 \"点\"");
  // The title inside an iteration must not be mistaken for the project's own, and the long text
  // makes the file far larger than the four members wanted from it.
  p.iterations = json::Array{json::Object{{"title", "not this one"}, {"text", std::string(200000, 'x')}}};
  p.save();
  EXPECT_EQ(ProjectState::read_summary(p.project_id),
            (ProjectSummary{p.project_id, "physics", "condensed_matter", "量子 \"点\""}));

  // A member given twice counts with its last value, as load() has it.
  write_text(project_file("dup"),
             R"({"project_id": "dup", "discipline": "a", "direction": "b", "title": "first", "x": {"title": "n"},)"
             R"( "title": "last\u0021"})");
  EXPECT_EQ(ProjectState::read_summary("dup").title, "last!");
  EXPECT_EQ(ProjectState::read_summary("dup").title, ProjectState::load("dup").title);
}

TEST_F(SummaryTest, RefusesWhatLoadRefuses) {
  write_text(project_file("number"), R"({"project_id": "number", "discipline": "a", "direction": "b", "title": 5})");
  write_text(project_file("missing"), R"({"project_id": "missing", "discipline": "a", "direction": "b"})");
  // All four members are complete here and only the closing brace is missing, so the refusal shows
  // that the summary is not returned before the rest of the file has been checked.
  write_text(project_file("broken"), R"({"project_id": "broken", "discipline": "a", "direction": "b", "title": "t")");
  write_text(project_file("array"), R"([1, 2])");
  EXPECT_THROW(ProjectState::read_summary("number"), ProjectFileError);
  EXPECT_THROW(ProjectState::read_summary("missing"), ProjectFileError);
  // Bad syntax keeps its own exception type, apart from valid JSON with the wrong content.
  EXPECT_THROW(ProjectState::read_summary("broken"), json::ParseError);
  EXPECT_THROW(ProjectState::read_summary("array"), ProjectFileError);
  EXPECT_THROW(ProjectState::read_summary("nothing"), ProjectNotFoundError);
  // An id that cannot name a file counts as a project that is not there, whereas the path
  // functions in the next test throw invalid_argument for it.
  EXPECT_THROW(ProjectState::read_summary("../x"), ProjectNotFoundError);
}

TEST_F(SummaryTest, StorePathsLieInTheProjectsFolder) {
  EXPECT_EQ(project_folder("proj-1"), testing::projects_dir() / "proj-1");
  EXPECT_EQ(calls_log_path("proj-1"), testing::projects_dir() / "proj-1" / "calls.jsonl");
  EXPECT_EQ(budget_path("proj-1"), testing::projects_dir() / "proj-1" / "budget.json");
  EXPECT_THROW(calls_log_path("../x"), std::invalid_argument);
  EXPECT_THROW(budget_path(".."), std::invalid_argument);
}

}  // namespace
}  // namespace kestrova::engine
