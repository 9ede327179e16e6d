// Measurements recorded and removed under the project's lock, in the file
// beside the project file; the project file itself is never written.
#include "research/measurement_change.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/loop_records.h"
#include "engine/project.h"
#include "research/loop_settings.h"
#include "research/project_change.h"
#include "support/temp_home.h"

namespace kestrova::research {
namespace {

// Checks how measurements are recorded, replaced, removed and refused on a project saved in a
// temporary home. Each test starts from looping(), which saves a project, starts its loop and runs
// some iterations, since a measurement is accepted only for an iteration that exists. The tests
// then work by project id and judge the outcome from the bytes of measurements.json, from what
// engine::load_measurements reads back, or from both.
class MeasurementChangeTest : public testing::TempHomeTest {
 protected:
  std::string looping(int iterations) {
    engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "Spin qubits");
    p.save();
    // From here on the work goes by id on the saved project, so p falls behind and serves only for
    // its id.
    start_loop(p.project_id, engine::LoopEngine{}.create_config(10), {}, kDefaultMemoryBudget, false);
    for (int i = 0; i < iterations; ++i)
      change_project(p.project_id, [&](engine::ProjectState& q) {
        engine::LoopEngine{}.run_iteration(q, "H" + std::to_string(i + 1));
      });
    return p.project_id;
  }
  std::string project_text(const std::string& id) { return testing::read_text(home_.projects_dir() / (id + ".json")); }
};

TEST_F(MeasurementChangeTest, RecordsBesideTheProjectFileAndReplacesByName) {
  const std::string id = looping(2);
  const std::string before = project_text(id);
  const engine::Measurement m = record_measurement(id, 2, "产率", 82.5, "%");
  EXPECT_EQ(m.iteration, 2);
  EXPECT_FALSE(m.timestamp.empty());
  // The same iteration and name replace the earlier entry in its place: 82.5 becomes 83 and stays
  // first, so three calls leave two entries, with iteration 1 second.
  record_measurement(id, 2, "产率", 83, "%");
  record_measurement(id, 1, "产率", 70);
  EXPECT_EQ(project_text(id), before);
  const auto path = home_.projects_dir() / id / "measurements.json";
  const std::string stored = testing::read_text(path);
  EXPECT_NE(stored.find("\"value\": 83"), std::string::npos) << stored;
  // Masked to the permission bits and compared for equality, so access for group or others fails
  // the test too.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const engine::Measurements all = engine::load_measurements(id);
  ASSERT_EQ(all.entries.size(), 2u);
  EXPECT_EQ(all.entries[0].value, 83);
  EXPECT_EQ(all.entries[1].unit, "");

  EXPECT_TRUE(remove_measurement(id, 2, "产率"));
  EXPECT_FALSE(remove_measurement(id, 2, "产率"));
  EXPECT_EQ(engine::load_measurements(id).entries.size(), 1u);
}

TEST_F(MeasurementChangeTest, RefusesWithoutWritingAnything) {
  const std::string id = looping(1);
  // Only iteration 1 exists, so 2 is a well-formed number with nothing behind it, while 0 and a
  // name with a slash are refused as arguments.
  EXPECT_THROW(record_measurement(id, 2, "a", 1), engine::LoopDataError);
  EXPECT_THROW(record_measurement(id, 0, "a", 1), std::invalid_argument);
  EXPECT_THROW(record_measurement(id, 1, "a/b", 1), std::invalid_argument);
  EXPECT_THROW(record_measurement("proj-none", 1, "a", 1), engine::ProjectNotFoundError);
  EXPECT_FALSE(std::filesystem::exists(home_.projects_dir() / id / "measurements.json"));

  // A file that does not read is left as it is, not replaced.
  testing::write_text(home_.projects_dir() / id / "measurements.json", "{\"measurements\": [");
  EXPECT_THROW(record_measurement(id, 1, "a", 1), engine::MeasurementsFileError);
  EXPECT_EQ(testing::read_text(home_.projects_dir() / id / "measurements.json"), "{\"measurements\": [");
}

// A loop started anew counts its iterations from 1 again: the measurements
// of the dropped iterations stay in the file but belong to none of the new.
TEST_F(MeasurementChangeTest, ALoopStartedAnewDoesNotInheritMeasurements) {
  const std::string id = looping(1);
  record_measurement(id, 1, "产率", 82.5);
  // True here, unlike in looping(), because the project already has a loop to drop.
  start_loop(id, engine::LoopEngine{}.create_config(10), {}, kDefaultMemoryBudget, true);
  change_project(id, [](engine::ProjectState& q) { engine::LoopEngine{}.run_iteration(q, "new"); });
  const engine::ProjectOutline outline = engine::load_outline(id);
  ASSERT_EQ(outline.iterations.size(), 1u);
  // Both iterations are number 1, so only the timestamp tells them apart; when the timestamps are
  // equal there is nothing to test.
  if (outline.iterations[0].timestamp == engine::load_measurements(id).entries[0].timestamp)
    GTEST_SKIP() << "both iterations were made within the same second";
  EXPECT_TRUE(engine::load_measurements(id).by_iteration(outline.iterations)[0].empty());
}

}  // namespace
}  // namespace kestrova::research
