// The connection page: its widgets and the profile buttons.
#include "desktop/settings/settings_page.h"

#include <algorithm>
#include <memory>

#include "common/json_write.h"
#include "common/text.h"
#include "i18n/catalogue.h"
#include "model/hidden_key.h"
#include "model/profiles.h"
#include "model/settings.h"
#include "ui/address.h"

namespace kestrova::desktop {

namespace {

constexpr std::string_view kProfileQuery = "profile";
constexpr std::string_view kNewQuery = "new";

// The pointer leads into `profiles`, so it is valid only while that object lives unchanged. Null
// means no profile has the name.
const model::Profile* find_profile(const model::Profiles& profiles, std::string_view name) {
  auto it = std::find_if(profiles.items.begin(), profiles.items.end(),
                         [&](const model::Profile& p) { return p.name == name; });
  return it == profiles.items.end() ? nullptr : &*it;
}

// The profiles by name; the one whose values the settings file holds is marked.
ui::Options profile_options(const model::Profiles& profiles) {
  const json::Object settings = model::load_settings();
  const std::string in_use_text = i18n::tr("{0}（正在使用）");
  ui::Options out;
  for (const model::Profile& p : profiles.items) {
    // The mark depends on the three connection values, not on the name or the prices. Two profiles
    // with equal values are both marked, and one edited without being put to use loses its mark.
    const bool in_use = model::setting_text(settings, "base_url") == p.base_url &&
                        model::setting_text(settings, "api_key") == p.api_key &&
                        model::setting_text(settings, "model") == p.model;
    // Only the label carries the mark; the option's value stays the plain name, which the handlers
    // use to find the profile.
    out.emplace_back(p.name, in_use ? i18n::fill(in_use_text, {p.name}) : p.name);
  }
  return out;
}

// Refills the profile list from the file and chooses `name` (none when
// nullopt), without showing another profile.
void refill_list(SettingsPage& s, const model::Profiles& profiles, const std::optional<std::string>& name) {
  // While this is set, show_chosen_profile returns at once, so a change made here is not taken for
  // the user's choice and does not overwrite the form. It is reset on an exception too, or the
  // list would stop responding.
  s.filling = true;
  try {
    s.profile.set_options(profile_options(profiles));
    s.profile.set_value(name);
  } catch (...) {
    s.filling = false;
    throw;
  }
  s.filling = false;
}

// A result belongs to the values that were tested, so it goes when the form shows something else.
// The buttons are made idle here instead of relying on the callbacks of the cancelled test.
void forget_test(SettingsPage& s) {
  s.check.cancel();
  s.check_list.set_busy(false);
  s.check_chat.set_busy(false);
  s.check_status.set_text("");
  s.model_list.set_options({});
}

// Shows `p` in the form (an empty form when null); the key input is emptied.
void fill_form(SettingsPage& s, const model::Profile* p) {
  s.name.set_value(p ? p->name : "");
  s.base_url.set_value(p ? p->base_url : "");
  s.api_key.set_value("");
  s.model.set_value(p ? p->model : "");
  // The test is for presence, not for the amount: a stored price of 0 is shown, and only a missing
  // price leaves the input blank.
  s.input_price.set_value(p && p->input_price ? json::real_text(*p->input_price) : "");
  s.output_price.set_value(p && p->output_price ? json::real_text(*p->output_price) : "");
  // The key is kept here because its input was just emptied. Saving a new profile and testing fall
  // back on it, so it has to change together with the form.
  s.key = p ? p->api_key : "";
  s.stored_key.set_text(stored_key_text(s.key));
  forget_test(s);
}

// The address names what the form shows (a profile, or a new one), so that
// the page built again for it (a reload, another language) shows the same
// profile with its stored key.
void show_address(SettingsPage& s, const std::optional<std::string>& profile, bool new_one) {
  // A given profile takes precedence over new_one.
  if (profile) {
    s.page.set_address(ui::with_query("/settings", {{std::string(kProfileQuery), *profile}}));
  } else {
    s.page.set_address(new_one ? "/settings?" + std::string(kNewQuery) + "=1" : "/settings");
  }
}

// Shows the profile `name`, or the first one when nullopt or gone; with no
// profile stored, the first-visit offer.
void show(SettingsPage& s, std::optional<std::string> name) {
  // Read from the file each time, so changes made by another visit appear. `shown` points into
  // this object, which therefore has to last until the form is filled.
  const model::Profiles profiles = model::load_profiles();
  const model::Profile* shown = name ? find_profile(profiles, *name) : nullptr;
  if (!shown && !profiles.items.empty()) shown = &profiles.items.front();
  refill_list(s, profiles, shown ? std::optional(shown->name) : std::nullopt);
  // The address gets the profile really shown: when the one asked for is gone, the first one's
  // name replaces it.
  show_address(s, shown ? std::optional(shown->name) : std::nullopt, false);
  if (shown) {
    fill_form(s, shown);
    return;
  }
  const std::optional<model::Profile> offer = model::first_visit_offer();
  // No profile is chosen in this state, so saving creates one. An offered key goes into s.key, and
  // leaving the key input empty still stores it.
  fill_form(s, offer ? &*offer : nullptr);
  // This replaces the profile status, so callers with a message of their own set it after show
  // returns.
  s.profile_status.set_text(
      offer ? i18n::fill(i18n::tr("还没有保存的配置：下面是当前设置，点“保存配置”即存为“{0}”"), {offer->name}) : "");
}

// Saves the form (see save_profile) and returns the name of the profile it
// went into. Throws model::ProfileError for a refusal.
std::string save_form(SettingsPage& s) {
  const std::optional<std::string>& chosen = s.profile.value();
  std::string name = text::trim(s.name.value());
  // Both prices are parsed before either branch writes, so a price that throws leaves the profiles
  // file as it was.
  const std::optional<double> input_price = model::parse_price(s.input_price.value());
  const std::optional<double> output_price = model::parse_price(s.output_price.value());
  if (!chosen) {
    // A new profile has no stored key to fall back on, so the choice between the typed key and
    // s.key is made here. edit_profile below gets the input as it is, even when empty.
    const std::string typed = text::trim(s.api_key.value());
    model::create_profile(
        {name, s.base_url.value(), typed.empty() ? s.key : typed, s.model.value(), input_price, output_price});
    return name;
  }
  // Stops a changed name from being dropped silently, since edit_profile is given only the old
  // one.
  if (name != *chosen) throw model::ProfileError(i18n::tr("名称有改动：改名请点“重命名”，另存为新配置请点“新建配置”"));
  model::edit_profile(*chosen, {s.base_url.value(), s.api_key.value(), s.model.value(), input_price, output_price});
  return *chosen;
}

// "③ 界面语言": the language of every page, as the navigation bar's switch
// chooses it, one button for each language in its own name.
void language_section(ui::Page& page) {
  page.heading(i18n::tr("③ 界面语言"), 2, "text-lg font-semibold mt-4");
  page.label(i18n::fill(i18n::tr("现在显示的是{0}。选择后，所有页面随即换用这种语言，下次启动时也是。"),
                        {i18n::own_name(i18n::language())}),
             "text-sm")
      .named("language_note");
  // The language is captured by value, as each button needs its own.
  for (const i18n::Language language : i18n::kLanguages)
    page.button(std::string(i18n::own_name(language)), [&page, language] { page.choose_language(language); })
        .named("language_" + std::string(i18n::code(language)));
}

}  // namespace

// Takes the full key but puts only its hidden form into the text, so the result can go to the
// page.
std::string stored_key_text(const std::string& key) {
  if (key.empty()) return i18n::tr("没有保存 API Key");
  return i18n::fill(i18n::tr("已保存的 API Key：{0}（输入框留空则保留它）"), {model::hidden_key(key)});
}

// The order matters: widgets first, then the shared state that refers to them, then the form's
// first content, and the handlers last, so that the first filling sets none of them off.
void settings_page(ui::Page& page, const WorkbenchOptions& options) {
  page.set_title(i18n::tr("设置 — Kestrova"));
  page.heading(i18n::tr("连接模型服务"), 1, "text-2xl font-bold");
  page.label(i18n::tr("Base URL 填服务的地址，到版本路径为止（通常以 /v1 结尾）。"
                      "“使用此配置”把它写入设置，工作台和每次研究运行随即使用它。"),
             "text-sm");
  page.heading(i18n::tr("① 配置"), 2, "text-lg font-semibold mt-4");
  auto& profile = page.select(i18n::tr("配置"), {}, std::nullopt, "w-96").named("profile");
  auto& name = page.input(i18n::tr("配置名称"), "", "w-96").named("name");
  auto& base_url = page.input(i18n::tr("Base URL"), "", "w-96").named("base_url");
  auto& api_key = page.password(i18n::tr("API Key"), "", "w-96").named("api_key");
  auto& stored_key = page.label("", "text-sm").named("stored_key");
  auto& model = page.input(i18n::tr("模型"), "", "w-64").named("model");
  auto& model_list = page.select(i18n::tr("从服务的模型列表中选择"), {}, std::nullopt, "w-64").named("model_list");
  auto& input_price = page.input(i18n::tr("输入价格（每百万 token，可留空）"), "", "w-64").named("input_price");
  auto& output_price = page.input(i18n::tr("输出价格（每百万 token，可留空）"), "", "w-64").named("output_price");
  auto& profile_status = page.status().named("profile_status");
  auto& new_button = page.button(i18n::tr("新建配置"));
  auto& save_button = page.button(i18n::tr("保存配置"));
  auto& rename_button = page.button(i18n::tr("重命名"));
  auto& delete_button = page.button(i18n::tr("删除配置"));
  auto& use_button = page.button(i18n::tr("使用此配置"));
  page.heading(i18n::tr("② 测试连接"), 2, "text-lg font-semibold mt-4");
  auto& check_status = page.status().named("check_status");
  auto& check_list = page.button(i18n::tr("测试连接"));
  auto& check_chat = page.button(i18n::tr("发一条测试消息"));
  if (page.speaks_languages()) language_section(page);

  // Each handler holds a share of this state, which keeps it alive after the function returns. The
  // values follow the field order of SettingsPage; many are references of the same type, so
  // swapping two would compile and mix up the inputs. The two empty braces are the key and the
  // pending test.
  auto s = std::make_shared<SettingsPage>(SettingsPage{page,
                                                       profile,
                                                       name,
                                                       base_url,
                                                       api_key,
                                                       stored_key,
                                                       model,
                                                       model_list,
                                                       input_price,
                                                       output_price,
                                                       profile_status,
                                                       check_list,
                                                       check_chat,
                                                       check_status,
                                                       {},
                                                       false,
                                                       {},
                                                       options.connection_check_timeout});
  // A request for a new profile wins over a profile name in the same address.
  if (page.query(kNewQuery) == "1") {
    new_profile(*s);
  } else {
    const std::string chosen = page.query(kProfileQuery);
    show(*s, chosen.empty() ? std::nullopt : std::optional(chosen));
  }
  profile.on_change([s] { show_chosen_profile(*s); });
  model_list.on_change([s] {
    // The list has no value when nothing is chosen in it; the typed model is then left alone.
    if (s->model_list.value()) s->model.set_value(*s->model_list.value());
  });
  new_button.on_click([s] { new_profile(*s); });
  save_button.on_click([s] { save_profile(*s); });
  rename_button.on_click([s] { rename_chosen_profile(*s); });
  delete_button.on_click([s] { delete_profile(*s); });
  use_button.on_click([s] { use_chosen_profile(*s); });
  check_list.on_click([s] { test_model_list(*s); });
  check_chat.on_click([s] { test_chat_message(*s); });
  // Submitting the name renames while the other inputs save, because saving refuses a changed name
  // on a chosen profile.
  name.submits(rename_button);
  for (ui::TextInput* input : {&base_url, &api_key, &model, &input_price, &output_price}) input->submits(save_button);
}

void show_chosen_profile(SettingsPage& s) {
  if (s.filling) return;
  s.profile_status.set_text("");
  if (s.profile.value()) {
    show(s, s.profile.value());
  } else {
    // With nothing chosen the form is that of a new profile, and the next save creates one.
    show_address(s, std::nullopt, true);
    fill_form(s, nullptr);
  }
}

void new_profile(SettingsPage& s) {
  // Choosing nothing in the list is what makes the next save_profile create instead of edit.
  refill_list(s, model::load_profiles(), std::nullopt);
  show_address(s, std::nullopt, true);
  fill_form(s, nullptr);
  s.profile_status.set_text(i18n::tr("填写名称、Base URL、API Key 和模型，然后点“保存配置”"));
}

void save_profile(SettingsPage& s) {
  try {
    // Read before show, which chooses the saved profile and would make each save look like an
    // edit.
    const bool created = !s.profile.value();
    const std::string name = save_form(s);
    // Shows the stored values again, which empties the key input and updates the hidden key beside
    // it. A refusal skips this, so what was typed stays for correction.
    show(s, name);
    s.profile_status.set_text(
        i18n::fill(created ? i18n::tr("✅ 已新建配置“{0}”") : i18n::tr("✅ 已保存配置“{0}”"), {name}));
  } catch (const model::ProfileError& e) {
    s.profile_status.set_text(e.what());
  }
}

void rename_chosen_profile(SettingsPage& s) {
  // A copy, since refilling the list below changes its value.
  const std::optional<std::string> chosen = s.profile.value();
  if (!chosen) {
    s.profile_status.set_text(i18n::tr("请先在列表中选择要改名的配置"));
    return;
  }
  try {
    const std::string name = text::trim(s.name.value());
    model::rename_profile(*chosen, name);
    // What was typed into the other inputs stays for a later save.
    refill_list(s, model::load_profiles(), name);
    show_address(s, name, false);
    // Puts the trimmed name in the input. fill_form is not used here, as it would discard the
    // other inputs and any running test.
    s.name.set_value(name);
    s.profile_status.set_text(i18n::fill(i18n::tr("✅ 已改名为“{0}”"), {name}));
  } catch (const model::ProfileError& e) {
    s.profile_status.set_text(e.what());
  }
}

void delete_profile(SettingsPage& s) {
  const std::optional<std::string> chosen = s.profile.value();
  if (!chosen) {
    s.profile_status.set_text(i18n::tr("请先在列表中选择要删除的配置"));
    return;
  }
  try {
    model::remove_profile(*chosen);
    // Without a name, show takes the first remaining profile, or the first-visit state when none
    // is left.
    show(s, std::nullopt);
    s.profile_status.set_text(i18n::fill(i18n::tr("✅ 已删除配置“{0}”"), {*chosen}));
  } catch (const model::ProfileError& e) {
    s.profile_status.set_text(e.what());
  }
}

void use_chosen_profile(SettingsPage& s) {
  try {
    // Saving comes first, so the settings receive what the form says and not an older stored
    // version. If use_profile then throws, the saved profile stays saved.
    const std::string name = save_form(s);
    model::use_profile(name);
    // Has to follow use_profile: the list compares each profile with the settings file, and only
    // then marks this one as in use.
    show(s, name);
    s.profile_status.set_text(i18n::fill(i18n::tr("✅ 正在使用配置“{0}”：工作台和研究运行从现在起连接它"), {name}));
  } catch (const model::ProfileError& e) {
    s.profile_status.set_text(e.what());
  }
}

}  // namespace kestrova::desktop
