// The outline of a stored project (read with the fast parser, iterations not
// built) and the change of its head (iterations kept as text): both must
// agree with load() and save().
#include "engine/project_outline.h"

#include <gtest/gtest.h>

#include "common/json_parse.h"
#include "engine/engine.h"
#include "engine/loop_results.h"
#include "engine/project_append.h"
#include "store_files.h"

namespace kestrova::engine {
namespace {

using testing::project_file;
using testing::read_text;
using testing::write_text;

class OutlineTest : public testing::TempHomeTest {
 protected:
  // A project in loop mode with n iterations, the first with results.
  ProjectState looping(int n) {
    // The title holds Chinese characters and quotes, so that reading and writing must get both
    // UTF-8 and escapes right.
    ProjectState p = WorkflowEngine{}.create("physics", "condensed_matter", "标题 \"q\"");
    LoopEngine loop;
    loop.start_loop(p, loop.create_config(10));
    for (int i = 0; i < n; ++i)
      loop.run_iteration_llm(p, "obs", json::Object{{"hypothesis", "H" + std::to_string(i) + "\nsecond line"}});
    if (n > 0) {
      IterationResults r;
      r.hypothesis_status = "supported";
      r.confidence = 0.75;
      record_results(p, 1, r);
    }
    // Nothing here calls save(): the steps above are relied on to store the project, since the
    // tests read it back by its id.
    return p;
  }
};

TEST_F(OutlineTest, AgreesWithTheProjectLoadedWhole) {
  for (int n : {0, 1, 3}) {
    const ProjectState p = looping(n);
    const ProjectOutline read = load_outline(p.project_id);
    // The outline of the fully loaded project is the yardstick; the fast way of reading must give
    // the same in each field that the comparison covers.
    EXPECT_EQ(read, outline_of(ProjectState::load(p.project_id))) << n;
    EXPECT_EQ(read.head.title, p.title);
    // The head has an empty list of iterations even when the project has some. Their summaries are
    // in `iterations`, and the newest one is kept whole in `last`.
    EXPECT_EQ(read.head.iterations, json::Value(json::Array{}));
    ASSERT_EQ(read.iterations.size(), static_cast<std::size_t>(n));
    if (n == 0) continue;
    EXPECT_EQ(read.last, p.iterations.as_array().back());
    // The stored text is "H0", a line break and "second line"; only the first line is kept.
    EXPECT_EQ(read.iterations[0].hypothesis, "H0…") << "one line, marked as cut";
    EXPECT_TRUE(read.iterations[0].has_results);
    EXPECT_EQ(read.iterations[0].confidence, 0.75);
    EXPECT_EQ(read.iterations[0].index_text, "#1");
    if (n > 1) {
      EXPECT_FALSE(read.iterations[1].has_results) << "a new iteration has no results yet";
    }
  }
}

TEST_F(OutlineTest, ReadsOddIterationsAndRefusesWhatLoadRefuses) {
  ProjectState p = looping(1);
  // An index that is text and an entry that is no object at all: the outline must take both as
  // loading does, and not refuse the file.
  p.iterations = json::Array{json::Object{{"index", "one"}, {"abduction", "x"}}, 42};
  p.save();
  const ProjectOutline read = load_outline(p.project_id);
  EXPECT_EQ(read, outline_of(ProjectState::load(p.project_id)));
  EXPECT_EQ(read.iterations[0].index_text, "#one");
  EXPECT_FALSE(read.iterations[1].object);
  // Positions count from 0 and the answers come in the order asked: 1 gives 42, 0 gives the
  // object, and 5 lies past the end and gives null.
  EXPECT_EQ(read_iterations(p.project_id, {1, 0, 5}),
            (std::vector<json::Value>{42, p.iterations.as_array()[0], nullptr}));

  write_text(project_file(p.project_id), "{\"title\": 1}");
  EXPECT_THROW(load_outline(p.project_id), ProjectFileError);
  write_text(project_file(p.project_id), "{");
  EXPECT_THROW(load_outline(p.project_id), std::exception);
  EXPECT_THROW(load_outline("proj-000000000000"), ProjectNotFoundError);
}

TEST_F(OutlineTest, AHeadChangeWritesTheBytesThatLoadAndSaveWrite) {
  const ProjectState p = looping(3);
  const std::string before = read_text(project_file(p.project_id));

  std::optional<StoredHead> stored = StoredHead::open(p.project_id);
  ASSERT_TRUE(stored);
  // The iterations are held back as text, so the empty list here does not mean that the project
  // has none; save() must put them back into the file.
  EXPECT_TRUE(stored->head().iterations.as_array().empty());
  stored->head().set_task("phase0_literature_review", "complete");
  stored->save();
  const std::string spliced = read_text(project_file(p.project_id));

  // Restores the old bytes, so that both ways of changing the task start from the same file.
  write_text(project_file(p.project_id), before);
  ProjectState whole = ProjectState::load(p.project_id);
  whole.set_task("phase0_literature_review", "complete");
  whole.save();
  std::string full = read_text(project_file(p.project_id));
  const std::string stamp = json::parse(spliced).as_object().at("updated_at").as_string();
  // The two saves happen at different times and so may bear different stamps. The one from the
  // full save is replaced by the one from the head change, after which the rest must match byte
  // for byte.
  full.replace(full.find(whole.updated_at), whole.updated_at.size(), stamp);
  EXPECT_EQ(spliced, full);

  // A file in another form is not opened.
  write_text(project_file(p.project_id), before + "\n");
  // A single extra line break at the end is enough to be refused, with an empty result and no
  // exception.
  EXPECT_FALSE(StoredHead::open(p.project_id).has_value());
}

}  // namespace
}  // namespace kestrova::engine
