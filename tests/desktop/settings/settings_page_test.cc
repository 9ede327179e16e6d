/*
 * Drives the settings page through ui::testing::Driver and checks both what it shows and what
 * reaches the profiles and settings files. The fixture sets up a temporary home and a fake model
 * service; a test seeds the files, opens the page, acts on it and reads the files back through
 * stored() and setting(). A connection test ends later than its click, so its result is read after
 * settle(), while hold() and release() on the fake service keep the moment in between open. Two
 * rules recur: a stored key is not shown in full, and a refused form writes nothing.
 */
#include "desktop/settings/settings_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_parse.h"
#include "desktop/pages.h"
#include "i18n/choice.h"
#include "i18n/language.h"
#include "model/profiles.h"
#include "model/settings.h"
#include "support/fake_model.h"
#include "support/temp_home.h"
#include "ui/testing.h"

namespace kestrova::desktop {
namespace {

using ui::Widget;
using ui::testing::Visit;

// The page may show the last four characters, 1a2b, behind dots, so searches for a leak look for
// the whole string.
constexpr const char* kSecret = "sk-SECRET-never-shown-1a2b";

// Profiles are the saved connections to choose from, and the settings are the one in use. They
// live in separate files, so a test can prepare either without the other.
class SettingsPageTest : public ::testing::Test {
 protected:
  SettingsPageTest() : driver_(register_workbench(app_, WorkbenchOptions{.connection_check_timeout = 5})) {}

  // The language is the process's own: each test starts in the default one.
  void TearDown() override { i18n::set_language(i18n::kDefaultLanguage); }

  Visit open() { return driver_.open("/settings"); }

  // Writes the settings and no profiles, which is the state that the tests of a first visit start
  // from.
  static void store_settings(const std::string& base_url, const std::string& key, const std::string& model) {
    model::save_settings(json::Object{{"base_url", base_url}, {"api_key", key}, {"model", model}});
  }

  // Loads the profiles again on each call, so a check sees what was saved and not what the form
  // holds.
  std::vector<model::Profile> stored() { return model::load_profiles().items; }
  static std::string setting(const char* key) { return model::setting_text(model::load_settings(), key); }

  // Finds the inputs by their Chinese labels, so it works while the page is in Chinese. It leaves
  // the two price inputs alone and saves nothing.
  static void fill(Visit& page, const std::string& name, const std::string& base_url, const std::string& key,
                   const std::string& model) {
    page.input("配置名称").type(name);
    page.input("Base URL").type(base_url);
    page.input("API Key").type(key);
    page.input("模型").type(model);
  }

  // Fails the test when any text, value or option the page shows, or any
  // notice, holds `secret`.
  static void expect_hidden(const Visit& page, const std::string& secret) {
    for (const ui::testing::WidgetState& w : page.widgets()) {
      // The line breaks keep the parts apart: without them, the end of one text and the start of
      // the next could join into a false match.
      std::string shown = w.text + "\n" + w.value + "\n" + w.selected.value_or("");
      for (const auto& [value, text] : w.options) shown += "\n" + value + "\n" + text;
      EXPECT_EQ(shown.find(secret), std::string::npos) << w.id << ": " << shown;
    }
    // Notices are not among the widgets and need a search of their own.
    for (const std::string& notice : page.notices()) EXPECT_EQ(notice.find(secret), std::string::npos) << notice;
  }

  // Builds the body of a model list, with a separator before each entry except the first. The ids
  // "a" and "b" give two objects in "data". Ids go in unescaped, so they must not hold quotes or
  // backslashes.
  std::string list_of(std::initializer_list<const char*> ids) {
    std::string data;
    for (const char* id : ids)
      data += std::string(data.empty() ? "" : ", ") + R"({"id": ")" + id + R"(", "object": "model"})";
    return R"({"object": "list", "data": [)" + data + "]}";
  }

