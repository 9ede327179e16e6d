/*
 * Settles which base URL, API key, model and time-out a command uses, and records where each came
 * from. resolve_connection looks up a named profile, lays flags, environment and profile values in
 * order of precedence, and turns to the settings file for whatever is still open. The finished
 * values are checked last, whatever their source, so a bad one is refused with its origin named.
 * An empty source string marks a value as not yet found, and the later steps depend on that. The
 * smaller functions word the refusals and warnings, and are shared with the config and profile
 * commands.
 */
#include "cli/connection.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "cli/output.h"
#include "cli/suggest.h"
#include "common/json_write.h"
#include "i18n/catalogue.h"
#include "model/chat.h"
#include "model/profiles.h"
#include "platform/env.h"

namespace kestrova::cli {

namespace {

// The profile `name`, refused in words a script's author can act on.
model::Profile named_profile(const std::string& name, std::string_view given_by) {
  // Damage is checked before the search; otherwise a file that cannot be read would be reported as
  // an unknown name. `given_by` goes into the refusal, so that a name left in the environment is
  // not sought on the command line.
  const model::Profiles profiles = model::load_profiles();
  if (profiles.damaged) throw profiles_damaged();
  std::vector<std::string_view> names;
  for (const model::Profile& p : profiles.items) {
    if (p.name == name) return p;
    names.push_back(p.name);
  }
  throw RefusedError(i18n::fill(i18n::tr("No profile named '{0}' ({1}){2}; kestrova-cli profile list shows them"),
                                {name, given_by, did_you_mean(name, names)}));
}

// One candidate for a value. Without a value the search moves on to the next layer; an empty
// string is still a value and ends it.
struct Layer {
  std::optional<std::string> value;
  const char* source;
};

}  // namespace

// Unset and empty look alike to callers, which therefore treat an empty variable as not given.
std::string environment(std::string_view name) { return platform::env().variable(name).value_or(""); }

RefusedError profiles_damaged() {
  return RefusedError(i18n::fill(i18n::tr("The profiles file {0} is damaged; fix it, or open the settings page, which "
                                          "keeps it as profiles.json.bak"),
                                 {model::profiles_path().string()}));
}

// The fixed words stay in the `source` fields, where code compares them and JSON prints them; they
// are translated only for display. An unknown word comes back unchanged.
std::string source_words(std::string_view source) {
  if (source == "flag") return i18n::trc("source", "flag");
  if (source == "environment") return i18n::trc("source", "environment");
  if (source == "profile") return i18n::trc("source", "profile");
  if (source == "settings file") return i18n::trc("source", "settings file");
  if (source == "default") return i18n::trc("source", "default");
  return std::string(source);
}

// The warning is printed before damage is considered, so it appears even when the call then
// throws. With `needed` false, damage is only reported in the returned state.
model::SettingsFileState check_settings_file(bool needed) {
  model::SettingsFileState state = model::inspect_settings_file();
  if (state.readable_by_others)
    print_error("kestrova-cli: " +
                i18n::fill(i18n::tr("warning: the settings file {0} holds the API key and others may read it; chmod "
                                    "600 it"),
                           {terminal_text(model::settings_path().string())}) +
                "\n");
  if (needed && !state.damage.empty())
    throw RefusedError(i18n::fill(i18n::tr("The settings file {0} is damaged: {1}; fix it, or save new settings with "
                                           "'kestrova-cli config set' or 'kestrova-cli profile use'"),
                                  {model::settings_path().string(), state.damage}));
  return state;
}

ResolvedConnection resolve_connection(const Args& args) {
  return resolve_connection(
      ConnectionFlags{args.value("profile"), args.value("base-url"), args.value("model"), args.value("timeout")});
}

ResolvedConnection resolve_connection(const ConnectionFlags& flags) {
  ResolvedConnection out;
  std::optional<model::Profile> flag_profile, env_profile;
  // KESTROVA_PROFILE is not even looked at when --profile is given, so a stale name in the
  // environment cannot make such a call fail. At most one of the two profiles is set.
  if (const std::optional<std::string>& name = flags.profile) {
    flag_profile = named_profile(*name, "--profile");
    out.profile = *name;
  } else if (const std::string env_name = environment("KESTROVA_PROFILE"); !env_name.empty()) {
    env_profile = named_profile(env_name, "KESTROVA_PROFILE");
    out.profile = env_name;
  }
  // A profile supplies all its members, empty ones too: a profile without a key ends the search
  // with "" and does not borrow a key from a lower layer.
  const auto from_profile = [](const std::optional<model::Profile>& p, std::string model::Profile::*member) {
    return p ? std::optional<std::string>((*p).*member) : std::nullopt;
  };
  const auto from_env = [](std::string_view name) {
    std::string v = environment(name);
    return v.empty() ? std::nullopt : std::optional<std::string>(std::move(v));
  };
  // `target` and `source` point into `out`, and `layers` run from the strongest to the weakest.
  struct Value {
    std::string* target;
    std::string* source;
    std::vector<Layer> layers;
    std::string_view key;
  };
  // The profile has two places because its rank depends on who named it. With KESTROVA_MODEL=m, a
  // profile from --profile beats m, but one from KESTROVA_PROFILE loses to it. The order of the
  // three entries must match `members` below.
  Value values[] = {
      {&out.connection.base_url,
       &out.base_url_source,
       {{flags.base_url, "flag"},
        {from_profile(flag_profile, &model::Profile::base_url), "profile"},
        {from_env("KESTROVA_BASE_URL"), "environment"},
        {from_profile(env_profile, &model::Profile::base_url), "profile"}},
       "base_url"},
      {&out.connection.api_key,
       &out.api_key_source,
       {{from_profile(flag_profile, &model::Profile::api_key), "profile"},
        {from_env("KESTROVA_API_KEY"), "environment"},
        {from_profile(env_profile, &model::Profile::api_key), "profile"}},
       "api_key"},
      {&out.connection.model,
       &out.model_source,
       {{flags.model, "flag"},
        {from_profile(flag_profile, &model::Profile::model), "profile"},
        {from_env("KESTROVA_MODEL"), "environment"},
        {from_profile(env_profile, &model::Profile::model), "profile"}},
       "model"},
  };
  // One value without a source is enough to need the file. A profile fills all three, so with one
  // chosen a damaged settings file does no harm.
  bool file_needed = false;
  for (Value& v : values) {
    for (Layer& layer : v.layers)
      if (layer.value) {
        *v.target = std::move(*layer.value);
        *v.source = layer.source;
        break;
      }
    file_needed = file_needed || v.source->empty();
  }
  // Called even when the file is not needed, for the sake of the warning.
  const model::SettingsFileState state = check_settings_file(file_needed);
  if (file_needed) {
    const model::Connection file = model::connection_of(model::load_settings());
    const std::string model::Connection::*members[] = {&model::Connection::base_url, &model::Connection::api_key,
                                                       &model::Connection::model};
    for (std::size_t i = 0; i < 3; ++i) {
      Value& v = values[i];
      if (!v.source->empty()) continue;
      *v.target = file.*members[i];
      // The loaded connection has a value whether or not the file names the key, so the keys found
      // on inspection tell a stored value from a default.
      const bool in_file = std::find(state.keys.begin(), state.keys.end(), v.key) != state.keys.end();
      *v.source = in_file ? "settings file" : "default";
    }
  }
  if (!model::usable_base_url(out.connection.base_url))
    throw RefusedError(
        i18n::fill(i18n::tr("The base URL '{0}' ({1}) must start with http:// or https:// and name a host"),
                   {out.connection.base_url, source_words(out.base_url_source)}));
  // This refusal names the source alone, as repeating the key would print it.
  if (!model::usable_api_key(out.connection.api_key))
    throw RefusedError(i18n::fill(i18n::tr("The API key ({0}) holds a line break or another control character"),
                                  {source_words(out.api_key_source)}));

  // The time-out comes from the flag, the environment or the default; profiles and the settings
  // file have no part in it.
  out.timeout = model::DEFAULT_CHAT_TIMEOUT;
  out.timeout_source = "default";
  if (const std::optional<std::string>& t = flags.timeout) {
    out.timeout = parse_real(*t, "--timeout");
    out.timeout_source = "flag";
  } else if (const std::string env_value = environment("KESTROVA_TIMEOUT"); !env_value.empty()) {
    // A bad number in the environment is not a mistake in the command line, so the UsageError
    // becomes a RefusedError with the same words.
    try {
      out.timeout = parse_real(env_value, "KESTROVA_TIMEOUT");
    } catch (const UsageError& e) {
      throw RefusedError(e.what());
    }
    out.timeout_source = "environment";
  }
  // NaN compares false with everything and would pass `<= 0`, hence the test for a finite number.
  if (!std::isfinite(out.timeout) || out.timeout <= 0)
    throw RefusedError(i18n::fill(i18n::tr("The time-out must be a number of seconds above 0, not {0}"),
                                  {json::real_text(out.timeout)}));
  return out;
}

}  // namespace kestrova::cli
