/*
 * Exercises the settings page from typed input to the files on disk, using a temporary home and a
 * local fake model service. Three kinds of state are kept apart: the form, the saved profiles and
 * the settings the workbench connects with. Saving writes the form to a profile, using a profile
 * writes it to the settings too, and a connection test sends the form without storing it. Tests
 * write their starting files before open(), and call settle() after starting a connection test so
 * that its result has arrived before they read it.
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
#include "model/profiles.h"
#include "model/settings.h"
#include "support/fake_model.h"
#include "support/temp_home.h"
#include "ui/testing.h"

namespace kestrova::desktop {
namespace {

using ui::Widget;
using ui::testing::Visit;

// A distinctive value makes any appearance on the page easy to find. Its last four characters are
// the part the page may show behind dots.
constexpr const char* kSecret = "sk-SECRET-never-shown-1a2b";

class SettingsPageTest : public ::testing::Test {
 protected:
  // register_workbench needs a finished app_, which holds because app_ is declared before driver_
  // and members are built in declaration order.
  SettingsPageTest() : driver_(register_workbench(app_, WorkbenchOptions{.connection_check_timeout = 5})) {}

  Visit open() { return driver_.open("/settings"); }

  // Writes the settings in use directly, leaving the profiles file alone, to set up the state
  // before a visit.
  static void store_settings(const std::string& base_url, const std::string& key, const std::string& model) {
    model::save_settings(json::Object{{"base_url", base_url}, {"api_key", key}, {"model", model}});
  }

  // Loads the profiles anew on each call, so expectations compare what was saved and not what the
  // page still holds.
  std::vector<model::Profile> stored() { return model::load_profiles().items; }
  static std::string setting(const char* key) { return model::setting_text(model::load_settings(), key); }

  // Types into the four connection inputs but leaves the two prices as they are. Nothing is saved
  // until a button is clicked or Enter is pressed.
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
      // The line breaks between the parts keep the end of one and the start of the next from
      // forming a false match.
      std::string shown = w.text + "\n" + w.value + "\n" + w.selected.value_or("");
      for (const auto& [value, text] : w.options) shown += "\n" + value + "\n" + text;
      EXPECT_EQ(shown.find(secret), std::string::npos) << w.id << ": " << shown;
    }
    for (const std::string& notice : page.notices()) EXPECT_EQ(notice.find(secret), std::string::npos) << notice;
  }

  // Builds the body of a model list reply in the order given. Ids are inserted without escaping,
  // so they must not contain quotes or backslashes. For example, {"a", "b"} gives a data array of
  // two objects with those ids.
  std::string list_of(std::initializer_list<const char*> ids) {
    std::string data;
    for (const char* id : ids)
      data += std::string(data.empty() ? "" : ", ") + R"({"id": ")" + id + R"(", "object": "model"})";
    return R"({"object": "list", "data": [)" + data + "]}";
  }

  // Destruction runs in reverse order, so the temporary home outlasts the model service, the app
  // and the driver.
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
  // Enter in a connection input acts as the save button, while Enter in the name input acts as the
  // rename button. Later tests rely on this when they call press_enter.
  for (const char* input : {"Base URL", "API Key", "模型"})
    EXPECT_EQ(page.input(input).state().submits, page.button("保存配置").state().id) << input;
  EXPECT_EQ(page.input("配置名称").state().submits, page.button("重命名").state().id);
}

TEST_F(SettingsPageTest, FirstVisitOffersTheCurrentSettingsAsDefaultWithoutWritingThem) {
  store_settings(model_.base_url(), kSecret, "test-model");
  auto page = open();
  // The offer lives in the form alone: the list of profiles is empty until it is saved.
  EXPECT_TRUE(page.select("配置").options().empty());
  EXPECT_EQ(page.input("配置名称").value(), "默认");
  EXPECT_EQ(page.input("Base URL").value(), model_.base_url());
  EXPECT_EQ(page.input("API Key").value(), "");
  EXPECT_EQ(page.input("模型").value(), "test-model");
  EXPECT_EQ(page.label("stored_key").text(), "已保存的 API Key：••••1a2b（输入框留空则保留它）");
  EXPECT_EQ(page.label("profile_status").text(), "还没有保存的配置：下面是当前设置，点“保存配置”即存为“默认”");
  expect_hidden(page, kSecret);
  // Opening the page must not create the file. It first appears with the save below.
  EXPECT_FALSE(std::filesystem::exists(model::profiles_path()));

  page.button("保存配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已新建配置“默认”");
  // The key input was empty at the save, so the key in the new profile was taken over from the
  // current settings.
  EXPECT_EQ(stored(), (std::vector<model::Profile>{{"默认", model_.base_url(), kSecret, "test-model"}}));
  // The offer matches the settings, so it is the profile in use.
  EXPECT_EQ(page.select("配置").options(), (ui::Options{{"默认", "默认（正在使用）"}}));
  EXPECT_EQ(page.select("配置").value(), "默认");
  struct stat st {};
  ASSERT_EQ(::stat(model::profiles_path().c_str(), &st), 0);
  // The mask keeps the permission bits. 0600 lets only the owner read and write, which matters
  // because the file holds API keys.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  expect_hidden(page, kSecret);
}

// Prices per million tokens, for the cost of a project's model calls.
TEST_F(SettingsPageTest, PricesAreSavedWithTheProfileAndShownAgain) {
  auto page = open();
  page.button("新建配置").click();
  fill(page, "付费", "https://api.example.com/v1", "", "gpt-x");
  page.input("input_price").type("0.15");
  // One bad price must stop the whole save, including the valid 0.15 next to it.
  page.input("output_price").type("abc");
  page.button("保存配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "价格须是不小于 0 的数字（每百万 token），而不是“abc”");
  EXPECT_TRUE(stored().empty());

  // Surrounding blanks are accepted, and Enter in a price input saves just as the button does. The
  // 0.15 typed earlier is still in the form after the refusal.
  page.input("output_price").type(" 0.6 ");
  page.press_enter("output_price");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].input_price, 0.15);
  EXPECT_EQ(stored()[0].output_price, 0.6);

  // A new visit must fill the inputs from the stored numbers, in the short form they were typed
  // in.
  page = open();
  EXPECT_EQ(page.input("input_price").value(), "0.15");
  EXPECT_EQ(page.input("output_price").value(), "0.6");
  page.input("input_price").type("");
  page.button("保存配置").click();
  EXPECT_EQ(stored()[0].input_price, std::nullopt) << "an emptied price is unset";
  EXPECT_EQ(stored()[0].output_price, 0.6);
}

TEST_F(SettingsPageTest, ProfilesAreCreatedRenamedEditedAndDeleted) {
  auto page = open();
  page.button("新建配置").click();
  // The blanks around the name are dropped, as the message and the list below show.
  fill(page, " 本地 ", "http://127.0.0.1:1/v1", "", "llama");
  page.button("保存配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已新建配置“本地”");
  // Starting a new profile clears the choice, the name and the stored key, so the next save adds a
  // profile instead of overwriting the first one.
  page.button("新建配置").click();
  EXPECT_EQ(page.select("配置").value(), std::nullopt);
  EXPECT_EQ(page.input("配置名称").value(), "");
  EXPECT_EQ(page.label("stored_key").text(), "没有保存 API Key");
  fill(page, "托管", "https://api.example.com/v1", "sk-hosted-9876", "gpt-x");
  page.button("保存配置").click();
  EXPECT_EQ(page.select("配置").shown(), (std::vector<std::string>{"本地", "托管"}));
  EXPECT_EQ(page.select("配置").value(), "托管");
  // The key input is emptied after a save, and the label with the last four characters is the only
  // trace of the key on the page.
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
  page.press_enter("配置名称");
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已改名为“本地服务”");
  EXPECT_EQ(page.select("配置").options(), (ui::Options{{"本地服务", "本地服务"}, {"托管", "托管"}}));
  EXPECT_EQ(page.input("模型").value(), "qwen");
  // The name in the form equals the renamed profile's, so this save is not refused as a change of
  // name. It is also what first stores "qwen".
  page.press_enter("模型");
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已保存配置“本地服务”");
  EXPECT_EQ(stored()[0], (model::Profile{"本地服务", "http://127.0.0.1:1/v1", "", "qwen"}));

  page.button("删除配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已删除配置“本地服务”");
  // Once the chosen profile is deleted, a remaining one is chosen and loaded into the form.
  EXPECT_EQ(page.select("配置").value(), "托管");
  EXPECT_EQ(page.input("Base URL").value(), "https://api.example.com/v1");
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_TRUE(page.notices().empty());
}

TEST_F(SettingsPageTest, RefusalsShowTheirMessageAndWriteNothing) {
  model::save_profiles(
      {{{"托管", "https://api.example.com/v1", "sk-1", "m"}, {"本地", "http://127.0.0.1:1/v1", "", "l"}}});
  // Each refusal is compared with this complete text, so even a rewrite with other formatting
  // would be noticed.
  const std::string before = testing::read_text(model::profiles_path());
  struct Case {
    const char* what;
    const char* choose;  // a profile to choose first, or nullptr for a new one
    const char* name;
    const char* base_url;
    const char* button;
    const char* message;
  };
  // The two stored names serve as the names already in use. Saving a chosen profile under another
  // name is refused and points to the rename and new buttons, so a save neither renames nor copies
  // a profile unasked.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts with a new visit, so typing and messages from the case before cannot leak
    // in.
    auto page = open();
    if (c.choose) {
      page.select("配置").choose(c.choose);
    } else {
      page.button("新建配置").click();
    }
    page.input("配置名称").type(c.name);
    page.input("Base URL").type(c.base_url);
    page.button(c.button).click();
    EXPECT_EQ(page.label("profile_status").text(), c.message);
    EXPECT_EQ(testing::read_text(model::profiles_path()), before);
    // No settings were stored at the start, so a refused "use" must not create that file either.
    EXPECT_FALSE(std::filesystem::exists(model::settings_path()));
    EXPECT_TRUE(page.notices().empty());
  }
}

TEST_F(SettingsPageTest, StoredKeyNeverReachesThePageAndAnEmptyKeyInputKeepsIt) {
  // The list contains the profile's model, so the connection test below can succeed.
  model_.list(200, list_of({"test-model"}));
  model::save_profiles({{{"一", model_.base_url(), kSecret, "test-model"}}});
  auto page = open();
  expect_hidden(page, kSecret);
  EXPECT_EQ(page.label("stored_key").text(), "已保存的 API Key：••••1a2b（输入框留空则保留它）");

  // A test with the key input empty sends the stored key.
  page.button("测试连接").click();
  page.settle();
  // The service receives the full key although the page was never given it: the empty input stands
  // for the stored key.
  EXPECT_EQ(model_.authorizations().back(), std::string("Bearer ") + kSecret);
  expect_hidden(page, kSecret);

  // Another field is changed while the key input stays empty. The save must store the new model
  // without wiping the key, and using the profile must copy that key to the settings.
  page.input("模型").type("other");
  page.button("保存配置").click();
  EXPECT_EQ(stored()[0].api_key, kSecret);
  page.button("使用此配置").click();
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
  // The search leaves out the last four characters, which the label does show, so a leak of just
  // the front part would fail too.
  expect_hidden(page, "sk-new-key");
}

TEST_F(SettingsPageTest, UsingAProfileSavesTheFormAndPointsTheWorkbenchAtIt) {
  model::save_profiles({{{"托管", "https://api.example.com/v1", "sk-hosted", "gpt-x"},
                         {"本地", "http://127.0.0.1:1/v1", "sk-local", "llama"}}});
  // These values equal those of the first profile, which is why that one starts out marked as in
  // use.
  store_settings("https://api.example.com/v1", "sk-hosted", "gpt-x");
  auto page = open();
  EXPECT_EQ(page.select("配置").shown(), (std::vector<std::string>{"托管（正在使用）", "本地"}));
  page.select("配置").choose("本地");
  // The edit is not saved separately. Using the profile must write it to both the profile and the
  // settings, which the checks on "qwen" below confirm.
  page.input("模型").type("qwen");
  page.button("使用此配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 正在使用配置“本地”：工作台和研究运行从现在起连接它");
  EXPECT_EQ(page.select("配置").shown(), (std::vector<std::string>{"托管", "本地（正在使用）"}));
  // The exact text fixes the order of the keys, the indentation of two spaces and the absence of a
  // final line break.
  EXPECT_EQ(testing::read_text(model::settings_path()),
            "{\n  \"base_url\": \"http://127.0.0.1:1/v1\",\n  \"api_key\": \"sk-local\",\n  \"model\": \"qwen\"\n}");
  EXPECT_EQ(stored()[1].model, "qwen");
  // A workbench visit opened after the switch must start with the new address and model.
  auto workbench = driver_.open("/");
  EXPECT_EQ(workbench.input("Base URL").value(), "http://127.0.0.1:1/v1");
  EXPECT_EQ(workbench.input("模型").value(), "qwen");
}

TEST_F(SettingsPageTest, DamagedProfilesFileIsKeptAsABackupOnTheFirstSave) {
  // The array is never closed, so this does not parse. The page then behaves as if there were no
  // profiles and offers the default.
  testing::write_text(model::profiles_path(), "{\"profiles\": [");
  auto page = open();
  EXPECT_TRUE(page.select("配置").options().empty());
  EXPECT_EQ(page.input("配置名称").value(), "默认");
  // Looking at the page must leave the damaged text where it is. Only the save replaces the file,
  // and the old content then sits beside it under the added ".bak".
  EXPECT_EQ(testing::read_text(model::profiles_path()), "{\"profiles\": [");
  page.button("保存配置").click();
  EXPECT_EQ(page.label("profile_status").text(), "✅ 已新建配置“默认”");
  EXPECT_EQ(testing::read_text(model::profiles_path().string() + ".bak"), "{\"profiles\": [");
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(SettingsPageTest, ModelListTestFillsThePickerAndAPickFillsTheModel) {
  // The ids are out of order on purpose, as the picker has to show them sorted.
  model_.list(200, list_of({"zeta", "test-model", "alpha"}));
  model::save_profiles({{{"一", model_.base_url(), "sk-1", "test-model"}}});
  auto page = open();
  // The reply has to be held back before the click. Otherwise it could arrive first, and the
  // waiting text and busy buttons would be gone before they are checked.
  model_.hold();
  page.button("测试连接").click();
  EXPECT_EQ(page.label("check_status").text(), "⏳ 正在测试… 0 s");
  EXPECT_TRUE(page.button("测试连接").busy());
  EXPECT_TRUE(page.button("发一条测试消息").busy());
  page.button("测试连接").click();  // busy: starts nothing
  model_.release();
  page.settle();
  // Two clicks but one request at the service: the second had no effect while the first was
  // pending.
  EXPECT_EQ(model_.model_lists(), 1u);
  EXPECT_FALSE(page.button("测试连接").busy());
  EXPECT_FALSE(page.button("发一条测试消息").busy());
  EXPECT_EQ(page.label("check_status").text(), "✅ 连接成功，服务提供 3 个模型");
  EXPECT_EQ(page.select("model_list").shown(), (std::vector<std::string>{"alpha", "test-model", "zeta"}));
  // The picker starts on the form's model because the service lists it. Picking another changes
  // only the form, so it still has to be saved.
  EXPECT_EQ(page.select("model_list").value(), "test-model");
  page.select("model_list").choose("zeta");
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
    bool wrong_port;
    const char* button;
    std::string lines;
  };
  // The second body repeats the key typed into the form and contains markup. The expected lines
  // show the key replaced by "***" and the tags kept as plain text.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both kinds of request get the same answer, so a case can click either button without further
    // preparation.
    model_.list(c.status, c.body);
    model_.reply(c.status, c.body);
    auto page = open();
    page.button("新建配置").click();
    // With the wrong port the request never reaches the fake service, so that case's status and
    // body play no part.
    page.input("Base URL").type(c.wrong_port ? "http://127.0.0.1:1/v1" : model_.base_url());
    page.input("API Key").type("sk-typed-4321");
    page.input("模型").type("m");
    page.button(c.button).click();
    page.settle();
    EXPECT_EQ(page.label("check_status").text(), c.lines);
    // A failed test must neither offer models nor leave the buttons busy.
    EXPECT_TRUE(page.select("model_list").options().empty());
    EXPECT_FALSE(page.button("测试连接").busy());
  }
}

TEST_F(SettingsPageTest, TestMessageReachesTheFormsModelWhenTheServiceListsNone) {
  model_.answer(R"("pong")");
  auto page = open();
  page.button("新建配置").click();
  // The blank at the end must be dropped, or the request would not go to a valid address.
  page.input("Base URL").type(model_.base_url() + " ");
  page.input("API Key").type("sk-chat");
  page.input("模型").type("local-model");
  page.button("发一条测试消息").click();
  page.settle();
  EXPECT_EQ(page.label("check_status").text(), "✅ 连接成功，模型“local-model”回答了测试消息");
  // One request is enough: the test message goes straight to the model named in the form, without
  // a choice from a list.
  ASSERT_EQ(model_.bodies().size(), 1u);
  EXPECT_EQ(json::parse(model_.bodies()[0]).as_object().find("model")->as_string(), "local-model");
  EXPECT_EQ(model_.authorizations().back(), "Bearer sk-chat");
  EXPECT_FALSE(std::filesystem::exists(model::profiles_path()));  // a test writes nothing
}

TEST_F(SettingsPageTest, ChoosingAnotherProfileDropsAPendingTest) {
  model_.list(200, list_of({"m"}));
  model::save_profiles({{{"一", model_.base_url(), "sk-1", "m"}, {"二", model_.base_url(), "sk-2", "m"}}});
  auto page = open();
  // Holding the reply keeps the test pending while the other profile is chosen.
  model_.hold();
  page.button("测试连接").click();
  page.select("配置").choose("二");
  // The buttons are free at once, before the service has answered.
  EXPECT_FALSE(page.button("测试连接").busy());
  EXPECT_EQ(page.label("check_status").text(), "");
  model_.release();
  // The late reply must not bring anything to the page. Were it still applied, "m" would appear in
  // the picker and the status would report success for a profile no longer shown.
  ASSERT_FALSE(page.poll());
  EXPECT_EQ(page.label("check_status").text(), "");
  EXPECT_TRUE(page.select("model_list").options().empty());
}

}  // namespace
}  // namespace kestrova::desktop
