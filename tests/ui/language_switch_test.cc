// Pages that speak every language of the catalogue: the switch in the
// navigation bar renders the visit's page again in place, in the language
// chosen, keeping what was typed and chosen; other open visits follow when
// they next hear from the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "i18n/catalogue.h"
#include "ui/internal.h"
#include "ui/testing.h"

namespace ui = kestrova::ui;
namespace i18n = kestrova::i18n;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class LanguageSwitchTest : public ::testing::Test {
 protected:
  LanguageSwitchTest() {
    app_.route("/", [this](ui::Page& page) {
      ++builds_;
      page.heading(i18n::tr("工作台"), 1);
      page.input(i18n::tr("项目"), "").named("title");
      page.select(i18n::tr("设置"), {{"a", "A"}, {"b", "B"}}).named("choice");
      auto& said = page.label("").named("said");
      page.button("go", [&said] { said.set_text(i18n::tr("工作台")); });
    });
    // A page with a switch of its own, an input whose value is a text of
    // the catalogue and a select that shows the language of now.
    app_.route("/own", [this](ui::Page& page) {
      ++builds_;
      page.heading(i18n::tr("工作台"), 1);
      auto& offered = page.input("offered", i18n::tr("项目")).named("offered");
      page.input("typed", "").named("typed");
      page.button("fill", [&offered] { offered.set_value("set by a handler"); });
      page.select("shown", {{"zh", "中文"}, {"en", "English"}}, std::string(i18n::code(i18n::language())))
          .named("shown");
      for (const i18n::Language l : i18n::kLanguages)
        page.button(std::string(i18n::own_name(l)), [&page, l] { page.choose_language(l); });
    });
    app_.nav("工作台", "/").nav("项目", "/projects");
    app_.language_switch([this](i18n::Language l) { chosen_.push_back(l); });
  }
  ~LanguageSwitchTest() override { i18n::set_language(i18n::kDefaultLanguage); }

  ui::App app_;
  int builds_ = 0;
  std::vector<i18n::Language> chosen_;
};

TEST_F(LanguageSwitchTest, ThePageIsBuiltAgainInPlaceKeepingWhatWasTypedAndChosen) {
  ui::testing::Driver driver(app_);
  auto page = driver.open("/");
  EXPECT_EQ(page.lang(), "zh-CN");
  EXPECT_EQ(page.widgets()[0].text, "工作台");
  page.input("title").type("量子 dots");
  page.select("choice").choose("b");
  page.choose_language("en");

  EXPECT_EQ(chosen_, std::vector<i18n::Language>{i18n::Language::En});
  EXPECT_EQ(i18n::language(), i18n::Language::En);
  EXPECT_EQ(builds_, 2);
  EXPECT_EQ(page.lang(), "en");
  EXPECT_EQ(page.widgets()[0].text, "Workbench");
  EXPECT_EQ(page.input("title").state().text, "Projects");
  EXPECT_EQ(page.input("title").value(), "量子 dots");
  EXPECT_EQ(page.select("choice").value(), "b");
  // The new page's handlers are the ones that answer.
  page.button("go").click();
  EXPECT_EQ(page.label("said").text(), "Workbench");
  EXPECT_TRUE(page.notices().empty());
}

TEST_F(LanguageSwitchTest, OtherOpenVisitsFollowWhenTheyNextHearFromTheServer) {
  ui::testing::Driver driver(app_);
  auto first = driver.open("/");
  auto second = driver.open("/");
  first.choose_language("en");
  EXPECT_EQ(second.lang(), "zh-CN");
  second.button("go").click();
  EXPECT_EQ(second.lang(), "en");
  EXPECT_EQ(second.widgets()[0].text, "Workbench");
  // Back: the first visit hears of it on its next poll.
  second.choose_language("zh");
  first.poll();
  EXPECT_EQ(first.lang(), "zh-CN");
  EXPECT_EQ(first.widgets()[0].text, "工作台");
}

TEST_F(LanguageSwitchTest, ALanguageNotSpokenIsRefusedAndChangesNothing) {
  ui::testing::Driver driver(app_);
  auto page = driver.open("/");
  EXPECT_THROW(page.choose_language("fr"), ui::Error);
  EXPECT_THROW(page.choose_language(""), ui::Error);
  EXPECT_TRUE(chosen_.empty());
  EXPECT_EQ(i18n::language(), i18n::kDefaultLanguage);
  ui::App plain;
  plain.route("/", [](ui::Page& p) { p.label("x"); });
  ui::testing::Driver plain_driver(plain);
  auto other = plain_driver.open("/");
  EXPECT_THROW(other.choose_language("en"), ui::Error);  // a page without the switch speaks one language
}

