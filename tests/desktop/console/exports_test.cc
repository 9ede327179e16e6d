// The downloads and the not-found page over real HTTP on 127.0.0.1.
#include <httplib.h>

#include "console_fixture.h"
#include "engine/loop_results.h"
#include "engine/markdown_report.h"
#include "research/measurement_change.h"
#include "support/browser_entry.h"
#include "ui/server.h"

namespace kestrova::desktop::console {
namespace {

// Each test talks to its own ui::Server through a plain HTTP client, while projects are set up
// directly through the ConsoleTest members. What the server sends can thus be compared with the
// files on disk.
class ExportTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ui::ServerOptions options;
    options.token = "t0ken";
    server_ = std::make_unique<ui::Server>(app_, options);
    // start() returns the port to connect to, so the server has to be running before the client
    // can be built.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->start());
    entry_ = testing::enter_with_token(*client_, "t0ken");
  }
  // The headers gained on entry go with each request. The Result is false when no response came
  // back, which is why the tests assert it before reading status or body.
  httplib::Result get(const std::string& path) { return client_->Get(path, entry_.headers()); }

  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  std::unique_ptr<ui::Server> server_;
  std::unique_ptr<httplib::Client> client_;
  testing::BrowserEntry entry_;
};

TEST_F(ExportTest, TheFileAsStoredAndAMarkdownReport) {
  engine::ProjectState p = make_project("导出");
  _LOOP.start_loop(p, _LOOP.create_config());
  _LOOP.run_iteration(p, "H");
  auto json_file = get("/projects/" + p.project_id + "/export.json");
  ASSERT_TRUE(json_file);
  EXPECT_EQ(json_file->status, 200);
  // Compared byte for byte with the stored file: an export that parsed and rewrote the JSON with
  // other spacing or key order would fail here.
  EXPECT_EQ(json_file->body, file_text(p.project_id));
  EXPECT_NE(json_file->get_header_value("Content-Disposition").find(p.project_id + ".json"), std::string::npos);

  auto report = get("/projects/" + p.project_id + "/export.md");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->status, 200);
  // The expected report is built from the state loaded from disk, not from the p in memory.
  EXPECT_EQ(report->body, engine::markdown_report(engine::ProjectState::load(p.project_id)));
  EXPECT_NE(report->get_header_value("Content-Disposition").find(p.project_id + ".md"), std::string::npos);
}

TEST_F(ExportTest, UnknownProjectsAreNotFound) {
  // With one real project in the store, the 404s below come from the unknown id and not from an
  // empty store.
  make_project();
  for (const std::string path : {"/projects/proj-000000000000", "/projects/proj-000000000000/export.json",
                                 "/projects/proj-000000000000/export.md"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(ExportTest, AnUnreadableFileIsAPageNotAServerError) {
  testing::write_text(home_.projects_dir() / "broken.json", "{\"project_id\": ");
  auto res = get("/projects/broken");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("项目无法读取"), std::string::npos);
}

// The charts as SVG files and their data as CSV: every iteration, a gap as
// an empty value.
TEST_F(ExportTest, ChartsAndTheirData) {
  engine::ProjectState p = make_project("图表");
  _LOOP.start_loop(p, _LOOP.create_config(10));
  for (int i = 0; i < 3; ++i) _LOOP.run_iteration(p, "H");
  engine::IterationResults results;
  results.hypothesis_status = "supported";
  results.confidence = 0.8;
  // Only iteration 1 gets a confidence, so rows 2 and 3 of the CSV end right after the comma.
  engine::record_results(p, 1, results);
  // The space, the quotes and the non-ASCII letters in the name exercise both the URL decoding and
  // the CSV quoting below.
  research::record_measurement(p.project_id, 2, "产率 \"净\"", 82.5, "%");
  const std::string base = "/projects/" + p.project_id;

  auto csv = get(base + "/charts/confidence.csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 200);
  EXPECT_EQ(csv->body, "iteration,confidence\r\n1,0.8\r\n2,\r\n3,\r\n");
  EXPECT_NE(csv->get_header_value("Content-Disposition").find(p.project_id + "-confidence.csv"), std::string::npos);

  auto svg = get(base + "/charts/confidence.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->status, 200);
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml; charset=utf-8");
  // rfind with position 0 can match only at the very start, so this is a prefix check.
  EXPECT_EQ(svg->body.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg->body.find("<title>每次迭代的置信度</title>"), std::string::npos);
  EXPECT_NE(svg->body.find("<style>"), std::string::npos) << "the look goes with the file";
  EXPECT_NE(svg->body.find("#1：0.8"), std::string::npos);

  // The measurement's name as percent-encoded UTF-8: %20 is the space and %22 each quote.
  const std::string measured = base + "/measurements/%E4%BA%A7%E7%8E%87%20%22%E5%87%80%22";
  auto data = get(measured + "/data.csv");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->status, 200);
  // A header field holding quotes is wrapped in quotes and has its own doubled. Iterations without
  // the measurement leave both value and unit empty.
  EXPECT_EQ(data->body, "iteration,\"产率 \"\"净\"\"\",unit\r\n1,,\r\n2,82.5,%\r\n3,,\r\n");
  auto chart = get(measured + "/chart.svg");
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->status, 200);
  EXPECT_NE(chart->body.find("#2：82.5"), std::string::npos);

  // Two different misses: a measurement never recorded in an existing project, and a project that
  // does not exist.
  for (const std::string& path : {base + "/measurements/nothing/data.csv", base + "/measurements/nothing/chart.svg",
                                  std::string("/projects/proj-000000000000/charts/confidence.csv")}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(ExportTest, AFileThatHoldsNoProjectIsNeverHandedOutAsOne) {
  // A link in the projects folder to some other JSON file: the settings file
  // with its key, here.
  testing::write_text(home_.data_dir() / "desktop-config.json", R"({"api_key": "sk-secret-of-the-owner"})");
  // No project is made in this test, and create_symlink throws if the folder is missing.
  std::filesystem::create_directories(home_.projects_dir());
  // The link is named like a project file and leads to well-formed JSON, so only a look at the
  // content can tell that it is no project.
  std::filesystem::create_symlink(home_.data_dir() / "desktop-config.json",
                                  home_.projects_dir() / "proj-111111111111.json");
  for (const std::string path : {"/projects/proj-111111111111/export.json", "/projects/proj-111111111111/export.md"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    // The error page must not quote what it found in the file either.
    EXPECT_EQ(res->body.find("sk-secret"), std::string::npos) << path;
    EXPECT_NE(res->body.find("无法读取"), std::string::npos) << res->body;
  }
}

}  // namespace
}  // namespace kestrova::desktop::console
