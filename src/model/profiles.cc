/*
 * Keeps named model connections in profiles.json beside the settings file, and copies one of them
 * into the settings when it is put to use. Each change loads the whole list, checks the input,
 * alters the list in memory and writes the whole list back, so a refused change throws
 * ProfileError with the file's list as it was. Which profile is in use is not stored: it is found
 * by comparing the settings' connection with the profiles' values.
 */
#include "model/profiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <system_error>

#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "common/number_text.h"
#include "common/text.h"
#include "i18n/catalogue.h"
#include "model/http_exchange.h"
#include "model/settings.h"
#include "platform/env.h"

namespace kestrova::model {

namespace fs = std::filesystem;

namespace {

// The order matters: _profiles_of reads these into values[0] to values[3] and passes them on in
// that order as the first four members of Profile.
constexpr const char* kFields[] = {"name", "base_url", "api_key", "model"};
constexpr std::string_view kInputPrice = "input_price_per_million";
constexpr std::string_view kOutputPrice = "output_price_per_million";

// Whether something exists at path (a dangling link included, so that a
// damaged file is never written over); absence includes a path component
// that is not a directory. Any other failure of the check is thrown.
bool _exists(const fs::path& path) {
  std::error_code ec;
  const bool present = platform::env().exists(path, false, ec);
  if (ec) throw fs::filesystem_error("cannot check for the profiles file", path, ec);
  return present;
}

// The profiles of a parsed document, or nullopt when it is not a profiles
// document.
std::optional<std::vector<Profile>> _profiles_of(const json::Value& doc) {
  const json::Value* list = doc.is_object() ? doc.as_object().find("profiles") : nullptr;
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<Profile> profiles;
  std::set<std::string> names;
  for (const json::Value& entry : list->as_array()) {
    // One bad entry rejects the whole document instead of being passed over: a list loaded without
    // it would lose that entry for good at the next save.
    if (!entry.is_object()) return std::nullopt;
    std::string values[4];
    for (int i = 0; i < 4; ++i) {
      const json::Value* v = entry.as_object().find(kFields[i]);
      if (!v || !v->is_string()) return std::nullopt;
      values[i] = v->as_string();
    }
    // Names are the key by which _find looks profiles up, so with a duplicate the second profile
    // could never be reached.
    if (values[0].empty() || !names.insert(values[0]).second) return std::nullopt;
    // A price that is missing, not a number or negative counts as not given and does not make the
    // document damaged; the next save then leaves it out.
    const auto price = [&](std::string_view key) -> std::optional<double> {
      const json::Value* v = entry.as_object().find(key);
      if (!v || !v->is_number() || !std::isfinite(v->as_real()) || v->as_real() < 0) return std::nullopt;
      return v->as_real();
    };
    profiles.push_back({std::move(values[0]), std::move(values[1]), std::move(values[2]), std::move(values[3]),
                        price(kInputPrice), price(kOutputPrice)});
  }
  return profiles;
}

std::vector<Profile>::iterator _find(std::vector<Profile>& profiles, std::string_view name) {
  return std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.name == name; });
}

// Never returns end(), so callers may dereference or erase the result unchecked. It points into
// the caller's vector and holds only until that vector grows or shrinks.
std::vector<Profile>::iterator _existing(std::vector<Profile>& profiles, std::string_view name) {
  auto it = _find(profiles, name);
  if (it == profiles.end()) throw ProfileError(i18n::fill(i18n::tr("没有名为“{0}”的配置"), {name}));
  return it;
}

std::string _checked_name(std::string_view name) {
  std::string trimmed = text::trim(name);
  if (trimmed.empty()) throw ProfileError(i18n::tr("配置名称不能为空"));
  return trimmed;
}

void _check_name_free(std::vector<Profile>& profiles, const std::string& name) {
  if (_find(profiles, name) != profiles.end()) throw ProfileError(i18n::fill(i18n::tr("已有名为“{0}”的配置"), {name}));
}

bool _starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

bool _usable_trimmed_url(std::string_view url) {
  std::size_t host = 0;
  for (std::string_view scheme : {"http://", "https://"})
    if (_starts_with_nocase(url, scheme)) host = scheme.size();
  return host != 0 && host != url.size() && std::string_view("/?#").find(url[host]) == std::string_view::npos;
}

std::string _checked_base_url(std::string_view base_url) {
  std::string url = text::trim(base_url);
  if (!_usable_trimmed_url(url))
    throw ProfileError(
        i18n::tr("Base URL 须以 http:// 或 https:// 开头，后接服务的地址，例如 https://api.example.com/v1"));
  return url;
}

// No price passes through as no price, and 0 is accepted. NaN needs the isfinite test, since
// comparing it with 0 is false.
std::optional<double> _checked_price(std::optional<double> price) {
  if (price && (!std::isfinite(*price) || *price < 0))
    throw ProfileError(i18n::tr("价格须是不小于 0 的数字（每百万 token）"));
  return price;
}

// An empty key passes, which edit_profile relies on to mean "keep the stored one".
std::string _checked_key(std::string_view key) {
  std::string trimmed = text::trim(key);
  if (!usable_api_key(trimmed)) throw ProfileError(i18n::tr("API 密钥不能包含换行或其他控制字符"));
  return trimmed;
}

}  // namespace

bool usable_base_url(std::string_view base_url) { return _usable_trimmed_url(text::trim(base_url)); }

bool usable_api_key(std::string_view api_key) { return http::header_safe(text::trim(api_key)); }

fs::path profiles_path() { return settings_path().parent_path() / "profiles.json"; }