  // Members are built in this order, and the driver's initialiser registers the pages on app_, so
  // app_ has to stay above driver_. The home is built first and removed last.
  testing::TempHome home_;
  testing::FakeModel model_;
  ui::App app_;
  ui::testing::Driver driver_;
};

TEST_F(SettingsPageTest, ReachedFromTheNavigationBarWithHeadingsAndStatusLabels) {
  const auto& nav = app_.nav_entries();
  EXPECT_TRUE(std::any_of(nav.begin(), nav.end(),
                          [](const ui::NavEntry& e) { return e.text == "设置" && e.href == "/settings"; }));
  auto page = open();
  EXPECT_EQ(page.widget(Widget::Kind::Label, "连接模型服务").level, 1);
  for (const char* h : {"① 配置", "② 测试连接"}) EXPECT_EQ(page.widget(Widget::Kind::Label, h).level, 2) << h;
  for (const char* s : {"profile_status", "check_status"}) EXPECT_TRUE(page.label(s).state().live) << s;
  EXPECT_TRUE(page.input("API Key").password());
  // Each input names the button that Enter presses. Enter saves from these three but renames from
  // the name input, and later tests rely on this through press_enter.
  for (const char* input : {"Base URL", "API Key", "模型"})
    EXPECT_EQ(page.input(input).state().submits, page.button("保存配置").state().id) << input;
  EXPECT_EQ(page.input("配置名称").state().submits, page.button("重命名").state().id);
}

TEST_F(SettingsPageTest, FirstVisitOffersTheCurrentSettingsAsDefaultWithoutWritingThem) {
  store_settings(model_.base_url(), kSecret, "test-model");
  auto page = open();
  // The fields are filled from the settings, yet the list is empty, because an offer is not a
  // stored profile until it is saved.
  EXPECT_TRUE(page.select("配置").options().empty());
  EXPECT_EQ(page.input("配置名称").value(), "默认");
  EXPECT_EQ(page.input("Base URL").value(), model_.base_url());
  // The input stays empty although a key is stored; the label next to it shows no more than the
  // key's last four characters.
  EXPECT_EQ(page.input("API Key").value(), "");
  EXPECT_EQ(page.input("模型").value(), "test-model");
  EXPECT_EQ(page.label("stored_key").text(), "已保存的 API Key：••••1a2b（输入框留空则保留它）");
  EXPECT_EQ(page.label("profile_status").text(), "还没有保存的配置：下面是当前设置，点“保存配置”即存为“默认”");
  expect_hidden(page, kSecret);
  // Merely opening the page must not create the file.
  EXPECT_FALSE(std::filesystem::exists(model::profiles_path()));

  page.button("保存配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已新建配置“默认”");
  // The key input was empty when saving, so the stored key has to come from the settings behind
  // the offer.
  EXPECT_EQ(stored(), (std::vector<model::Profile>{{"默认", model_.base_url(), kSecret, "test-model"}}));
  // The offer matches the settings, so it is the profile in use.
  EXPECT_EQ(page.select("配置").options(), (ui::Options{{"默认", "默认（正在使用）"}}));
  EXPECT_EQ(page.select("配置").value(), "默认");
  struct stat st {};
  ASSERT_EQ(::stat(model::profiles_path().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode. 0600 lets the owner read and write and gives
  // nobody else access, as the file holds keys.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  expect_hidden(page, kSecret);
}

// Prices per million tokens, for the cost of a project's model calls.
TEST_F(SettingsPageTest, PricesAreSavedWithTheProfileAndShownAgain) {
  auto page = open();
  page.button("新建配置").click();
  fill(page, "付费", "https://api.example.com/v1", "", "gpt-x");
  page.input("input_price").type("0.15");
  // One bad price refuses the whole save: the valid 0.15 beside it is not stored either.
  page.input("output_price").type("abc");
  page.button("保存配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "价格须是不小于 0 的数字（每百万 token），而不是“abc”");
  EXPECT_TRUE(stored().empty());

  // Blanks around a number are dropped, and Enter in a price input saves like the button. The rest
  // of the form is still there after the refusal, so nothing else is typed again.
  page.input("output_price").type(" 0.6 ");
  page.press_enter("output_price");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].input_price, 0.15);
  EXPECT_EQ(stored()[0].output_price, 0.6);

  // A new visit takes the prices from the file, which shows that they were stored and not just
  // left in the form.
  page = open();
  EXPECT_EQ(page.input("input_price").value(), "0.15");
  EXPECT_EQ(page.input("output_price").value(), "0.6");
  page.input("input_price").type("");
  page.button("保存配置").click();
  // Empty means no price, which is not the same as a price of 0; the other price stays as it was.
  EXPECT_EQ(stored()[0].input_price, std::nullopt) << "an emptied price is unset";
  EXPECT_EQ(stored()[0].output_price, 0.6);
}

TEST_F(SettingsPageTest, ProfilesAreCreatedRenamedEditedAndDeleted) {
  auto page = open();
  page.button("新建配置").click();
  // The blanks around the name are dropped on saving, as the status below shows.
  fill(page, " 本地 ", "http://127.0.0.1:1/v1", "", "llama");
  page.button("保存配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已新建配置“本地”");
  page.button("新建配置").click();
  // A new form has no profile selected, which is what makes the next save create one instead of
  // changing "本地".
  EXPECT_EQ(page.select("配置").value(), std::nullopt);
  EXPECT_EQ(page.input("配置名称").value(), "");
  EXPECT_EQ(page.label("stored_key").text(), "没有保存 API Key");
  fill(page, "托管", "https://api.example.com/v1", "sk-hosted-9876", "gpt-x");
  page.button("保存配置").click();
  EXPECT_EQ(page.select("配置").shown(), (std::vector<std::string>{"本地", "托管"}));
  EXPECT_EQ(page.select("配置").value(), "托管");
  // Saving clears the typed key from the input; from then on the label's last four characters,
  // 9876, stand for it.
  EXPECT_EQ(page.input("API Key").value(), "");
  EXPECT_EQ(page.label("stored_key").text(), "已保存的 API Key：••••9876（输入框留空则保留它）");

  // Choosing another profile shows it; typing that was not saved is dropped.
  page.input("模型").type("unsaved");
  page.select("配置").choose("本地");
  EXPECT_EQ(page.input("配置名称").value(), "本地");
  EXPECT_EQ(page.input("Base URL").value(), "http://127.0.0.1:1/v1");
  EXPECT_EQ(page.input("模型").value(), "llama");

  // Renaming keeps what was typed into the other inputs for a later save.
  page.input("配置名称").type("本地服务");
  page.input("模型").type("qwen");
  // The rename has to come before the save: with a changed name in the form, saving is refused.
  // The first Enter renames and leaves "qwen" unsaved, and the second one, in the model input,
  // saves it.
  page.press_enter("配置名称");
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已改名为“本地服务”");
  // The renamed profile keeps its place in the list and is selected by its new name, since the
  // name is also the option's value.
  EXPECT_EQ(page.select("配置").options(), (ui::Options{{"本地服务", "本地服务"}, {"托管", "托管"}}));
  EXPECT_EQ(page.input("模型").value(), "qwen");
  page.press_enter("模型");
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已保存配置“本地服务”");
  EXPECT_EQ(stored()[0], (model::Profile{"本地服务", "http://127.0.0.1:1/v1", "", "qwen"}));

  page.button("删除配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已删除配置“本地服务”");
  // After a deletion the form moves on to the profile that is left, so it does not go on showing
  // one that no longer exists.
  EXPECT_EQ(page.select("配置").value(), "托管");
  EXPECT_EQ(page.input("Base URL").value(), "https://api.example.com/v1");
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_TRUE(page.notices().empty());
}

TEST_F(SettingsPageTest, RefusalsShowTheirMessageAndWriteNothing) {
  model::save_profiles(
      {{{"托管", "https://api.example.com/v1", "sk-1", "m"}, {"本地", "http://127.0.0.1:1/v1", "", "l"}}});
  // The raw text is kept, so that even a rewrite with equal content but another layout would count
  // as a change.
  const std::string before = testing::read_text(model::profiles_path());
  struct Case {
    const char* what;
    const char* choose;  // a profile to choose first, or nullptr for a new one
    const char* name;
    const char* base_url;
    const char* button;
    const char* message;
  };
  const Case cases[] = {
      {"empty name", nullptr, "  ", "http://h/v1", "保存配置", "配置名称不能为空"},
      {"name in use", nullptr, "本地", "http://h/v1", "保存配置", "已有名为“本地”的配置"},
      {"no scheme", nullptr, "新", "api.example.com/v1", "保存配置",
       "Base URL 须以 http:// 或 https:// 开头，后接服务的地址，例如 https://api.example.com/v1"},
      {"other scheme", "托管", "托管", "ftp://h/v1", "保存配置",
       "Base URL 须以 http:// 或 https:// 开头，后接服务的地址，例如 https://api.example.com/v1"},
      {"name changed on save", "托管", "别的", "http://h/v1", "保存配置",
       "名称有改动：改名请点“重命名”，另存为新配置请点“新建配置”"},
      {"rename to a name in use", "托管", "本地", "http://h/v1", "重命名", "已有名为“本地”的配置"},
      {"rename to nothing", "托管", "", "http://h/v1", "重命名", "配置名称不能为空"},
      {"rename with none chosen", nullptr, "x", "http://h/v1", "重命名", "请先在列表中选择要改名的配置"},
      {"delete with none chosen", nullptr, "x", "http://h/v1", "删除配置", "请先在列表中选择要删除的配置"},
      {"use a refused form", "本地", "本地", "127.0.0.1:1", "使用此配置",
       "Base URL 须以 http:// 或 https:// 开头，后接服务的地址，例如 https://api.example.com/v1"},
  };
  // The page is opened anew for each case, so no typing or message of one case can decide the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto page = open();
    if (c.choose) {
      page.select("配置").choose(c.choose);
    } else {
      page.button("新建配置").click();
    }
    // Just the name and the address are typed; the key and the model stay as the chosen profile or
    // the new form has them.
    page.input("配置名称").type(c.name);
    page.input("Base URL").type(c.base_url);
    page.button(c.button).click();
    EXPECT_EQ(page.label("profile_status").text(), c.message);
    EXPECT_EQ(testing::read_text(model::profiles_path()), before);
    // Saving profiles does not create the settings file, so its absence shows that a refused
    // "使用此配置" did not switch the connection.
    EXPECT_FALSE(std::filesystem::exists(model::settings_path()));
    EXPECT_TRUE(page.notices().empty());
  }
}

TEST_F(SettingsPageTest, StoredKeyNeverReachesThePageAndAnEmptyKeyInputKeepsIt) {
  model_.list(200, list_of({"test-model"}));
  model::save_profiles({{{"一", model_.base_url(), kSecret, "test-model"}}});
  auto page = open();
  expect_hidden(page, kSecret);
  EXPECT_EQ(page.label("stored_key").text(), "已保存的 API Key：••••1a2b（输入框留空则保留它）");

  // A test with the key input empty sends the stored key.
  page.button("测试连接").click();
  page.settle();
  // The key input is empty, so the key in this header can only have come from the stored profile.
  EXPECT_EQ(model_.authorizations().back(), std::string("Bearer ") + kSecret);
  expect_hidden(page, kSecret);

  page.input("模型").type("other");
  page.button("保存配置").click();
  // An empty key input on saving means "unchanged", not "remove the key".
  EXPECT_EQ(stored()[0].api_key, kSecret);
  page.button("使用此配置").click();
  // Using the profile copies the full key into the settings, while the page goes on hiding it.
  EXPECT_EQ(setting("api_key"), kSecret);
  expect_hidden(page, kSecret);
  auto again = open();
  expect_hidden(again, kSecret);

  // A typed key replaces it, and is gone from the input once saved.
  page.input("API Key").type("  sk-new-key-5678 ");
  page.button("保存配置").click();
  EXPECT_EQ(stored()[0].api_key, "sk-new-key-5678");
  EXPECT_EQ(page.input("API Key").value(), "");
  EXPECT_EQ(page.label("stored_key").text(), "已保存的 API Key：••••5678（输入框留空则保留它）");
  // Searches for the start of the key, because its end, 5678, is shown on purpose. This also
  // catches a key shown in part.
  expect_hidden(page, "sk-new-key");
}

TEST_F(SettingsPageTest, UsingAProfileSavesTheFormAndPointsTheWorkbenchAtIt) {
  model::save_profiles({{{"托管", "https://api.example.com/v1", "sk-hosted", "gpt-x"},
                         {"本地", "http://127.0.0.1:1/v1", "sk-local", "llama"}}});
  // These settings equal the first profile's values, and this match alone marks it as in use; no
  // name of a current profile is written here.
  store_settings("https://api.example.com/v1", "sk-hosted", "gpt-x");
  auto page = open();
  EXPECT_EQ(page.select("配置").shown(), (std::vector<std::string>{"托管（正在使用）", "本地"}));
  page.select("配置").choose("本地");
  // This edit is not saved first. Using the profile has to save the form as well, so "qwen" must
  // appear in both the settings and the stored profile.
  page.input("模型").type("qwen");
  page.button("使用此配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 正在使用配置“本地”：工作台和研究运行从现在起连接它");
  EXPECT_EQ(page.select("配置").shown(), (std::vector<std::string>{"托管", "本地（正在使用）"}));
  // Compares the whole text, so the order of the members, the two-space indent and the missing
  // final line break are fixed too.
  EXPECT_EQ(testing::read_text(model::settings_path()),
            "{\n  \"base_url\": \"http://127.0.0.1:1/v1\",\n  \"api_key\": \"sk-local\",\n  \"model\": \"qwen\"\n}");
  EXPECT_EQ(stored()[1].model, "qwen");
  auto workbench = driver_.open("/");
  EXPECT_EQ(workbench.input("Base URL").value(), "http://127.0.0.1:1/v1");
  EXPECT_EQ(workbench.input("模型").value(), "qwen");
}

TEST_F(SettingsPageTest, DamagedProfilesFileIsKeptAsABackupOnTheFirstSave) {
  // JSON cut off in the middle, so the file cannot be parsed.
  testing::write_text(model::profiles_path(), "{\"profiles\": [");
  auto page = open();
  EXPECT_TRUE(page.select("配置").options().empty());
  EXPECT_EQ(page.input("配置名称").value(), "默认");
  // Opening the page leaves the damaged text untouched; it is moved aside when a save is about to
  // replace it.
  EXPECT_EQ(testing::read_text(model::profiles_path()), "{\"profiles\": [");
  page.button("保存配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已新建配置“默认”");
  // The backup must hold the old bytes exactly, so that whatever was in them can still be
  // recovered by hand.
  EXPECT_EQ(testing::read_text(model::profiles_path().string() + ".bak"), "{\"profiles\": [");
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(SettingsPageTest, ModelListTestFillsThePickerAndAPickFillsTheModel) {
  model_.list(200, list_of({"zeta", "test-model", "alpha"}));
  model::save_profiles({{{"一", model_.base_url(), "sk-1", "test-model"}}});
  auto page = open();
  // Holds the answer back before the click. Otherwise it could arrive before the busy state is
  // checked.
  model_.hold();
  page.button("测试连接").click();
  EXPECT_EQ(page.label("check_status").text(), "⏳ 正在测试… 0 s");
  EXPECT_TRUE(page.button("测试连接").busy());
  EXPECT_TRUE(page.button("发一条测试消息").busy());
  page.button("测试连接").click();  // busy: starts nothing
  model_.release();
  page.settle();
  // One request for two clicks: the second, made while busy, sent nothing.
  EXPECT_EQ(model_.model_lists(), 1u);
  EXPECT_FALSE(page.button("测试连接").busy());
  EXPECT_FALSE(page.button("发一条测试消息").busy());
  EXPECT_EQ(page.label("check_status").text(), "✅ 连接成功，服务提供 3 个模型");
  // The service listed zeta, test-model, alpha; the picker sorts them. The form's model is in the
  // list and is therefore selected.
  EXPECT_EQ(page.select("model_list").shown(), (std::vector<std::string>{"alpha", "test-model", "zeta"}));
  EXPECT_EQ(page.select("model_list").value(), "test-model");
  page.select("model_list").choose("zeta");
  // A pick fills the input and no more; storing it still takes the save button.
  EXPECT_EQ(page.input("模型").value(), "zeta");
  page.button("保存配置").click();
  EXPECT_EQ(stored()[0].model, "zeta");
  // A model the list lacks is pointed out, and nothing is chosen in the picker.
  page.input("模型").type("zetta");
  page.button("测试连接").click();
  page.settle();
  EXPECT_EQ(page.label("check_status").text(),
            "✅ 连接成功，服务提供 3 个模型\n模型“zetta”不在服务的模型列表中，请从列表中选择");
  EXPECT_EQ(page.select("model_list").value(), std::nullopt);
}

TEST_F(SettingsPageTest, FailedTestsSayWhatFailedAndWhatToCheck) {
  struct Case {
    const char* what;
    int status;
    const char* body;
    // Sends the request to port 1 of this machine, where the test expects no service, so the
    // connection is refused. The case's status and body then play no part.
    bool wrong_port;
    const char* button;
    std::string lines;
  };
  // In the case of the refused key the service repeats the typed key in its message. The page must
  // replace it with ***, while the <b> around it stays visible as plain text.
  const Case cases[] = {
      {"no model list", 404, "<html>Not Found</html>", false, "测试连接",
       "❌ 服务回答 404：找不到这个地址\n请检查 Base URL：可能缺少版本路径（例如 /v1）"},
      {"key refused, with the service's words as text", 401,
       R"({"error": {"message": "Incorrect API key <b>sk-typed-4321</b>"}})", false, "测试连接",
       "❌ 服务拒绝了 API 密钥（401）\n请检查 API 密钥：是否完整、是否属于这个服务、是否仍然有效\n"
       "服务的说明：Incorrect API key <b>***</b>"},
      {"nothing answers", 0, "", true, "测试连接",
       "❌ 连接被拒绝\n请检查 Base URL：这个地址上没有服务在回答（主机名、端口，以及服务是否已启动）"},
      {"chat refused", 404, "{}", false, "发一条测试消息",
       "❌ 服务回答 404：找不到这个地址\n请检查 Base URL：可能缺少版本路径（例如 /v1），也请检查模型名称是否正确"},
  };
  // Both the model list and the chat reply are set for each case, because the button decides which
  // of the two is asked for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model_.list(c.status, c.body);
    model_.reply(c.status, c.body);
    auto page = open();
    page.button("新建配置").click();
    page.input("Base URL").type(c.wrong_port ? "http://127.0.0.1:1/v1" : model_.base_url());
    page.input("API Key").type("sk-typed-4321");
    page.input("模型").type("m");
    page.button(c.button).click();
    page.settle();
    EXPECT_EQ(page.label("check_status").text(), c.lines);
    // A failed test must not leave models to pick from.
    EXPECT_TRUE(page.select("model_list").options().empty());
    EXPECT_FALSE(page.button("测试连接").busy());
  }
}

TEST_F(SettingsPageTest, TestMessageReachesTheFormsModelWhenTheServiceListsNone) {
  model_.answer(R"("pong")");
  auto page = open();
  page.button("新建配置").click();
  // The blank after the address must be dropped, or the request would not reach the service.
  page.input("Base URL").type(model_.base_url() + " ");
  page.input("API Key").type("sk-chat");
  page.input("模型").type("local-model");
  page.button("发一条测试消息").click();
  page.settle();
  EXPECT_EQ(page.label("check_status").text(), "✅ 连接成功，模型“local-model”回答了测试消息");
  // Stops the test here if no request arrived, since the next line reads the first one.
  ASSERT_EQ(model_.bodies().size(), 1u);
  // The form was never saved, so the name can only come from what was typed.
  EXPECT_EQ(json::parse(model_.bodies()[0]).as_object().find("model")->as_string(), "local-model");
  EXPECT_EQ(model_.authorizations().back(), "Bearer sk-chat");
  EXPECT_FALSE(std::filesystem::exists(model::profiles_path()));  // a test writes nothing
}

TEST_F(SettingsPageTest, ChoosingAnotherProfileDropsAPendingTest) {
  model_.list(200, list_of({"m"}));
  // Both profiles use the same service, so a late answer to the first would look right for the
  // second as well; it has to be dropped because of the choice and not because of its content.
  model::save_profiles({{{"一", model_.base_url(), "sk-1", "m"}, {"二", model_.base_url(), "sk-2", "m"}}});
  auto page = open();
  model_.hold();
  page.button("测试连接").click();
  page.select("配置").choose("二");
  // The buttons are free at once, while the service is still holding its answer.
  EXPECT_FALSE(page.button("测试连接").busy());
  EXPECT_EQ(page.label("check_status").text(), "");
  model_.release();
  // The answer is let through now, and poll() must report no change: a result for the profile left
  // behind may not appear under the new one.
  ASSERT_FALSE(page.poll());
  EXPECT_EQ(page.label("check_status").text(), "");
  EXPECT_TRUE(page.select("model_list").options().empty());
}

// Looks for the first byte of a three-byte UTF-8 character. "中" is E4 B8 AD and counts, as does
// the full-width comma, EF BC 8C. The signs that the English texts use, such as “ (E2 80 9C) and ✅
// (E2 9C 85), start with E2 and do not.
bool has_chinese(const std::string& text) {
  // Adding to i, instead of subtracting from size(), keeps the bound right for texts shorter than
  // three bytes: the sizes are unsigned, and a subtraction would wrap round.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+3000 .. U+9FFF and the full-width forms start with E3..E9 or EF BC..BF.
    if ((c >= 0xE3 && c <= 0xE9) || (c == 0xEF && static_cast<unsigned char>(text[i + 1]) >= 0xBC)) return true;
  }
  return false;
}

// Every text the page shows: title, labels, buttons, the inputs' values and
// the options. The button that offers Chinese names it in its own words.
std::vector<std::string> shown_texts(const Visit& page) {
  std::vector<std::string> texts{page.title()};
  for (const ui::testing::WidgetState& w : page.widgets()) {
    if (w.name == "language_zh") continue;
    texts.push_back(w.text);
    // Typed values count as well, so a test that calls expect_no_chinese has to use profile names
    // without Chinese.
    texts.push_back(w.value);
    for (const auto& [value, shown] : w.options) texts.push_back(shown);
  }
  return texts;
}

void expect_no_chinese(const Visit& page) {
  for (const std::string& text : shown_texts(page)) EXPECT_FALSE(has_chinese(text)) << text;
  for (const std::string& notice : page.notices()) EXPECT_FALSE(has_chinese(notice)) << notice;
}

// The page's own switch: the page comes back in English, keeps what was
// typed, and every text it shows, and every message of its buttons, is in
// English; back in Chinese it reads as it always has.
TEST_F(SettingsPageTest, ThePageInEnglishHasNoChineseLeft) {
  model::save_profiles(
      {{{"hosted", "https://api.example.com/v1", kSecret, "gpt-x"}, {"local", "http://127.0.0.1:1/v1", "", "llama"}}});
  store_settings("https://api.example.com/v1", kSecret, "gpt-x");
  auto page = open();
  EXPECT_EQ(page.label("language_note").text(), "现在显示的是中文。选择后，所有页面随即换用这种语言，下次启动时也是。");
  // An edit not yet saved, to show that the switch rebuilds the page without losing it.
  page.input("模型").type("gpt-y");
  page.button("English").click();
  EXPECT_EQ(page.lang(), "en");
  EXPECT_EQ(i18n::saved_language(), i18n::Language::En);
  EXPECT_EQ(page.title(), "Settings — Kestrova");
  EXPECT_EQ(page.widgets().front().text, "Connect to a model service");
  EXPECT_EQ(page.input("Model").value(), "gpt-y");
  // "hosted" still counts as in use although the form now says gpt-y: the stored profile is
  // compared with the settings, not the typing.
  EXPECT_EQ(page.select("Profile").shown(), (std::vector<std::string>{"hosted (in use)", "local"}));
  EXPECT_EQ(page.label("stored_key").text(), "Saved API key: ••••1a2b (leave the field empty to keep it)");
  EXPECT_EQ(page.label("language_note").text(),
            "The pages are shown in English. A language chosen here applies to every page at once, and at the next "
            "start.");
  expect_no_chinese(page);
  expect_hidden(page, kSecret);

  struct Step {
    const char* button;
    const char* name;  // typed into the name input first, unless null
    const char* status;
  };
  // The steps share one page and build on each other, so their order matters. "renamed" is refused
  // on saving, "local" clashes with the other profile, and "cloud" succeeds. "New profile" then
  // clears the selection, which is why the next rename and delete are refused. "third" fails for
  // its empty address and stays in the form for the lines after the loop.
  const Step steps[] = {
      {"Save profile", nullptr, "✅ Saved profile “hosted”"},
      {"Save profile", "renamed",
       "The name has changed: use “Rename” to rename the profile, or “New profile” to save "
       "it as a new one"},
      {"Rename", "local", "A profile named “local” already exists"},
      {"Rename", "cloud", "✅ Renamed to “cloud”"},
      {"Use this profile", nullptr,
       "✅ Using profile “cloud”: the Workbench and research runs connect to it from now on"},
      {"New profile", nullptr, "Fill in the name, Base URL, API key and model, then click “Save profile”"},
      {"Rename", nullptr, "First choose the profile to rename in the list"},
      {"Delete profile", nullptr, "First choose the profile to delete in the list"},
      {"Save profile", " ", "A profile needs a name"},
      {"Save profile", "third",
       "The Base URL must start with http:// or https:// followed by the service's address, "
       "for example https://api.example.com/v1"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.button);
    // A null name leaves the input as the step before left it.
    if (step.name) page.input("Profile name").type(step.name);
    page.button(step.button).click();
    EXPECT_EQ(page.label("profile_status").text(), step.status);
  }
  EXPECT_EQ(page.label("stored_key").text(), "No API key saved");
  // Completes the form left by the last step one input at a time: the address is now accepted, so
  // the price is what gets refused, and once it is emptied the save goes through.
  page.input("Base URL").type("http://127.0.0.1:1/v1");
  page.input("input_price").type("cheap");
  page.button("Save profile").click();
  EXPECT_EQ(page.label("profile_status").text(),
            "A price must be a number of at least 0 (per million tokens), not “cheap”");
  page.input("input_price").type("");
  page.button("Save profile").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ Created profile “third”");
  page.button("Delete profile").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ Deleted profile “third”");
  expect_no_chinese(page);
  EXPECT_TRUE(page.notices().empty());

  // Back in Chinese, every text reads as it always has.
  page.button("中文").click();
  EXPECT_EQ(page.lang(), "zh-CN");
  EXPECT_EQ(i18n::saved_language(), i18n::Language::Zh);
  EXPECT_EQ(page.title(), "设置 — Kestrova");
  const auto fresh = open();
  // The status labels are compared too, so the page built again may not carry over a message from
  // the English part.
  EXPECT_EQ(shown_texts(page), shown_texts(fresh));
}

// The navigation bar's switch on a first visit: the settings are offered
// under the English name, which is the one saved.
TEST_F(SettingsPageTest, TheFirstVisitsOfferIsNamedInTheLanguageChosen) {
  store_settings(model_.base_url(), kSecret, "test-model");
  auto page = open();
  EXPECT_EQ(page.input("配置名称").value(), "默认");
  // The offer has not been saved, so its name can still follow the language.
  page.choose_language("en");
  EXPECT_EQ(page.input("Profile name").value(), "Default");
  EXPECT_EQ(page.label("profile_status").text(),
            "No profile saved yet: below are the current settings; “Save profile” keeps them as “Default”");
  expect_no_chinese(page);
  page.button("Save profile").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ Created profile “Default”");
  // The name is stored as plain text in the language of the moment, and the key comes from the
  // settings, as in Chinese.
  EXPECT_EQ(stored(), (std::vector<model::Profile>{{"Default", model_.base_url(), kSecret, "test-model"}}));
}

// The page built again (in another language, or reloaded at its address)
// shows the profile that was chosen, with that profile's stored key: a test
// never sends another profile's key.
TEST_F(SettingsPageTest, ThePageBuiltAgainShowsTheChosenProfileWithItsOwnKey) {
  model_.list(200, list_of({"m"}));
  // The two profiles differ in key and address, and just the second leads to the fake service. A
  // request that arrives there with key 2222 shows that both values came from the chosen profile.
  model::save_profiles(
      {{{"一", "https://api.example.com/v1", "sk-first-1111", "m"}, {"二", model_.base_url(), "sk-second-2222", "m"}}});
  auto page = open();
  page.select("配置").choose("二");
  page.input("模型").type("edited");
  // The name is percent-encoded as UTF-8: 二 is E4 BA 8C.
  EXPECT_EQ(page.address(), "/settings?profile=%E4%BA%8C");
  page.choose_language("en");
  EXPECT_EQ(page.select("Profile").value(), "二");
  EXPECT_EQ(page.input("Profile name").value(), "二");
  // The switch keeps the unsaved edit. The reload further down shows the stored "m" instead,
  // because the address carries the profile's name and not the typing.
  EXPECT_EQ(page.input("Model").value(), "edited");
  EXPECT_EQ(page.label("stored_key").text(), "Saved API key: ••••2222 (leave the field empty to keep it)");
  page.button("Test connection").click();
  page.settle();
  EXPECT_EQ(model_.authorizations().back(), "Bearer sk-second-2222");

  auto reloaded = driver_.open("/settings?profile=%E4%BA%8C");
  EXPECT_EQ(reloaded.input("Profile name").value(), "二");
  EXPECT_EQ(reloaded.input("Model").value(), "m");
  page.button("New profile").click();
  // The address also records that a new profile is being written. Without that, the page built
  // again would have no sign to keep it from showing a stored profile.
  EXPECT_EQ(page.address(), "/settings?new=1");
  page.input("Profile name").type("三");
  page.choose_language("zh");
  EXPECT_EQ(page.select("配置").value(), std::nullopt);
  EXPECT_EQ(page.input("配置名称").value(), "三");
  // The new form has no key of its own and must not take one over from the profile shown before.
  EXPECT_EQ(page.label("stored_key").text(), "没有保存 API Key");
}

// The diagnostics read in English: what failed, what to check, and what the
// service said, as text.
TEST_F(SettingsPageTest, TestsInEnglishSayWhatFailedAndWhatToCheck) {
  struct Case {
    const char* what;
    int status;
    const char* body;
    bool wrong_port;
    const char* button;
    std::string lines;
  };
  // The first two cases also cover the number: "1 model" against "2 models".
  const Case cases[] = {
      {"a model list", 200, R"({"data": [{"id": "m"}]})", false, "Test connection",
       "✅ Connected: the service offers 1 model"},
      {"a model the list lacks", 200, R"({"data": [{"id": "a"}, {"id": "b"}]})", false, "Test connection",
       "✅ Connected: the service offers 2 models\nThe model “m” is not among the service's models: pick one from the "
       "list"},
      {"no model list", 404, "<html>Not Found</html>", false, "Test connection",
       "❌ The service answered 404: there is nothing at this address\nCheck the Base URL: it may lack its version path "
       "(such as /v1)"},
      {"key refused", 401, R"({"error": {"message": "Incorrect API key <b>sk-typed-4321</b>"}})", false,
       "Test connection",
       "❌ The service refused the API key (401)\nCheck the API key: that it is complete, belongs to this service and "
       "is still valid\nThe service says: Incorrect API key <b>***</b>"},
      {"nothing answers", 0, "", true, "Test connection",
       "❌ The connection was refused\nCheck the Base URL: no service answers at this address (check the host name, the "
       "port, and that the service is running)"},
      {"chat refused", 404, "{}", false, "Send a test message",
       "❌ The service answered 404: there is nothing at this address\nCheck the Base URL: it may lack its version path "
       "(such as /v1); check the model name as well"},
      {"chat answered", 200, R"({"choices": [{"message": {"content": "pong"}}]})", false, "Send a test message",
       "✅ Connected: the model “m” answered the test message"},
  };
  // One page serves all the cases, as the language was chosen on it. "New profile" clears the form
  // between them.
  auto page = open();
  page.choose_language("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model_.list(c.status, c.body);
    model_.reply(c.status, c.body);
    page.button("New profile").click();
    page.input("Base URL").type(c.wrong_port ? "http://127.0.0.1:1/v1" : model_.base_url());
    page.input("API Key").type("sk-typed-4321");
    page.input("Model").type("m");
    // Holding the answer keeps the first "Testing…" text on the page long enough to be checked. It
    // is released before settle(), which waits for the test to end.
    model_.hold();
    page.button(c.button).click();
    EXPECT_EQ(page.label("check_status").text(), "⏳ Testing… 0 s");
    model_.release();
    page.settle();
    EXPECT_EQ(page.label("check_status").text(), c.lines);
    // Runs in each end state, because the messages differ from case to case and each could have
    // kept a Chinese part.
    expect_no_chinese(page);
  }
}

}  // namespace
}  // namespace kestrova::desktop
