// Pages driven through the toolkit's event path, as the browser drives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "ui/testing.h"

namespace ui = kestrova::ui;
using ::testing::HasSubstr;

namespace {

// A type of its own, so that a test can tell the builder's original exception from a ui::Error or
// another runtime_error put in its place.
struct PageFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A small page shaped like a settings form plus dependent selects.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    // Runs once per visit, on the toolkit's thread. It records that thread and counts the builds;
    // the tests read both members only after a driver call has returned.
    app_.route("/", [this](ui::Page& page) {
      ++builds_;
      threads_.insert(std::this_thread::get_id());
      page.label("Heading", "text-2xl font-bold");
      auto& name = page.input("Name", "Ada", "w-64").named("name");
      auto& key = page.password("Key", "");
      auto& status = page.label("").named("status");
      // The handler outlives this builder call. The captured names are references to the visit's
      // widgets, so they stay valid for as long as the visit does.
      page.button("Save", [&, this] {
        threads_.insert(std::this_thread::get_id());
        status.set_text("saved " + name.value() + " / " + key.value());
      });
      page.button("Clear", [&] { name.set_value(""); });
      auto& field = page.select("Field", {{"phys", "Physics"}, {"bio", "Biology"}, {"none", "Nothing"}});
      auto& topic = page.select("Topic");
      auto& changes = page.label("0").named("changes");
      // Dereferencing the value relies on the callback running after an offered option was chosen.
      // The topic is cleared last, whatever the field, because a topic from the old list means
      // nothing in the new one.
      field.on_change([&] {
        changes.set_text(std::to_string(std::stoi(changes.text()) + 1));
        if (*field.value() == "phys") topic.set_options({{"optics", "Optics"}, {"qm", "Quantum"}});
        if (*field.value() == "bio") topic.set_options({{"gen", "Genetics"}});
        if (*field.value() == "none") topic.set_options({});
        topic.set_value(std::nullopt);
      });
      page.button("Pick optics", [&] { topic.set_value("optics"); });
      page.button("Fail", [&] {
        status.set_text("half done");
        throw PageFailure("disk full <really>");
      });
      page.label("Heading");  // a second label with the same text
    });
    // Fails with one widget already made, so that a test can check that a half-built visit is
    // dropped.
    app_.route("/broken", [](ui::Page& page) {
      page.label("partly built");
      throw PageFailure("settings unreadable");
    });
  }

  ui::App app_;
  int builds_ = 0;
  std::set<std::thread::id> threads_;
};

TEST_F(DriverTest, TypedTextTravelsWithTheNextClick) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  page.input("Name").type("Grace");
  page.input("Key").type("sk-1");
  EXPECT_EQ(page.label("status").text(), "");  // typing alone reaches no handler
  // The click carries the pending texts of both fields with it, so the handler already sees
  // "Grace" and "sk-1" when it runs.
  page.button("Save").click();
  EXPECT_EQ(page.label("status").text(), "saved Grace / sk-1");
  EXPECT_TRUE(page.input("Key").password());
  page.button("Clear").click();
  EXPECT_EQ(page.input("name").value(), "");
  EXPECT_TRUE(page.notices().empty());
}

TEST_F(DriverTest, ChoosingRunsTheChangeCallbackOncePerChange) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  EXPECT_EQ(page.select("Field").value(), std::nullopt);
  EXPECT_EQ(page.select("Field").shown(), (std::vector<std::string>{"Physics", "Biology", "Nothing"}));

  page.select("Field").choose("phys");
  EXPECT_EQ(page.select("Topic").options(), (ui::Options{{"optics", "Optics"}, {"qm", "Quantum"}}));
  page.button("Pick optics").click();
  EXPECT_EQ(page.select("Topic").value(), "optics");

  page.select("Field").choose("phys");  // chosen already: the browser sends nothing
  EXPECT_EQ(page.label("changes").text(), "1");

  // choose_shown picks by the visible text, while choose takes the option's value.
  page.select("Field").choose_shown("Biology");
  EXPECT_EQ(page.select("Topic").value(), std::nullopt);
  EXPECT_EQ(page.select("Topic").options(), (ui::Options{{"gen", "Genetics"}}));
  page.select("Field").choose("none");
  EXPECT_TRUE(page.select("Topic").options().empty());
  // Three changes were counted: phys, bio and none. Choosing phys a second time and setting the
  // topic from a button added nothing.
  EXPECT_EQ(page.label("changes").text(), "3");

  EXPECT_THROW(page.select("Topic").choose("optics"), ui::Error);  // not offered any more
}