Profiles load_profiles() {
  const fs::path path = profiles_path();
  files::sweep_stale_temps_beside(path);
  if (!_exists(path)) return {};
  try {
    if (auto profiles = _profiles_of(json::parse(files::read_file(path)))) return {std::move(*profiles), false};
  } catch (const fs::filesystem_error&) {
  } catch (const json::Utf8Error&) {
  } catch (const json::ParseError&) {
  }
  // A file that cannot be read or parsed, or is no profiles document, ends up here. The flag makes
  // the next save_profiles move that file aside before writing.
  return {{}, true};
}

void save_profiles(const Profiles& profiles) {
  const fs::path path = profiles_path();
  platform::env().create_directories(path.parent_path());
  // Must come before the write below, which would replace the damaged file. Existence is checked
  // again because the file may have gone since it was loaded.
  if (profiles.damaged && _exists(path)) {
    fs::path backup = path;
    backup += ".bak";
    platform::env().rename(path, backup);
  }
  json::Array list;
  list.reserve(profiles.items.size());
  for (const Profile& p : profiles.items) {
    json::Object entry{{"name", p.name}, {"base_url", p.base_url}, {"api_key", p.api_key}, {"model", p.model}};
    if (p.input_price) entry.set(std::string(kInputPrice), *p.input_price);
    if (p.output_price) entry.set(std::string(kOutputPrice), *p.output_price);
    list.emplace_back(std::move(entry));
  }
  // Readable and writable by the owner only, because the API keys stand in it as plain text.
  files::write_file_atomic(path,
                           json::dump(json::Value(json::Object{{"profiles", std::move(list)}}), json::Style::Indented),
                           fs::perms::owner_read | fs::perms::owner_write);
}

void create_profile(const Profile& profile) {
  Profiles profiles = load_profiles();
  Profile p{_checked_name(profile.name), _checked_base_url(profile.base_url), _checked_key(profile.api_key),
            text::trim(profile.model),   _checked_price(profile.input_price), _checked_price(profile.output_price)};
  _check_name_free(profiles.items, p.name);
  profiles.items.push_back(std::move(p));
  save_profiles(profiles);
}

void rename_profile(std::string_view name, std::string_view new_name) {
  Profiles profiles = load_profiles();
  auto it = _existing(profiles.items, name);
  std::string renamed = _checked_name(new_name);
  // Without this return the check below would find the profile itself and refuse its own name as
  // taken.
  if (renamed == it->name) return;
  _check_name_free(profiles.items, renamed);
  it->name = std::move(renamed);
  save_profiles(profiles);
}

void edit_profile(std::string_view name, const ProfileEdit& edit) {
  Profiles profiles = load_profiles();
  auto it = _existing(profiles.items, name);
  std::string base_url = _checked_base_url(edit.base_url);
  std::string key = _checked_key(edit.api_key);
  const std::optional<double> input_price = _checked_price(edit.input_price);
  const std::optional<double> output_price = _checked_price(edit.output_price);
  it->base_url = std::move(base_url);
  it->input_price = input_price;
  it->output_price = output_price;
  // An empty key leaves the stored one in place, so an edit cannot clear a key. Prices differ: an
  // absent one removes the stored price.
  if (!key.empty()) it->api_key = std::move(key);
  it->model = text::trim(edit.model);
  save_profiles(profiles);
}

// The settings are not touched: a removed profile that was in use stays the active connection,
// though profile_in_use no longer finds it by that entry.
void remove_profile(std::string_view name) {
  Profiles profiles = load_profiles();
  profiles.items.erase(_existing(profiles.items, name));
  save_profiles(profiles);
}

// Copies the values, so a later edit_profile does not reach the settings until the profile is used
// again. The prices are not handed over.
void use_profile(std::string_view name) {
  Profiles profiles = load_profiles();
  const Profile& p = *_existing(profiles.items, name);
  save_settings(json::Object{{"base_url", p.base_url}, {"api_key", p.api_key}, {"model", p.model}});
}

std::optional<double> parse_price(std::string_view text) {
  const std::string t = text::trim(text);
  if (t.empty()) return std::nullopt;
  // Text that is no finite number becomes -1 and so shares the refusal of negative prices: "abc"
  // and "-2" both throw, "0" gives 0.
  const double value = text::finite_number(t).value_or(-1);
  if (value < 0) throw ProfileError(i18n::fill(i18n::tr("价格须是不小于 0 的数字（每百万 token），而不是“{0}”"), {t}));
  return value;
}

std::optional<Profile> profile_in_use() {
  if (load_profiles().items.empty()) return std::nullopt;
  return profile_matching(connection_of(load_settings()));
}

std::optional<Profile> profile_matching(const Connection& connection) {
  for (Profile& p : load_profiles().items)
    if (connection.base_url == p.base_url && connection.api_key == p.api_key && connection.model == p.model)
      return std::move(p);
  return std::nullopt;
}

// Only builds the profile and saves nothing. A setting that is missing or not text becomes an
// empty string, so the offer may lack a base URL, which create_profile would refuse.
std::optional<Profile> first_visit_offer() {
  if (!load_profiles().items.empty()) return std::nullopt;
  const json::Object settings = load_settings();
  const auto text_of = [&](std::string_view key) {
    const json::Value* v = settings.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  return Profile{i18n::tr(i18n::language(), DEFAULT_PROFILE_NAME),
                 text_of("base_url"),
                 text_of("api_key"),
                 text_of("model"),
                 {},
                 {}};
}

}  // namespace kestrova::model
