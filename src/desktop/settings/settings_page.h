// The connection page at "/settings": connection profiles (named sets of Base
// URL, API key and model, see model/profiles.h), a test of the
// connection that the form describes, and a model picker filled from the
// service's own list.
//
// A stored API key never reaches the page: the key input is always shown
// empty, and beside it the stored key appears hidden ("••••1a2b"). An empty
// key input means "the stored key" wherever the form is saved or tested; a
// typed key replaces it.
//
// The page speaks the interface language (i18n::language()): Chinese, as its
// texts are written here, by default; when its app speaks every language,
// a section of its own ("③ 界面语言") chooses the language as the
// navigation bar's switch does.
//
// Every handler works on the widgets of its own visit; the profiles file and
// the settings file are the only state that visits share.
#pragma once

#include <optional>
#include <string>

#include "desktop/shared/workbench_options.h"
#include "model/chat.h"
#include "ui/page.h"
#include "ui/waiting.h"

namespace kestrova::desktop {

// The widgets of one visit, and what the visit holds besides them.
struct SettingsPage {
  ui::Page& page;
  ui::Select& profile;          // "配置": the stored profiles, by name
  ui::TextInput& name;          // "配置名称"
  ui::TextInput& base_url;      // "Base URL"
  ui::TextInput& api_key;       // "API Key", a password input, empty when shown
  ui::Label& stored_key;        // the stored key, hidden
  ui::TextInput& model;         // "模型"
  ui::Select& model_list;       // the service's models, filled by "测试连接"
  ui::TextInput& input_price;   // price of a million tokens sent, optional
  ui::TextInput& output_price;  // price of a million tokens received, optional
  ui::Label& profile_status;    // outcome of the profile buttons
  ui::Button& check_list;       // "测试连接"
  ui::Button& check_chat;       // "发一条测试消息"
  ui::Label& check_status;      // outcome of a test, one line per finding
  // The stored key behind the form: the shown profile's, or that of the
  // current settings on a first visit; "" for a new profile. Never sent.
  std::string key;
  bool filling = false;  // the handlers are refilling the profile list
  ui::Wait check;        // the visit's pending test, if any
  // How long a test waits for the service (connecting, and every wait for data).
  double check_timeout = model::DEFAULT_CHAT_TIMEOUT;
};

// Builds the page of one visit. Shows the first stored profile; when none is
// stored, offers the current settings under the name "默认" ("Default" in
// English; saved only when the user saves them). The address names the form
// shown: "/settings?profile=<name>" opens that profile (the first when it is
// gone), "/settings?new=1" the empty form of a new one; the handlers keep it
// so as they show another, so that a reload, or the page built again in
// another language, shows the same profile with its own stored key.
void settings_page(ui::Page& page, const WorkbenchOptions& options = {});

// Another profile chosen: shows it in the form, forgetting what was typed,
// the model list and any test under way.
void show_chosen_profile(SettingsPage& s);
// "新建配置": an empty form for a new profile (no profile chosen).
void new_profile(SettingsPage& s);
// "保存配置": creates a profile from the form when none is chosen, or saves
// the form's Base URL, key, model and prices into the chosen one. A name changed in
// the form is refused there ("重命名" changes it). Refusals show their
// message and write nothing.
void save_profile(SettingsPage& s);
// "重命名": gives the chosen profile the name in the form.
void rename_chosen_profile(SettingsPage& s);
// "删除配置": removes the chosen profile and shows the first one left.
void delete_profile(SettingsPage& s);
// "使用此配置": saves the form as "保存配置" does, then writes the profile's
// three values to the settings file, which the Workbench page and every
// research run read.
void use_chosen_profile(SettingsPage& s);

// "测试连接": GET {base}/models with the form's values as waiting work; the
// result lines go to the check status, and on success the model list is
// filled with the service's models, the form's model chosen when listed.
void test_model_list(SettingsPage& s);
// "发一条测试消息": one short chat message to the form's model, for services
// that offer no model list.
void test_chat_message(SettingsPage& s);

// The stored key as the page shows it: "已保存的 API Key：••••1a2b…" or, when
// there is none, a note saying so.
std::string stored_key_text(const std::string& key);

}  // namespace kestrova::desktop
