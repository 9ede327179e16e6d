// The measurements file: what it reads, what it refuses, and how a
// measurement finds its iteration.
#include "engine/measurements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_write.h"
#include "support/in_english.h"

namespace kestrova::engine {
namespace {

// Builds an outline with nothing but a timestamp, because the matching below depends on the place
// in the list and this one field.
IterationOutline at(std::string timestamp) {
  IterationOutline it;
  it.timestamp = std::move(timestamp);
  return it;
}

// A measurement is identified by iteration number, timestamp and name together. The number alone
// is not enough, as a loop started anew counts from 1 again.
TEST(Measurements, RecordingReplacesTheSameNameOfTheSameIterationOnly) {
  Measurements ms;
  ms.record({1, "t1", "产率", 80, "%"});
  ms.record({2, "t2", "产率", 70, "%"});
  ms.record({1, "t1", "温度", 300, "K"});
  // Same iteration, timestamp and name as the first record, so 80 becomes 82.5 in the same place;
  // the list does not grow and its order holds.
  ms.record({1, "t1", "产率", 82.5, "%"});
  // The same number of a loop started anew is another iteration.
  ms.record({1, "t9", "产率", 10, "%"});
  EXPECT_EQ(ms.entries, (std::vector<Measurement>{{1, "t1", "产率", 82.5, "%"},
                                                  {2, "t2", "产率", 70, "%"},
                                                  {1, "t1", "温度", 300, "K"},
                                                  {1, "t9", "产率", 10, "%"}}));
  // Each name appears once, in the order it was first recorded, although three entries share the
  // first one.
  EXPECT_EQ(ms.names(), (std::vector<std::string>{"产率", "温度"}));

  // The place in the list gives the iteration number, so t1 is matched as iteration 1 and t2 as
  // iteration 2. The result has one group per outline, even an empty one for t3.
  const auto by = ms.by_iteration({at("t1"), at("t2"), at("t3")});
  ASSERT_EQ(by.size(), 3u);
  // Two and not three: the entry of iteration 1 with timestamp t9 has the right number but belongs
  // to another run.
  ASSERT_EQ(by[0].size(), 2u);
  EXPECT_EQ(by[0][0]->value, 82.5);
  EXPECT_EQ(by[0][1]->name, "温度");
  ASSERT_EQ(by[1].size(), 1u);
  EXPECT_TRUE(by[2].empty());
  // An iteration no longer stored, or stored anew, holds none of the old ones.
  EXPECT_TRUE(ms.by_iteration({at("t9-other")})[0].size() == 0);

  EXPECT_TRUE(ms.remove(1, "t1", "温度"));
  // The second call finds nothing left and says so by returning false, without throwing.
  EXPECT_FALSE(ms.remove(1, "t1", "温度"));
  EXPECT_EQ(ms.entries.size(), 3u);
}

TEST(Measurements, RefusesWhatCannotNameAColumnOrIsNoNumber) {
  const kestrova::testing::InEnglish english;  // the messages are checked in English
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    Measurement m;
    const char* says;
  } cases[] = {
      {{1, "t", "", 1, ""}, "needs a name"},
      {{1, "t", "a/b", 1, ""}, "holds \"/\""},
      {{1, "t", "a,b", 1, ""}, "holds \"/\""},
      {{1, "t", "a\nb", 1, ""}, "control character"},
      {{1, "t", " a", 1, ""}, "white space"},
      {{1, "t", std::string(kMeasurementNameBytes + 1, 'x'), 1, ""}, "longer than"},
      {{1, "t", "a", nan, ""}, "not a finite number"},
      {{1, "t", "a", inf, ""}, "not a finite number"},
      {{1, "t", "a", 1, std::string(kMeasurementUnitBytes + 1, 'u')}, "unit"},
      {{0, "t", "a", 1, ""}, "count from 1"},
  };
  for (const auto& c : cases) {
    // A fresh list for each case, so that finding it empty afterwards proves the refused entry was
    // not stored.
    Measurements ms;
    try {
      ms.record(c.m);
      ADD_FAILURE() << json::quote(c.m.name) << " was recorded";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ms.entries.empty());
  }
}

TEST(Measurements, ReadsWhatItWritesAndRefusesAFileItCannotRead) {
  const kestrova::testing::InEnglish english;  // the messages are checked in English
  Measurements ms;
  ms.record({3, "2025-03-01T09:30:00Z", "产率", 82.5, "%"});
  ms.record({4, "2025-03-01T10:00:00Z", "cycles", 410, ""});
  const std::string text = json::dump(json::Value(ms.to_dict()), json::Style::Indented);
  EXPECT_NE(text.find("\"value\": 410"), std::string::npos) << text;
  // The second entry has an empty unit and is written without that member; the equality below
  // shows that the reader turns the absence back into an empty unit.
  EXPECT_EQ(text.find("\"unit\": \"\""), std::string::npos) << "an empty unit is left out";
  EXPECT_EQ(parse_measurements(text), ms);

  const struct {
    const char* text;
    const char* says;
  } bad[] = {
      {"", "is not JSON"},
      {"{\"measurements\": [", "is not JSON"},
      {"[]", "no array"},
      {"{\"measurements\": {}}", "no array"},
      {"{\"measurements\": [1]}", "measurement 1: not an object"},
      {R"({"measurements": [{"iteration": 1, "timestamp": "t", "name": "a", "value": "1"}]})", "measurement 1: needs"},
      {R"({"measurements": [{"iteration": 1.5, "timestamp": "t", "name": "a", "value": 1}]})", "needs a whole"},
      {R"({"measurements": [{"iteration": 1, "timestamp": "t", "name": "a/b", "value": 1}]})", "holds \"/\""},
  };
  for (const auto& c : bad) {
    try {
      parse_measurements(c.text, "m.json");
      ADD_FAILURE() << c.text << " was read";
    } catch (const MeasurementsFileError& e) {
      const std::string what = e.what();
      // A search backwards that starts at position 0 can match only there, so this asks whether
      // the message begins with the file name passed in.
      EXPECT_EQ(what.rfind("m.json", 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace kestrova::engine
