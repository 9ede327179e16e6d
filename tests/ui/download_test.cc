// Pages with parameters and downloads over real HTTP on 127.0.0.1, under the
// same rules as every other request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <stdexcept>
#include <string>

#include "support/browser_entry.h"
#include "ui/server.h"

namespace ui = kestrova::ui;
using ::testing::HasSubstr;

namespace {

// The fixture starts a real server over one page route and one download route, whose handlers pick
// success, NotFound or another exception by the id alone. Setup then enters with the token and
// keeps the resulting headers in entry_. Tests about content go through get(), which sends those
// headers; the test of the access checks calls client_ directly with headers of its own. The
// server is built from app_ and declared after it, so it is destroyed first.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.route("/projects/{id}", [](ui::Page& page) {
      if (page.param("id") != "p1") throw ui::NotFound();
      page.heading("project " + page.param("id"), 1);
    });
    app_.download("/projects/{id}/export.json", [](const ui::RouteParams& p) -> ui::Download {
      if (p.at("id") == "broken") throw std::runtime_error("disk <full>");
      // The download knows two ids but the page above only p1; the second one brings non-ASCII
      // text into the path, the body and the file name.
      if (p.at("id") != "p1" && p.at("id") != "项目") throw ui::NotFound("no project " + p.at("id"));
      return {"{\"id\": \"" + p.at("id") + "\"}", "application/json", p.at("id") + " export.json"};
    });
    ui::ServerOptions options;
    options.token = "t0ken";
    server_ = std::make_unique<ui::Server>(app_, options);
    // The port is known only once start() has returned, so the client is made after it.
    port_ = server_->start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    // The token's address sets the cookie that stands for it from then on.
    entry_ = kestrova::testing::enter_with_token(*client_, "t0ken");
  }
  httplib::Result get(const std::string& path) { return client_->Get(path, entry_.headers()); }
  kestrova::testing::BrowserEntry entry_;
  ui::App app_;
  std::unique_ptr<ui::Server> server_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

// The request path holds the percent-encoded UTF-8 of the id, and the body shows that the handler
// got it decoded. In the plain file name each of the two Chinese characters becomes one underscore
// while the space stays; the filename* form keeps the whole name.
TEST_F(DownloadTest, AnswersBytesWithTypeAndFileName) {
  auto res = get("/projects/%E9%A1%B9%E7%9B%AE/export.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"id\": \"项目\"}");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // (The client hands header values over percent-decoded.)
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            "attachment; filename=\"__ export.json\"; filename*=UTF-8''项目 export.json");
  // This header tells browsers to keep to the declared type instead of guessing one from the
  // content.
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST_F(DownloadTest, FailuresAndUnknownPathsArePlainText) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // The bodies tell who refused: "no project p2" is the handler's own message, "no page here"
  // means no route matched. The escaped slash in a%2Fb therefore does not count as part of an id.
  // The angle brackets of "disk <full>" come back unescaped, as plain text needs no escaping.
  for (const Case& c : std::vector<Case>{{"/projects/p2/export.json", 404, "no project p2\n"},
                                         {"/projects/broken/export.json", 500, "disk <full>\n"},
                                         {"/projects/a%2Fb/export.json", 404, "no page here\n"},
                                         {"/projects/p1/other.json", 404, "no page here\n"}}) {
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    EXPECT_THAT(res->get_header_value("Content-Type"), HasSubstr("text/plain")) << c.path;
  }
}

TEST_F(DownloadTest, TheSameChecksAsPages) {
  struct Case {
    std::string what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  // Three cases carry the right token and are still refused, so the token does not outweigh a
  // foreign host, site or referer. The Host case keeps the real port, so only the name differs.
  // The token with nothing foreign about it gets a redirect, not the file.
  for (const Case& c : std::vector<Case>{
           {"no token", "/projects/p1/export.json", {}, 403},
           {"other host",
            "/projects/p1/export.json?token=t0ken",
            {{"Host", "evil.example:" + std::to_string(port_)}},
            403},
           {"other site", "/projects/p1/export.json?token=t0ken", {{"Sec-Fetch-Site", "cross-site"}}, 403},
           {"foreign referer", "/projects/p1/export.json?token=t0ken", {{"Referer", "http://evil.example/"}}, 403},
           {"the cookie at the loopback address", "/projects/p1/export.json", {{"Cookie", entry_.cookie}}, 403},
           {"token", "/projects/p1/export.json?token=t0ken", {}, 303},
       }) {
    auto res = client_->Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    // "id" in quotes is the key of the exported JSON, so its absence shows that no answer here,
    // the redirect included, carries the export.
    EXPECT_THAT(res->body, ::testing::Not(HasSubstr("\"id\""))) << c.what;
  }
}

TEST_F(DownloadTest, APageWhoseParameterNamesNothingIsANotFoundPage) {
  auto found = get("/projects/p1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  EXPECT_THAT(found->body, HasSubstr("<h1 id=\"w1\" class=\"ui-label\"><span lang=\"en\">project p1</span></h1>"));
  // p9 does match the route, so this 404 comes from the NotFound the page handler throws. It is
  // answered with an HTML page, unlike a download's plain text, and still with a content security
  // policy.
  auto missing = get("/projects/p9");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_THAT(missing->body, HasSubstr("找不到这个页面</h1>"));
  EXPECT_FALSE(missing->get_header_value("Content-Security-Policy").empty());
}

}  // namespace
