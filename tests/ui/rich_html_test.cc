// The markup of headings, status labels, links, tables, progress bars,
// charts and the navigation bar: accessible, and text that stays text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "common/json.h"
#include "ui/internal.h"

namespace ui = kestrova::ui;
namespace json = kestrova::json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The default is Chinese, so Latin words in the expected markup below come wrapped in a span with
// lang="en". Tests that want plain English text pass "en".
std::string render(const ui::Page& page, const std::string& lang = "zh-CN") {
  return ui::detail::render_page(page, "v1d", lang, "n0nce");
}

// The search goes on one character after each match, so overlapping matches would all be counted;
// the tags counted here cannot overlap.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// The share 0.263 becomes 26 out of 100, and 7 is held at 100. The lone byte E9 is not valid UTF-8
// and turns into U+FFFD before the text is escaped and marked.
TEST(RichHtmlTest, TableCellsCarryBarsAndStayWellFormed) {
  ui::Page page;
  page.table("t", {"a", "b", "c"},
             {{ui::Cell::with_bar(0.263, "26%"), ui::Cell::with_bar(7, "over"), ui::Cell("caf\xE9 & <b>")}});
  const std::string html = render(page);
  // A decorative bar before the text that says the same; shares held within 0 .. 1.
  EXPECT_THAT(html, HasSubstr("<td><progress class=\"ui-cell-bar\" max=\"100\" value=\"26\" aria-hidden=\"true\">"
                              "</progress> 26%</td>"));
  // "over" has Latin letters and is marked as English in this Chinese page, while "26%" above has
  // none and stays bare.
  EXPECT_THAT(html, HasSubstr("value=\"100\" aria-hidden=\"true\"></progress> <span lang=\"en\">over</span></td>"));
  EXPECT_THAT(html, HasSubstr("<td><span lang=\"en\">caf\xEF\xBF\xBD &amp; &lt;b</span>&gt;</td>"));
}

TEST(RichHtmlTest, TextNeverBecomesMarkup) {
  const std::string evil = "<img src=x onerror=alert(1)> & \"q\"";
  ui::Page page;
  page.heading(evil, 1);
  page.status(evil);
  // The address keeps its leading slash, and the quote after it would end the href attribute if it
  // were written raw.
  page.link(evil, "/a?x=\"><img");
  page.table(evil, {evil}, {{ui::Cell(evil, "/p?\"><img")}});
  page.progress(evil, 1, 2);
  // A chart repeats its texts in the caption, the drawing, the description and the data table, so
  // the title, the point's label and both axis names all carry the string.
  page.chart(evil, ui::ChartKind::Bar, {{evil, 1}}).axes(evil, evil);
  std::string html = render(page);
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, Not(HasSubstr("\"q\"")));
  EXPECT_THAT(html, HasSubstr("href=\"/a?x=&quot;&gt;&lt;img\""));
  // Updates carry the same escaped markup.
  for (const auto& w : page.widgets()) {
    // An update goes out as JSON rather than as part of the page. The html member is read back as
    // a decoded string, so the check sees the markup itself without JSON's own escapes. Widgets
    // whose update has no such member are passed over.
    json::Value update = ui::detail::widget_json(*w, false);
    if (const auto* markup = update.as_object().find("html")) {
      EXPECT_THAT(markup->as_string(), Not(HasSubstr("<img")));
    }
  }
}

TEST(RichHtmlTest, HeadingsStatusLabelsAndDefaultButtons) {
  ui::Page page;
  page.heading("Kestrova", 1, "text-2xl font-bold");
  page.heading("① 设置", 2, "text-lg font-semibold mt-4");
  page.status().named("settings_status");
  auto& in = page.input("Base URL");
  // The button is added after the input, so it is w5, and the input refers to it by that id in
  // data-submit.
  in.submits(page.button("保存设置"));
  std::string html = render(page);
  EXPECT_THAT(html,
              HasSubstr("<h1 id=\"w1\" class=\"ui-label text-2xl font-bold\"><span lang=\"en\">Kestrova</span></h1>"));
  // The circled digit counts as neutral, so the heading is Chinese throughout and gets no span.
  EXPECT_THAT(html, HasSubstr("<h2 id=\"w2\" class=\"ui-label text-lg font-semibold mt-4\">① 设置</h2>"));
  EXPECT_THAT(html, HasSubstr("<div id=\"w3\" class=\"ui-label ui-live\" data-name=\"settings_status\" "
                              "role=\"status\" aria-live=\"polite\"></div>"));
  EXPECT_THAT(html, HasSubstr("data-submit=\"w5\""));
}