// Page::choose_language, from a handler, does what the navigation bar's
// switch does: the language set, the choice kept, the page built anew.
TEST_F(LanguageSwitchTest, APagesOwnControlChoosesTheLanguageAsTheSwitchDoes) {
  ui::testing::Driver driver(app_);
  auto page = driver.open("/own");
  auto other = driver.open("/");
  page.input("typed").type("量子 dots");
  page.button("English").click();
  EXPECT_EQ(chosen_, std::vector<i18n::Language>{i18n::Language::En});
  EXPECT_EQ(i18n::language(), i18n::Language::En);
  EXPECT_EQ(builds_, 3);
  EXPECT_EQ(page.lang(), "en");
  EXPECT_EQ(page.widgets()[0].text, "Workbench");
  EXPECT_EQ(page.input("typed").value(), "量子 dots");
  EXPECT_EQ(page.input("offered").value(), "Projects");
  EXPECT_EQ(page.select("shown").value(), "en");
  EXPECT_TRUE(page.notices().empty());
  other.poll();
  EXPECT_EQ(other.lang(), "en");

  // The language already spoken: kept again, nothing built anew.
  page.button("English").click();
  EXPECT_EQ(chosen_.size(), 2u);
  EXPECT_EQ(builds_, 4);  // the other visit's rebuild
  page.button("中文").click();
  EXPECT_EQ(page.lang(), "zh-CN");
  EXPECT_EQ(page.widgets()[0].text, "工作台");
  EXPECT_EQ(page.input("offered").value(), "项目");
  EXPECT_EQ(page.input("typed").value(), "量子 dots");
}

// A value still as the builder gave it is the new builder's: an offered
// text in the new language, a select that shows the language of now.
// What the visitor changed stays.
TEST_F(LanguageSwitchTest, AValueAsBuiltComesFromTheNewBuild) {
  ui::testing::Driver driver(app_);
  auto page = driver.open("/own");
  page.choose_language("en");
  EXPECT_EQ(page.input("offered").value(), "Projects");
  EXPECT_EQ(page.select("shown").value(), "en");
  page.input("offered").type("mine");
  page.select("shown").choose("zh");
  page.choose_language("zh");
  EXPECT_EQ(page.input("offered").value(), "mine");
  EXPECT_EQ(page.select("shown").value(), "zh");
  // A value a handler set stays too.
  page.button("fill").click();
  page.choose_language("en");
  EXPECT_EQ(page.input("offered").value(), "set by a handler");
}

TEST_F(LanguageSwitchTest, APageWithoutTheSwitchCannotChooseALanguage) {
  ui::App plain;
  bool spoke = true;
  plain.route("/", [&spoke](ui::Page& p) {
    spoke = p.speaks_languages();
    p.button("English", [&p] { p.choose_language(i18n::Language::En); });
  });
  plain.route("/building", [](ui::Page& p) { p.choose_language(i18n::Language::En); });
  ui::testing::Driver driver(plain);
  auto page = driver.open("/");
  EXPECT_FALSE(spoke);
  page.button("English").click();
  ASSERT_EQ(page.notices().size(), 1u);
  EXPECT_THAT(page.notices()[0], HasSubstr("language switch"));
  EXPECT_EQ(i18n::language(), i18n::kDefaultLanguage);
  EXPECT_THROW(driver.open("/building"), ui::Error);

  // Speaking languages, a page may still not choose while it is built.
  app_.route("/building", [](ui::Page& p) { p.choose_language(i18n::Language::En); });
  ui::testing::Driver speaking(app_);
  EXPECT_THROW(speaking.open("/building"), ui::Error);
  EXPECT_TRUE(chosen_.empty());
  EXPECT_EQ(i18n::language(), i18n::kDefaultLanguage);
}

TEST_F(LanguageSwitchTest, TheNavigationBarIsTranslatedAndEndsWithTheSwitch) {
  using ui::detail::render_nav;
  const std::vector<ui::NavEntry> nav{{"工作台", "/"}, {"项目", "/projects"}};
  const std::string zh = render_nav(nav, "/", "zh-CN", nullptr, true);
  EXPECT_THAT(zh, HasSubstr(">工作台</a>"));
  EXPECT_THAT(zh, HasSubstr("aria-label=\"界面语言\""));
  EXPECT_THAT(zh, HasSubstr("data-language=\"zh\" lang=\"zh-CN\" aria-pressed=\"true\">中文</button>"));
  EXPECT_THAT(zh, HasSubstr("data-language=\"en\" lang=\"en\" aria-pressed=\"false\">English</button>"));
  const std::string en = render_nav(nav, "/", "en", nullptr, true);
  EXPECT_THAT(en, HasSubstr(">Workbench</a>"));
  EXPECT_THAT(en, HasSubstr(">Projects</a>"));
  EXPECT_THAT(en, HasSubstr("aria-label=\"Language\""));
  EXPECT_THAT(en, HasSubstr("data-language=\"en\" lang=\"en\" aria-pressed=\"true\""));
  // Without the switch, the entries are shown as given.
  EXPECT_THAT(render_nav(nav, "/", "en"), HasSubstr(">工作台</a>"));
  EXPECT_THAT(render_nav(nav, "/", "en"), Not(HasSubstr("data-language")));
}

}  // namespace
