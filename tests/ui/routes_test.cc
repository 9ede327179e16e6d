// Routes with parameters: matching, decoding, registration, and what a
// builder sees of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/internal.h"
#include "ui/testing.h"

namespace ui = kestrova::ui;
using ::testing::HasSubstr;

namespace {

// Registers literal, parameter and download routes in one App and checks where a request target
// leads. The first tests ask resolve() directly and try patterns that must be refused at
// registration. The later ones go further: the Driver runs the builder of a matched page, and the
// Dispatcher turns the outcome, including a NotFound thrown by a builder, into an HTTP reply. The
// fixture is built anew for each test, so routes and navigation entries added in one do not reach
// the next.
class RoutesTest : public ::testing::Test {
 protected:
  RoutesTest() {
    app_.route("/", [](ui::Page& page) { page.heading("home", 1); });
    app_.route("/projects/{id}", [](ui::Page& page) {
      if (page.param("id") == "missing") throw ui::NotFound("no project \"missing\" <here>");
      page.heading("project " + page.param("id"), 1).named("heading");
    });
    // Registered after the pattern that also fits it, so the first match in order of registration
    // would be the wrong one.
    app_.route("/projects/new", [](ui::Page& page) { page.heading("new project", 1); });
    app_.download("/projects/{id}/export.json", [](const ui::RouteParams& p) {
      return ui::Download{p.at("id"), "application/json", "e.json"};
    });
    app_.route("/a/{x}/b/{y}", [](ui::Page&) {});
  }
  ui::App app_;
};

TEST_F(RoutesTest, PathsLeadToTheirRouteWithDecodedParameters) {
  struct Case {
    std::string target;
    std::string route;  // "page", "download" or "" for nowhere
    std::string id;
  };
  // Percent escapes are decoded in either case of hex digit, and broken ones such as "%zz" or a
  // cut-off "%4" lead nowhere instead of being passed on as text. A trailing slash makes a
  // different path, so "/projects/p1/" does not match.
  for (const Case& c : std::vector<Case>{
           {"/", "page", ""},
           {"/projects/p1", "page", "p1"},
           {"/projects/p1?tab=2&x=/y", "page", "p1"},  // the query plays no part
           {"/projects/a%20b", "page", "a b"},
           {"/projects/%E7%A0%94%e7%a9%b6", "page", "研究"},
           {"/projects/new", "page", ""},  // a literal route wins over a pattern
           {"/projects/p1/export.json", "download", "p1"},
           {"/projects/a%2Fb", "", ""},  // a parameter never holds "/"
           {"/projects/%zz", "", ""},
           {"/projects/ab%4", "", ""},
           {"/projects/%FF%FE", "", ""},  // not UTF-8
           {"/projects/", "", ""},        // empty parameter
           {"/projects", "", ""},
           {"/projects/p1/", "", ""},
           {"/projects/p1/other", "", ""},
           {"/nothing", "", ""},
           {"", "", ""},
       }) {
    std::optional<ui::Resolved> r = app_.resolve(c.target);
    SCOPED_TRACE(c.target);
    if (c.route.empty()) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    // Together with the next line this demands that exactly one of the two pointers is set.
    EXPECT_EQ(r->page != nullptr, c.route == "page");
    EXPECT_EQ(r->download != nullptr, c.route == "download");
    // find() gives null for a parameter the route does not have, where at() throws. Literal routes
    // therefore compare as "".
    const std::string* id = r->params.find("id");
    EXPECT_EQ(id ? *id : "", c.id);
  }
  auto two = app_.resolve("/a/1/b/2");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->params.at("x"), "1");
  EXPECT_EQ(two->params.at("y"), "2");
  EXPECT_THROW(two->params.at("z"), ui::Error);
}