// A part of a section has a heading of its own; a skip link leads to a
// widget further on, and a hidden link is not shown.
TEST(RichHtmlTest, PartHeadingsSkipLinksAndHiddenLinks) {
  ui::Page page;
  // The link comes before its target on the page, so it is given a placeholder address first.
  // leads_to then replaces "/" with "#w3", the target's id.
  auto& skip = page.link("跳过", "/", "skip-link");
  page.heading("Phase 0", 3);
  auto& target = page.heading("下一节", 2);
  skip.leads_to(target);
  page.link("下载", "/x.svg").set_hidden(true);
  const std::string html = render(page);
  EXPECT_THAT(html, HasSubstr("<a id=\"w1\" class=\"ui-link skip-link\" href=\"#w3\">跳过</a>"));
  EXPECT_THAT(html, HasSubstr("<h3 id=\"w2\" class=\"ui-label\"><span lang=\"en\">Phase 0</span></h3>"));
  EXPECT_THAT(html, HasSubstr("<a id=\"w4\" class=\"ui-link\" href=\"/x.svg\" hidden>下载</a>"));
  // Levels 1 to 3 are used in these tests; 4 is refused with an error instead of being lowered to
  // 3.
  EXPECT_THROW(page.heading("too deep", 4), ui::Error);
  ui::Page other;
  // Ids begin at w1 on every page, so "#w3" taken from one page would lead to some other widget,
  // or to nothing, on another.
  EXPECT_THROW(other.link("x", "/").leads_to(target), ui::Error);
}

// A chart as a file of its own: the same drawing, its look inside, and the
// numbers it cannot draw refused.
TEST(RichHtmlTest, AChartAsAFileOfItsOwn) {
  // The third value of a point marks it as having no value; the 0 before it is then just a filler.
  const ui::ChartData chart{"产率", ui::ChartKind::Line, {{"#1", 80}, {"#2", 0, true}, {"#3", 90}}, "迭代", "%"};
  const std::string svg = ui::chart_svg_document(chart);
  // rfind from position 0 can match at the very start alone, so this asks that the document begins
  // with the XML declaration and the svg element.
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_THAT(svg, HasSubstr("<title>产率</title><desc>折线图，共 3 个点"));
  // The file is opened without the page's style sheets and has to carry its own rules.
  EXPECT_THAT(svg, HasSubstr("<style>.ui-chart-grid{"));
  // The description counts three points, but the one without a value draws no dot.
  EXPECT_EQ(count(svg, "<circle"), 2u);
  EXPECT_THAT(svg, HasSubstr("<title>#3：90</title>"));
  EXPECT_THAT(ui::chart_svg_document(chart, "en"), HasSubstr("<desc>Line chart of 3 points"));
  // A NaN has no place on an axis. It is refused outright, unlike a gap, which has to be declared
  // as one.
  EXPECT_THROW(ui::chart_svg_document({"bad", ui::ChartKind::Line, {{"#1", std::nan("")}}, "", ""}), ui::Error);
}

