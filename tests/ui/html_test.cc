// The rendered document: native labelled controls, and text that stays text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ui/internal.h"

namespace ui = kestrova::ui;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The visit "v1d", the language "en" and the nonce "n0nce" are fixed, and the tests below look for
// these very strings in the document.
std::string render(const ui::Page& page) { return ui::detail::render_page(page, "v1d", "en", "n0nce"); }

// Gives the file's exact bytes. A file that cannot be opened fails the check by name but does not
// stop the test: the text then comes back empty.
std::string asset_file(const std::string& name) {
  // Binary, as a text-mode read could translate line ends on some platforms and the byte-for-byte
  // comparison would no longer hold.
  std::ifstream in(std::string(KESTROVA_UI_ASSETS) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The script and style sheets compiled into the program are the files in
// src/ui/assets, byte for byte, the style sheets in cascade order.
TEST(HtmlTest, PageCarriesItsScriptAndStyleSheets) {
  const std::string script = asset_file("page.js");
  // Each sheet is preceded by one newline. The utilities come last, so that at equal specificity a
  // class such as w-96 wins over the rules of the widgets.
  const std::string style =
      "\n" + asset_file("page.css") + "\n" + asset_file("rich.css") + "\n" + asset_file("utilities.css");
  // Stops here if the script is missing or cut short: with an empty string the match below would
  // ask for little more than the tags.
  ASSERT_GT(script.size(), 1000U);
  ui::Page page("Title");
  page.button("Go");
  const std::string html = render(page);
  EXPECT_THAT(html, HasSubstr("<style nonce=\"n0nce\">" + style + "</style>\n</head>\n"));
  EXPECT_THAT(html, HasSubstr("<script nonce=\"n0nce\">\n" + script + "</script>\n</body>\n</html>\n"));
  // Every other document the server writes has the same look.
  EXPECT_THAT(ui::detail::render_failure("boom", "Title", "en", "n0nce"), HasSubstr(style + "</style>"));
}

// One string with all five characters that HTML treats specially goes into the title, labels,
// values, options and a class. The negative checks read the whole document, script and style
// sheets included, so writing <img or "q" in page.js would fail this test too.
TEST(HtmlTest, TextNeverBecomesMarkup) {
  const std::string evil = "<img src=x onerror=alert(1)> & \"q\" 'a'";
  ui::Page page(evil);
  // The class argument lands inside an attribute, where an unescaped quote would end the attribute
  // and let a tag begin.
  page.label(evil, "cls\"><script>");
  page.input(evil, evil);
  page.select(evil, {{evil, evil}}, evil);
  page.button(evil);
  // A text area ends at the first closing tag in its content. Written raw, this value would put
  // two closing tags side by side, which is what the check below looks for.
  page.text_area(evil, evil + "</textarea>");
  std::string html = render(page);
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, Not(HasSubstr("</textarea></textarea>")));
  EXPECT_THAT(html, Not(HasSubstr("\"q\"")));
  EXPECT_THAT(html, Not(HasSubstr("cls\">")));
  // The whole string escaped once. Escaping the ampersand after the angle brackets would give
  // &amp;lt; instead.
  EXPECT_THAT(html, HasSubstr("&lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot; &#39;a&#39;"));
  EXPECT_THAT(html, HasSubstr("<title>&lt;img"));
}

// The byte ff can begin no character and becomes one U+FFFD. The sequence e4 b8 lacks its third
// byte and becomes two, one for each byte. The literals are split because \xff followed by b would
// be read as one longer hex escape.
TEST(HtmlTest, IllFormedUtf8IsReplaced) {
  EXPECT_EQ(ui::detail::valid_utf8("a\xff"
                                   "b\xe4\xb8"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ui::detail::valid_utf8("研究"), "研究");
  // The length 3 is needed, as the constructor without it would stop at the NUL. The NUL comes out
  // as U+FFFD.
  EXPECT_EQ(ui::detail::html_escape(std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
}

// Ids count up in the order the widgets are added, the separator included, so adding a widget in
// the middle shifts the expected numbers after it.
TEST(HtmlTest, ControlsAreNativeAndLabelled) {
  ui::Page page("Title");
  page.input("Base URL", "http://x", "w-96");
  page.password("API Key", "sk", "w-96");
  page.button("Save");
  page.separator();
  page.label("line one\nline two", "text-2xl font-bold").named("status");
  std::string html = render(page);
  EXPECT_THAT(html,
              HasSubstr("<label for=\"w1\">Base URL</label><input id=\"w1\" type=\"text\" class=\"ui-input w-96\""));
  EXPECT_THAT(html, HasSubstr("value=\"http://x\""));
  EXPECT_THAT(html, HasSubstr("<label for=\"w2\">API Key</label><input id=\"w2\" type=\"password\""));
  EXPECT_THAT(html, HasSubstr("<button id=\"w3\" type=\"button\" class=\"ui-button\">Save</button>"));
  EXPECT_THAT(html, HasSubstr("<hr id=\"w4\""));
  EXPECT_THAT(html, HasSubstr("class=\"ui-label text-2xl font-bold\" data-name=\"status\">line one\nline two</div>"));
  EXPECT_THAT(html, HasSubstr("<body data-visit=\"v1d\">"));
  EXPECT_THAT(html, HasSubstr("<script nonce=\"n0nce\">"));
  // The newline in the label above is sent as it is, with no <br>; this style rule is what makes
  // it show as a line break.
  EXPECT_THAT(html, HasSubstr("white-space: pre-wrap"));
}

// With no choice an empty, disabled and hidden option is the selected one, so the browser does not
// show "A" as if it had been chosen. With "b" chosen that option stays but loses its selected
// mark.
TEST(HtmlTest, SelectShowsTheChoiceOrNothingChosen) {
  ui::Page page;
  page.select("None", {{"a", "A"}, {"b", "B"}});
  page.select("Chosen", {{"a", "A"}, {"b", "B"}}, "b");
  std::string html = render(page);
  EXPECT_THAT(html,
              HasSubstr("<select id=\"w1\" class=\"ui-select\"><option value=\"\" disabled hidden selected></option>"
                        "<option value=\"a\">A</option><option value=\"b\">B</option></select>"));
  EXPECT_THAT(html, HasSubstr("<select id=\"w2\" class=\"ui-select\"><option value=\"\" disabled hidden></option>"
                              "<option value=\"a\">A</option><option value=\"b\" selected>B</option></select>"));
}

// A busy button is marked with aria-disabled, not with the native disabled attribute, which would
// take it out of the tab order.
TEST(HtmlTest, BusyAndHiddenButtonsSaySo) {
  ui::Page page;
  page.button("Run").set_busy(true);
  page.button("Cancel").set_hidden(true);
  page.button("Plain");
  std::string html = render(page);
  EXPECT_THAT(html, HasSubstr("<button id=\"w1\" type=\"button\" class=\"ui-button\" aria-busy=\"true\" "
                              "aria-disabled=\"true\" data-busy>Run</button>"));
  EXPECT_THAT(html, HasSubstr("<button id=\"w2\" type=\"button\" class=\"ui-button\" hidden>Cancel</button>"));
  EXPECT_THAT(html, HasSubstr("<button id=\"w3\" type=\"button\" class=\"ui-button\">Plain</button>"));
}

TEST(HtmlTest, UtilityClassesHaveTheirEffects) {
  // A page without widgets is enough, as the style sheets are part of the document whatever it
  // holds.
  std::string html = render(ui::Page());
  for (const char* rule :
       {".text-2xl { font-size: 1.5rem; line-height: 2rem; }", ".font-bold { font-weight: 700; }",
        ".text-lg { font-size: 1.125rem; line-height: 1.75rem; }", ".font-semibold { font-weight: 600; }",
        ".mt-4 { margin-top: 1rem; }", ".w-96 { width: 24rem; }", ".w-64 { width: 16rem; }"}) {
    EXPECT_THAT(html, HasSubstr(rule));
  }
  for (const char* fetch : {"url(http", "@import", "<link rel=\"stylesheet\"", "src=\"http", "@font-face"}) {
    EXPECT_THAT(html, Not(HasSubstr(fetch)));  // nothing fetched from elsewhere
  }
}

}  // namespace

// Parts in the other language carry their own lang: Latin words in a
// Chinese page, Chinese in an English one; digits, spaces and punctuation
// between them go with the words around them.
TEST(HtmlTest, PartsInTheOtherLanguageAreMarked) {
  struct Case {
    const char* lang;
    const char* text;
    const char* html;
  };
  // Neutral characters follow their neighbours: in "GPT-4 (v2) 的回答" the brackets and the inner
  // space stay in the English span, while the space before the Chinese stays outside. In "物理 2 化学"
  // the digit has Chinese on both sides and falls inside the span. Text without words of the other
  // language, such as "0.85", gets no span.
  const Case cases[] = {
      {"zh-CN", "保存设置", "保存设置"},
      {"zh-CN", "项目 ID", "项目 <span lang=\"en\">ID</span>"},
      {"zh-CN", "Base URL", "<span lang=\"en\">Base URL</span>"},
      {"zh-CN", "模型 gpt-4o-mini（默认）", "模型 <span lang=\"en\">gpt-4o-mini</span>（默认）"},
      {"zh-CN", "第 3 次，共 10 次", "第 3 次，共 10 次"},
      {"zh-CN", "0.85", "0.85"},
      {"zh-CN", "⏳ 2 次研究进行中", "⏳ 2 次研究进行中"},
      {"zh-CN", "GPT-4 (v2) 的回答", "<span lang=\"en\">GPT-4 (v2)</span> 的回答"},
      {"zh-CN", "<b>x</b>", "&lt;<span lang=\"en\">b&gt;x&lt;/b</span>&gt;"},  // escaped whole, inside
      {"en", "Workbench", "Workbench"},
      {"en", "Title: 量子点研究", "Title: <span lang=\"zh-CN\">量子点研究</span>"},
      {"en", "量子点，第二轮。 next", "<span lang=\"zh-CN\">量子点，第二轮。</span> next"},
      {"en", "物理 2 化学", "<span lang=\"zh-CN\">物理 2 化学</span>"},
      {"en", "", ""},
  };
  for (const Case& c : cases) {
    // The function appends to what is there, so each case needs an empty string of its own.
    std::string out;
    ui::detail::append_marked_text(out, c.text, c.lang);
    EXPECT_EQ(out, c.html) << c.lang << ": " << c.text;
  }
}
