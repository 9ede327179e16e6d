// The widget model: what handlers see and change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/page.h"

namespace ui = kestrova::ui;

namespace {

// Drives the widget model directly, with no rendering and no server. A page creates and owns its
// widgets and returns references, through which the tests change values. Most attention goes to a
// select, whose callback writes each new value into a list, so the tests see both how often it ran
// and what it was told.
TEST(PageTest, WidgetsGetIdsInCreationOrder) {
  ui::Page page("T");
  page.label("a", "text-lg");
  page.input("In");
  page.select("Sel");
  page.button("Go");
  page.separator();
  std::vector<std::string> ids;
  for (const auto& w : page.widgets()) ids.push_back(w->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"w1", "w2", "w3", "w4", "w5"}));
  EXPECT_EQ(page.widgets()[0]->classes(), "text-lg");
  EXPECT_EQ(page.widgets()[4]->kind(), ui::Widget::Kind::Separator);
}

TEST(PageTest, PasswordInputIsMasked) {
  ui::Page page;
  EXPECT_TRUE(page.password("Key", "k").password());
  EXPECT_FALSE(page.input("Name", "n").password());
  EXPECT_TRUE(page.input("Key2", "", "", ui::InputType::Password).password());
}

class SelectTest : public ::testing::Test {
 protected:
  ui::Page page_;
  // Refers to a widget inside page_, so page_ has to be declared first. Creating it runs no
  // callback, and the events start empty.
  ui::Select& select_ = page_.select("Field", {{"a", "A"}, {"b", "B"}}, std::nullopt, "w-96",
                                     [this](const ui::Event& e) { events_.push_back(e.value.value_or("<none>")); });
  std::vector<std::string> events_;
};

TEST_F(SelectTest, CallbackRunsOnEveryChangeOfTheValueOnly) {
  select_.set_value("a");
  select_.set_value("a");  // no change
  select_.set_value("b");
  select_.set_value(std::nullopt);
  select_.set_value(std::nullopt);
  // Five calls give three events, as setting the present value again is no change; clearing counts
  // as one.
  EXPECT_EQ(events_, (std::vector<std::string>{"a", "b", "<none>"}));
  EXPECT_EQ(select_.value(), std::nullopt);
}

TEST_F(SelectTest, ValueThatNoOptionCarriesIsRefused) {
  select_.set_value("a");
  EXPECT_THROW(select_.set_value("zzz"), ui::Error);
  EXPECT_EQ(select_.value(), "a");
}

TEST_F(SelectTest, NewOptionsKeepTheValueOnlyWhileAnOptionCarriesIt) {
  select_.set_value("a");
  select_.set_options({{"c", "C"}, {"a", "A again"}});
  EXPECT_EQ(select_.value(), "a");
  select_.set_options({{"c", "C"}});
  EXPECT_EQ(select_.value(), std::nullopt);
  EXPECT_EQ(events_, (std::vector<std::string>{"a", "<none>"}));
}

TEST_F(SelectTest, RepeatedCarriedValueIsRefused) {
  EXPECT_THROW(select_.set_options({{"x", "1"}, {"x", "2"}}), ui::Error);
  EXPECT_THROW(page_.select("Other", {{"x", "1"}, {"x", "2"}}), ui::Error);
  EXPECT_THROW(page_.select("Third", {{"x", "1"}}, "y"), ui::Error);
  EXPECT_EQ(select_.options().size(), 2u);
}

TEST_F(SelectTest, CallbackCanBeAttachedLaterAndTakesNoArgument) {
  int calls = 0;
  select_.on_change([&] { ++calls; });
  select_.set_value("b");
  EXPECT_EQ(calls, 1);
  // The later callback replaces the one given at creation; it is not added to it.
  EXPECT_TRUE(events_.empty());
}

TEST(PageTest, EmptyCallbacksAreAllowed) {
  ui::Page page;
  auto& s = page.select("S", {{"a", "A"}});
  s.set_value("a");  // no callback set
  EXPECT_EQ(s.value(), "a");
}

}  // namespace