TEST(RichHtmlTest, TableProgressAndLinkAreNativeAndLabelled) {
  ui::Page page;
  page.table("Runs", {"#", "Project"}, {{"1", ui::Cell("p1", "/projects/p1")}, {"2", ""}});
  page.progress("Iterations", 3, 10, "w-96");
  page.link("Back", "/");
  // In English, so that "Project" and "Back" appear without language spans.
  std::string html = render(page, "en");
  EXPECT_THAT(html, HasSubstr("<table id=\"w1\" class=\"ui-table\"><caption>Runs</caption><thead><tr>"
                              "<th scope=\"col\">#</th><th scope=\"col\">Project</th></tr></thead><tbody>"
                              "<tr><td>1</td><td><a href=\"/projects/p1\">p1</a></td></tr>"
                              "<tr><td>2</td><td></td></tr></tbody></table>"));
  // The label and the bar take ids made from the widget's own, w2-label and w2-bar, so that they
  // stay unique when a page has several progress bars.
  EXPECT_THAT(html, HasSubstr("<label id=\"w2-label\" for=\"w2-bar\">Iterations</label><div class=\"ui-progress-row\">"
                              "<progress id=\"w2-bar\" aria-labelledby=\"w2-label\" class=\"ui-progress-bar\" "
                              "max=\"10\" value=\"3\"></progress>"
                              "<span class=\"ui-progress-number\">3 / 10</span>"));
  EXPECT_THAT(html, HasSubstr("<a id=\"w3\" class=\"ui-link\" href=\"/\">Back</a>"));
}

TEST(RichHtmlTest, ChartIsAnSvgImageWithATextAlternative) {
  ui::Page page;
  page.chart("得分", ui::ChartKind::Line, {{"第1轮", 0.25}, {"第2轮", 0.75}, {"第3轮", 0.5}}).axes("迭代", "分数");
  // A negative value among positive ones makes the axis reach to both sides of zero.
  page.chart("Scores", ui::ChartKind::Bar, {{"a", -2}, {"b", 3}, {"c", 1}});
  page.chart("Empty", ui::ChartKind::Line);
  std::string zh = render(page);
  EXPECT_THAT(zh, HasSubstr("<figure id=\"w1\" class=\"ui-chart\"><figcaption>得分</figcaption><svg "));
  EXPECT_THAT(zh, HasSubstr("role=\"img\" aria-labelledby=\"w1-t w1-d\"><title id=\"w1-t\">得分</title>"));
  EXPECT_THAT(zh, HasSubstr("<desc id=\"w1-d\">折线图，共 3 个点，从「第1轮」到「第3轮」；最小值 0.25（第1轮），"
                            "最大值 0.75（第2轮）。横轴：迭代，纵轴：分数。</desc>"));
  EXPECT_THAT(zh, HasSubstr("<table class=\"ui-sr-only\"><caption>得分</caption><thead><tr><th scope=\"col\">迭代</th>"
                            "<th scope=\"col\">分数</th></tr></thead><tbody><tr><td>第1轮</td><td>0.25</td></tr>"));
  // The chart without points adds no line, so one path is left. The three circles and three
  // rectangles counted next come from the line chart and the bar chart respectively.
  EXPECT_EQ(count(zh, "<path class=\"ui-chart-line\""), 1u);
  EXPECT_EQ(count(zh, "<circle"), 3u);
  EXPECT_EQ(count(zh, "<rect"), 3u);
  EXPECT_THAT(zh, HasSubstr("柱状图，共 3 个点"));
  EXPECT_THAT(zh, HasSubstr("<desc id=\"w3-d\">折线图，无数据。</desc>"));
  // The y axis reaches below zero for a negative bar, with round steps.
  EXPECT_THAT(zh, HasSubstr(">-2</text>"));
  // The highest value is 3, but the axis ends at the next round step above it.
  EXPECT_THAT(zh, HasSubstr(">4</text>"));
  // Nothing the page's Content-Security-Policy would block.
  EXPECT_THAT(zh, Not(HasSubstr("style=")));
  // The sentence follows the language of the page, while the point labels stay as the caller gave
  // them. Inside the description they are escaped but get no language span.
  EXPECT_THAT(render(page, "en"),
              HasSubstr("Line chart of 3 points, from &quot;第1轮&quot; to &quot;第3轮&quot;; lowest 0.25"));
}