TEST_F(DriverTest, FailingHandlerKeepsItsChangesAndShowsANotice) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  page.button("Fail").click();
  EXPECT_EQ(page.label("status").text(), "half done");
  EXPECT_EQ(page.notices(), (std::vector<std::string>{"disk full <really>"}));
  page.button("Save").click();  // the toolkit keeps going
  // Nothing follows the slash because the key field is still empty.
  EXPECT_EQ(page.label("status").text(), "saved Ada / ");
  // The notice of the earlier failure stays, and the successful click adds none.
  EXPECT_EQ(page.notices().size(), 1u);
}

TEST_F(DriverTest, HandlersCannotAddWidgets) {
  ui::App app;
  // The handler may hold &page because the page lives as long as the visit, but adding a widget
  // after the builder has returned throws. That exception ends as a notice, and the button remains
  // the only widget.
  app.route("/", [](ui::Page& page) { page.button("More", [&page] { page.label("late"); }); });
  ui::testing::Driver driver(app);
  auto visit = driver.open();
  visit.button("More").click();
  ASSERT_EQ(visit.notices().size(), 1u);
  EXPECT_THAT(visit.notices()[0], HasSubstr("page builder"));
  EXPECT_EQ(visit.widgets().size(), 1u);
}

TEST_F(DriverTest, FailingBuilderRethrowsItsExceptionAndKeepsNoVisit) {
  ui::testing::Driver driver(app_);
  // The builder's own exception type comes through to the caller, whereas an address without a
  // route gives a ui::Error. After both failures the driver can still open a page.
  EXPECT_THROW(driver.open("/broken"), PageFailure);
  EXPECT_EQ(driver.live_visits(), 0u);
  EXPECT_THROW(driver.open("/nowhere"), ui::Error);
  EXPECT_NO_THROW(driver.open("/"));
}

TEST_F(DriverTest, EveryOpenBuildsItsOwnWidgets) {
  ui::testing::Driver driver(app_);
  auto first = driver.open();
  auto second = driver.open();
  first.input("Name").type("one");
  first.button("Save").click();
  second.button("Save").click();
  EXPECT_EQ(first.label("status").text(), "saved one / ");
  EXPECT_EQ(second.label("status").text(), "saved Ada / ");
  // Two opens make two builds; the clicks in between ran handlers on the existing widgets without
  // building the page again.
  EXPECT_EQ(builds_, 2);
  EXPECT_EQ(driver.live_visits(), 2u);
}

TEST_F(DriverTest, BuildersAndHandlersRunOnOneThreadOfTheToolkit) {
  ui::testing::Driver driver(app_);
  auto a = driver.open();
  auto b = driver.open();
  a.button("Save").click();
  b.button("Save").click();
  // Two builds and two clicks from different visits left a single thread id. Handlers and builders
  // can therefore share state without locks among themselves, but not with the thread of the
  // caller, which is a different one.
  ASSERT_EQ(threads_.size(), 1u);
  EXPECT_NE(*threads_.begin(), std::this_thread::get_id());
}

TEST_F(DriverTest, KeysMatchNamesOrShownTextsAndSayWhatIsThere) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  // The status label is the fourth widget built, after the heading, the name and the key, hence
  // index 3.
  EXPECT_EQ(page.label("status").state().id, page.widgets()[3].id);
  try {
    page.button("Sve");
    FAIL() << "a missing button was found";
  } catch (const ui::Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("no button matches \"Sve\""));
    // The message also lists the buttons that do exist, which makes a mistyped key easy to spot.
    EXPECT_THAT(e.what(), HasSubstr("\"Save\""));
  }
  EXPECT_THROW(page.label("Heading"), ui::Error);  // two labels show it
  EXPECT_THROW(page.input("Save"), ui::Error);     // a button, not an input
}

