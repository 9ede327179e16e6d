// Pages that follow changes outside them: signals raised on any thread, the
// navigation bar's status, and Escape pressing a cancel button.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "ui/app.h"
#include "ui/internal.h"
#include "ui/testing.h"

namespace ui = kestrova::ui;

namespace {

class FollowingTest : public ::testing::Test {
 protected:
  FollowingTest() {
    app_.route("/", [this](ui::Page& page) {
      auto& heard = page.label("0").named("heard");
      page.follow(signal_, [this, &heard] {
        if (fail_) throw std::runtime_error("the follower failed");
        heard.set_text(std::to_string(std::stoi(heard.text()) + 1));
      });
      auto& cancel = page.button("Cancel").named("cancel").pressed_by_escape();
      auto& status = page.label("").named("status");
      cancel.on_click([&status] { status.set_text("cancelled"); });
      page.button("Hide", [&cancel] { cancel.set_hidden(true); });
    });
    app_.route("/plain", [](ui::Page& page) { page.label("nothing to follow"); });
    app_.nav("Home", "/").nav_status([this] { return text_; }, "/plain", status_changed_);
  }

  ui::App app_;
  ui::Signal signal_;
  ui::Signal status_changed_;
  std::string text_;  // what the nav status says; changed by the test between raises
  bool fail_ = false;
};

// Raises reach the page with its next exchange, however many came between;
// raises on other threads too.
TEST_F(FollowingTest, RaisesRunTheFollowerOncePerExchange) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  EXPECT_EQ(page.label("heard").text(), "0");
  page.poll();
  EXPECT_EQ(page.label("heard").text(), "0");  // nothing raised yet
  signal_.raise();
  signal_.raise();
  page.poll();
  EXPECT_EQ(page.label("heard").text(), "1");
  std::thread([this] { signal_.raise(); }).join();
  page.button("Hide").click();  // an event hears it as well as a poll
  EXPECT_EQ(page.label("heard").text(), "2");

  fail_ = true;
  signal_.raise();
  page.poll();
  ASSERT_EQ(page.notices().size(), 1u);
  EXPECT_NE(page.notices()[0].find("the follower failed"), std::string::npos);
}

TEST_F(FollowingTest, TheNavStatusFollowsItsSignalOnEveryPage) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  auto plain = driver.open("/plain");
  EXPECT_EQ(plain.nav_status(), "");
  text_ = "2 under way";
  plain.poll();
  EXPECT_EQ(plain.nav_status(), "");  // not raised: not asked again
  status_changed_.raise();
  plain.poll();
  page.poll();
  EXPECT_EQ(plain.nav_status(), "2 under way");
  EXPECT_EQ(page.nav_status(), "2 under way");
  text_ = "";
  status_changed_.raise();
  page.poll();
  EXPECT_EQ(page.nav_status(), "");
  // A page opened now shows the status as it is.
  text_ = "1 under way";
  EXPECT_EQ(driver.open("/plain").nav_status(), "1 under way");
}

// The page: the nav status at the end of the bar (hidden while empty), the
// page marked as following, the Escape button marked.
TEST_F(FollowingTest, ThePageCarriesItsStatusAndItsEscapeButton) {
  ui::Page page("T");
  page.button("Cancel").pressed_by_escape();
  const ui::detail::NavStatusShown empty{"", "/plain"};
  const ui::detail::NavStatusShown shown{"<2> under way", "/plain"};
  const std::string hidden = ui::detail::render_page(page, "v", "en", "n", app_.nav_entries(), &empty, true);
  EXPECT_NE(hidden.find("<a id=\"ui-nav-status\" class=\"ui-nav-status\" href=\"/plain\" hidden></a></nav>"),
            std::string::npos)
      << hidden;
  EXPECT_NE(hidden.find(" data-following>"), std::string::npos);
  EXPECT_NE(hidden.find(" data-escape>Cancel</button>"), std::string::npos);
  const std::string text = ui::detail::render_page(page, "v", "en", "n", app_.nav_entries(), &shown, false);
  EXPECT_NE(text.find("href=\"/plain\">&lt;2&gt; under way</a></nav>"), std::string::npos) << text;
  EXPECT_EQ(text.find("data-following"), std::string::npos);
  EXPECT_THROW(ui::App().nav_status([] { return std::string(); }, "https://elsewhere/", status_changed_), ui::Error);
}

TEST_F(FollowingTest, EscapePressesTheShownEscapeButton) {
  ui::testing::Driver driver(app_);
  auto page = driver.open();
  page.press_escape();
  EXPECT_EQ(page.label("status").text(), "cancelled");
  page.button("Hide").click();
  EXPECT_THROW(page.press_escape(), ui::Error);
}

}  // namespace