TEST(RichHtmlTest, ManyPointsKeepTheirAxisLabelsApart) {
  ui::Page page;
  std::vector<ui::ChartPoint> points;
  for (int i = 1; i <= 40; ++i) points.push_back({"#" + std::to_string(i), static_cast<double>(i)});
  page.chart("Long", ui::ChartKind::Line, points);
  std::string html = render(page);
  // Picks out axis labels by the closing text tag: the data table repeats the same words in td
  // elements, which this pattern passes over.
  std::regex label(">#[0-9]+</text>");
  auto shown = std::distance(std::sregex_iterator(html.begin(), html.end(), label), std::sregex_iterator());
  // Of 40 labels, between five and eight may be drawn. The bounds leave the step open, but fail
  // both when the labels crowd and when the axis is almost bare.
  EXPECT_LE(shown, 8);
  EXPECT_GE(shown, 5);
  EXPECT_THAT(html, HasSubstr(">#40</text>")) << "the axis ends with the last point";
  EXPECT_EQ(count(html, "<td>#"), 40u);  // the data table keeps them all
}

// A point without a value breaks the line and draws no dot; each dot tells
// its label and value on hover.
TEST(RichHtmlTest, GapsAreNotZeros) {
  ui::Page page;
  page.chart("Gaps", ui::ChartKind::Line, {{"#1", 0.5}, {"#2", 0.7}, {"#3", 0, true}, {"#4", 0.9}, {"#5", 0, true}});
  const std::string html = render(page);
  EXPECT_EQ(count(html, "<circle"), 3u);
  EXPECT_THAT(html, HasSubstr("<title>#4：0.9</title>"));
  // Finds where the line's path data starts. Adding 3 skips the d=" in front and keeps the M, and
  // the text runs up to the closing quote.
  const std::size_t d = html.find("d=\"M");
  // Has to stop the test, as adding 3 to npos would wrap round and cut out an unrelated piece of
  // the document.
  ASSERT_NE(d, std::string::npos);
  const std::string path = html.substr(d + 3, html.find('"', d + 3) - d - 3);
  // #1 starts a piece (M) and #2 continues it (L). After the gap #4 has to start again (M), and
  // the gap at the end adds nothing. A gap drawn as zero would give one M and four L.
  EXPECT_EQ(count(path, "M"), 2u) << path << ": two pieces, #1–#2 and #4 alone";
  EXPECT_EQ(count(path, "L"), 1u) << path;
  EXPECT_THAT(html, HasSubstr("<td>#3</td><td>无值</td>"));
  // The lowest value is 0.5: the filler zeros of the two gaps must not count.
  EXPECT_THAT(html, HasSubstr("其中 2 个无值；最小值 0.5（#1），最大值 0.9（#4）"));
}