TEST_F(RoutesTest, BadPatternsAreRefusedWhenRegistered) {
  auto page = [](ui::Page&) {};
  // Parameter names do not tell patterns apart: "/projects/{other}" clashes with "/projects/{id}",
  // and "/projects/{x}/export.json" with the download. A parameter must fill its whole segment,
  // have a name and not repeat one, and "/_ui" is reserved with all below it.
  for (const char* pattern : {"projects", "/_ui/x", "/_ui", "/p/{", "/p/{}", "/p/x{id}", "/p/{a}{b}", "/p/{a}/{a}",
                              "/projects/{other}", "/projects/new", "/projects/{x}/export.json", "/q?x=1"}) {
    EXPECT_THROW(app_.route(pattern, page), ui::Error) << pattern;
  }
  // Pages and downloads share one set of patterns, so a download cannot take the place of a page.
  EXPECT_THROW(app_.download("/projects/{id}", [](const ui::RouteParams&) { return ui::Download{}; }), ui::Error);
  EXPECT_THROW(app_.route("/x", ui::Builder{}), ui::Error);
  EXPECT_THROW(app_.download("/x", ui::DownloadFn{}), ui::Error);
}

TEST_F(RoutesTest, BuilderSeesItsPathAndParametersAndMaySayNotFound) {
  ui::testing::Driver driver(app_);
  auto visit = driver.open("/projects/%E7%A0%94?x=1");
  EXPECT_EQ(visit.label("heading").text(), "project 研");
  EXPECT_THROW(driver.open("/projects/missing"), ui::NotFound);
  EXPECT_THROW(driver.open("/projects/a%2Fb"), ui::Error);
  EXPECT_THROW(driver.open("/projects/p1/export.json"), ui::Error);  // a download, not a page
  // The first visit is still open; the three failed attempts must not have left one behind.
  EXPECT_EQ(driver.live_visits(), 1u);

  ui::App bad;
  // This route has no parameter "id", and asking for it is an error rather than an empty string.
  bad.route("/", [](ui::Page& page) { page.param("id"); });
  ui::testing::Driver bad_driver(bad);
  EXPECT_THROW(bad_driver.open("/"), ui::Error);
}

// The message of the NotFound is shown to the user, so it must arrive escaped. The bar is still
// there to lead away from the dead end, and no visit is kept for a page that was never built.
TEST_F(RoutesTest, NotFoundIsAPageWithTheNavigationBar) {
  app_.nav("工作台", "/").nav("项目", "/projects/new");
  ui::detail::Dispatcher dispatcher(app_, {});
  auto opened = dispatcher.open("/projects/missing", ui::detail::Dispatcher::Form::Html, "n0nce");
  EXPECT_EQ(opened.reply.status, 404);
  EXPECT_EQ(opened.reply.content_type, "text/html; charset=utf-8");
  EXPECT_THAT(opened.reply.body, HasSubstr("找不到这个页面</h1>"));
  EXPECT_THAT(opened.reply.body, HasSubstr("no project &quot;missing&quot; &lt;here&gt;"));
  EXPECT_THAT(opened.reply.body, HasSubstr("<nav class=\"ui-nav\""));
  EXPECT_EQ(dispatcher.live_visits(), 0u);

  auto found = dispatcher.open("/projects/new", ui::detail::Dispatcher::Form::Html, "n0nce");
  EXPECT_EQ(found.reply.status, 200);
  EXPECT_THAT(found.reply.body,
              HasSubstr("<a href=\"/\">工作台</a><a href=\"/projects/new\" aria-current=\"page\">项目</a></nav>"));
}

// Browsers read a backslash in an address as a slash, so "/\evil.example" would lead to another
// host just as "//evil.example" does. A query is allowed, and refused entries leave the list
// empty.
TEST(NavTest, EntriesLeadToPathsOnThisServerOnly) {
  ui::App app;
  for (const char* href :
       {"https://evil.example/", "//evil.example/", "/\\evil.example", "javascript:alert(1)", "projects", "", "/a b"}) {
    EXPECT_THROW(app.nav("x", href), ui::Error) << href;
  }
  EXPECT_THROW(app.nav("", "/"), ui::Error);
  EXPECT_TRUE(app.nav_entries().empty());
  EXPECT_NO_THROW(app.nav("设置", "/settings?tab=1"));
}

}  // namespace