TEST(DriverVisitsTest, LeastRecentlyUsedVisitGoesWhenTheCapIsReached) {
  ui::App app;
  app.route("/", [](ui::Page& page) {
    auto& l = page.label("0");
    page.button("Go", [&] { l.set_text("1"); });
  });
  ui::testing::DriverOptions options;
  // With room for two visits, opening a and b fills the cap. The click on a leaves b as the one
  // unused for longest, so opening c drops b.
  options.max_visits = 2;
  ui::testing::Driver driver(app, options);
  auto a = driver.open();
  auto b = driver.open();
  a.button("Go").click();  // a is now the most recent
  auto c = driver.open();
  EXPECT_EQ(driver.live_visits(), 2u);
  EXPECT_TRUE(a.live());
  EXPECT_FALSE(b.live());
  EXPECT_TRUE(c.live());
  try {
    // The handle of a dropped visit remains usable as an object, but an event sent through it is
    // answered with an error and reaches no handler.
    b.button("Go").click();
    FAIL() << "an evicted visit answered";
  } catch (const ui::Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("expired"));
  }
}

TEST(DriverVisitsTest, ClosedAndIdleVisitsFreeTheirWidgetsAndHandlers) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  ui::App app;
  // The token's use count shows which copies are alive: one is held by the route's builder and a
  // further one by the button of each open visit.
  app.route("/", [token](ui::Page& page) { page.button("Hold", [token] {}); });
  {
    ui::testing::Driver driver(app);
    auto page = driver.open();
    EXPECT_EQ(watch.use_count(), 3);  // the route, the visit's button, this test
    page.close();
    // Closing frees the button together with its handler, leaving the copies of the route and of
    // this test.
    EXPECT_EQ(watch.use_count(), 2);
    EXPECT_FALSE(page.live());
  }
  ui::testing::DriverOptions options;
  // With a timeout of zero a visit is overdue as soon as it is opened, so the next count finds
  // none and its handler's copy of the token is gone.
  options.visit_idle_timeout = std::chrono::seconds(0);
  ui::testing::Driver idle(app, options);
  auto page = idle.open();
  EXPECT_EQ(idle.live_visits(), 0u);
  EXPECT_EQ(watch.use_count(), 2);
}

TEST(DriverVisitsTest, DocumentTitleDefaultsToTheAppTitle) {
  ui::App app;
  app.set_title("App title");
  app.route("/", [](ui::Page&) {});
  app.route("/own", [](ui::Page& page) { page.set_title("Own <title>"); });
  ui::testing::Driver driver(app);
  EXPECT_EQ(driver.open("/").title(), "App title");
  EXPECT_EQ(driver.open("/own").title(), "Own <title>");
  ui::testing::DriverOptions options;
  // The title in the options takes the place of the app's title for a page that sets none of its
  // own.
  options.title = "Window title";
  ui::testing::Driver window_like(app, options);
  EXPECT_EQ(window_like.open("/").title(), "Window title");
}

// Registration refuses a path already taken, one without a leading slash, one under /_ui and an
// empty builder, so such mistakes surface at start-up and not on the first visit.
TEST(AppTest, RoutesAreCheckedWhenRegistered) {
  ui::App app;
  app.route("/", [](ui::Page&) {});
  EXPECT_THROW(app.route("/", [](ui::Page&) {}), ui::Error);
  EXPECT_THROW(app.route("page", [](ui::Page&) {}), ui::Error);
  EXPECT_THROW(app.route("/_ui/event", [](ui::Page&) {}), ui::Error);
  EXPECT_THROW(app.route("/x", ui::Builder{}), ui::Error);
  EXPECT_NE(app.find("/"), nullptr);
  // The refused registration of "/x" must leave no entry behind.
  EXPECT_EQ(app.find("/x"), nullptr);
}

}  // namespace