// Each case strains the arithmetic of the axis in its own way. The largest double minus its
// negative overflows to infinity, dividing a subnormal range into steps can underflow to zero, and
// equal values leave a range of zero to divide by.
TEST(RichHtmlTest, ChartsOfExtremeValuesAreDrawnWithinTheirBox) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double big = std::numeric_limits<double>::max();
  struct Case {
    const char* what;
    std::vector<double> values;
  };
  std::vector<double> thousands;
  // Mixes scales: every seventh value is small and zero or below, down to -4.998, while the others
  // climb to 4,999,000.
  for (int i = 0; i < 5000; ++i) thousands.push_back(i % 7 == 0 ? -1e-3 * i : 1e3 * i);
  const std::vector<Case> cases{
      {"the smallest subnormal", {tiny}},
      {"subnormals of both signs", {tiny, -tiny, 2 * tiny}},
      {"the largest doubles of both signs", {big, -big}},
      {"1e308 and -1e308", {1e308, -1e308, 0}},
      {"equal values", {0.5, 0.5, 0.5}},
      {"zeros", {0, 0}},
      {"one point", {42}},
      {"a large value next to a tiny one", {big, tiny}},
      {"thousands of points", thousands},
  };
  // Reads the vertical coordinates and heights, but not the path data. The delimiter "re" is
  // needed because the pattern itself contains a bracket followed by a quote, which would end a
  // plain raw string.
  const std::regex coordinate(R"re(\b(?:y|y1|y2|cy|height)="([^"]*)")re");
  for (const ui::ChartKind kind : {ui::ChartKind::Line, ui::ChartKind::Bar}) {
    for (const Case& c : cases) {
      ui::Page page;
      std::vector<ui::ChartPoint> points;
      for (std::size_t i = 0; i < c.values.size(); ++i) points.push_back({std::to_string(i + 1), c.values[i]});
      page.chart("C", kind, points);
      const std::string html = render(page);  // returns: no endless axis
      // These two checks read the whole document, so a word such as "info" in the page's script or
      // style sheets would fail them as well.
      EXPECT_THAT(html, Not(HasSubstr("nan"))) << c.what;
      EXPECT_THAT(html, Not(HasSubstr("inf"))) << c.what;
      std::size_t marks = 0;
      for (auto m = std::sregex_iterator(html.begin(), html.end(), coordinate); m != std::sregex_iterator(); ++m) {
        // stod throws on text that does not begin with a number, so a malformed coordinate fails
        // the test too.
        const double y = std::stod((*m)[1].str());
        EXPECT_GE(y, -1) << c.what << ": " << m->str();
        EXPECT_LE(y, 261) << c.what << ": " << m->str();
      }
      // Counts the class name wherever it stands in the document, a mention in the style sheets
      // included. The upper bound of 12 catches an axis with far too many steps.
      for (std::size_t at = html.find("ui-chart-grid"); at != std::string::npos;
           at = html.find("ui-chart-grid", at + 1))
        ++marks;
      EXPECT_GE(marks, 2u) << c.what;
      EXPECT_LE(marks, 12u) << c.what;
    }
  }
}

TEST(RichHtmlTest, NavigationBarMarksTheCurrentPage) {
  ui::Page page;
  // The current page is known from its route, which is set by hand here as no server has opened
  // the page.
  ui::PageAccess::set_route(page, "/projects", {});
  // The entry with a query is still the current page, so the query is left out of the comparison.
  // The entry "/" is not marked although "/projects" begins with it: paths are compared whole.
  std::vector<ui::NavEntry> nav{{"工作台", "/"}, {"项目 <all>", "/projects?sort=new"}};
  std::string html = ui::detail::render_page(page, "v", "zh-CN", "n", nav);
  EXPECT_THAT(html,
              HasSubstr("<nav class=\"ui-nav\" aria-label=\"页面\"><a href=\"/\">工作台</a>"
                        "<a href=\"/projects?sort=new\" aria-current=\"page\">项目 &lt;all&gt;</a></nav>\n<main>"));
  // The same page rendered without entries has no bar at all, rather than an empty one.
  EXPECT_THAT(render(page), Not(HasSubstr("<nav")));
}

TEST(RichHtmlTest, DownloadNamesAreSafe) {
  struct Case {
    std::string name;
    std::string header;
  };
  // The header gives the name twice. The plain form replaces each character it cannot carry with
  // one underscore, so 项目 becomes two and not six, one for each byte. The UTF-8 form keeps such
  // characters percent-encoded: the quote becomes %22 and the semicolon %3B. Slashes, CR and LF
  // become underscores in both forms, so the name can neither hold a path nor break the header
  // line. An empty name and ".." name no file and become "download".
  for (const Case& c : std::vector<Case>{
           {"export.json", "attachment; filename=\"export.json\"; filename*=UTF-8''export.json"},
           {"项目 1.json", "attachment; filename=\"__ 1.json\"; filename*=UTF-8''%E9%A1%B9%E7%9B%AE%201.json"},
           {"../etc/passwd", "attachment; filename=\".._etc_passwd\"; filename*=UTF-8''.._etc_passwd"},
           {"a\"b;c%\r\n.txt", "attachment; filename=\"a_b_c___.txt\"; filename*=UTF-8''a%22b%3Bc%25__.txt"},
           {"", "attachment; filename=\"download\"; filename*=UTF-8''download"},
           {"..", "attachment; filename=\"download\"; filename*=UTF-8''download"},
       }) {
    EXPECT_EQ(ui::detail::content_disposition(c.name), c.header) << c.name;
  }
}

}  // namespace
