/*
 * Reads and writes the settings JSON at a path that is worked out once and then shared under a
 * mutex. Loading lays the file's members over a copy of the defaults, while saving writes the
 * given map alone, so a map saved without a key gets that key's default on the next load.
 * Inspection parses the file again by itself and turns failures into text where loading falls back
 * or throws. The connection values are read from a map already in memory.
 */
#include "model/settings.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/json_parse.h"
#include "common/json_write.h"
#include "i18n/catalogue.h"
#include "platform/env.h"

namespace kestrova::model {

namespace fs = std::filesystem;

const json::Object DEFAULT_SETTINGS{
    {"base_url", "https://api.openai.com/v1"},
    {"api_key", ""},
    {"model", "gpt-4o-mini"},
};

namespace {

// Guards _SETTINGS_PATH, which stays empty until the first resolve.
std::mutex _settings_path_mutex;
std::optional<fs::path> _SETTINGS_PATH;

// Whether something exists at path; absence includes a path component that
// is not a directory. Any other failure of the check is thrown.
bool _exists(const fs::path& path) {
  std::error_code ec;
  // Links are followed (true), so a dangling link counts as absent.
  const bool present = platform::env().exists(path, true, ec);
  if (ec) throw fs::filesystem_error("cannot check for the settings file", path, ec);
  return present;
}

}  // namespace

fs::path resolve_settings_path() {
  fs::path path = files::data_dir() / "desktop-config.json";
  std::lock_guard lock(_settings_path_mutex);
  _SETTINGS_PATH = path;
  return path;
}

fs::path settings_path() {
  {
    // The inner block releases the lock before resolve_settings_path takes the same non-recursive
    // mutex; holding it across that call would deadlock.
    std::lock_guard lock(_settings_path_mutex);
    if (_SETTINGS_PATH) return *_SETTINGS_PATH;
  }
  return resolve_settings_path();
}

json::Object load_settings() {
  const fs::path path = settings_path();
  // Saves killed half-way leave temporary copies of the file, API key and
  // all; every load clears away those older than a minute.
  files::sweep_stale_temps_beside(path);
  if (!_exists(path)) return DEFAULT_SETTINGS;

  std::string text;
  try {
    text = files::read_file(path);
  } catch (const fs::filesystem_error&) {
    // Also covers a file that vanishes between the check above and the read.
    return DEFAULT_SETTINGS;
  }

  json::Value doc;
  try {
    doc = json::parse(text);  // json::Utf8Error propagates
  } catch (const json::ParseError&) {
    return DEFAULT_SETTINGS;
  }
  // The JSON type keeps its name in JSON's own words in every language.
  if (!doc.is_object())
    throw SettingsError(i18n::fill(i18n::tr("settings file {0} holds a JSON {1}, not an object"),
                                   {path.string(), json::type_name(doc.type())}));

  json::Object settings = DEFAULT_SETTINGS;
  // A file value replaces the default even when it is null: {"model": null, "x": 1} keeps the
  // default base_url and the empty key, makes model null, which setting_text reads as "", and puts
  // x last.
  for (auto& member : doc.as_object()) settings.set(std::move(member.key), std::move(member.value));
  return settings;
}

void save_settings(const json::Object& settings) {
  const fs::path path = settings_path();
  platform::env().create_directories(path.parent_path());
  files::write_file_atomic(path, json::dump(json::Value(settings), json::Style::Indented),
                           fs::perms::owner_read | fs::perms::owner_write);
}

SettingsFileState inspect_settings_file() {
  const fs::path path = settings_path();
  SettingsFileState state;
  if (!_exists(path)) return state;
  state.present = true;
  // Bits 640 masked with 044 leave 040, so the flag is set; 600 leaves nothing. When the bits
  // cannot be looked up, the flag stays false.
  if (const std::optional<fs::perms> bits = platform::env().permissions(path))
    state.readable_by_others = (*bits & (fs::perms::group_read | fs::perms::others_read)) != fs::perms::none;
  try {
    const json::Value doc = json::parse(files::read_file(path));
    if (!doc.is_object())
      state.damage = std::string("it holds a JSON ") + json::type_name(doc.type()) + ", not an object";
    // Members holding null are not listed.
    if (doc.is_object())
      for (const json::Member& m : doc.as_object())
        if (!m.value.is_null()) state.keys.push_back(m.key);
  } catch (const fs::filesystem_error& e) {
    state.damage = std::string("it cannot be read (") + e.code().message() + ")";
  } catch (const json::Utf8Error&) {
    state.damage = "it is not valid UTF-8";
  } catch (const json::ParseError&) {
    state.damage = "it is not well-formed JSON (empty, cut short or edited by hand)";
  }
  return state;
}

Connection connection_of(const json::Object& settings) {
  return Connection{setting_text(settings, "base_url"), setting_text(settings, "api_key"),
                    setting_text(settings, "model")};
}

std::string setting_text(const json::Object& settings, std::string_view key) {
  const json::Value* v = settings.find(key);
  return v ? json::text_of(*v, "") : std::string();
}

}  // namespace kestrova::model
