// The connection to the model service as kestrova-cli lays it, in the layers
// git and gh use: flags, then the environment, then the settings file, then
// the defaults. Within the flags, --base-url and --model win over the
// profile --profile names; within the environment, KESTROVA_BASE_URL,
// KESTROVA_API_KEY and KESTROVA_MODEL over the profile KESTROVA_PROFILE
// names. The API key has no flag: a command line is visible to every user.
#pragma once

#include <optional>
#include <string>

#include "cli/args.h"
#include "model/settings.h"

namespace kestrova::cli {

struct ResolvedConnection {
  model::Connection connection;
  std::string profile;  // the profile named by --profile or KESTROVA_PROFILE, "" when none
  // Where each value came from: "flag", "environment", "profile", "settings file" or "default".
  std::string base_url_source;
  std::string api_key_source;
  std::string model_source;
  double timeout = 60;  // seconds of silence before a model call is given up
  std::string timeout_source;
};

// Lays the layers for `args` (a command that uses the model). Reads the
// settings file only when a value falls through to it: a damaged file is
// refused then, naming it and why. Warns on standard error when the file may
// be read by others. Throws UsageError for a --timeout that is no number,
// RefusedError for an unknown profile, an unusable base URL or time-out.
ResolvedConnection resolve_connection(const Args& args);

// The flags the layers start from: those of the command line, or those of
// one answerer of a comparison (its own --profile or --model).
struct ConnectionFlags {
  std::optional<std::string> profile;
  std::optional<std::string> base_url;
  std::optional<std::string> model;
  std::optional<std::string> timeout;
};

// resolve_connection for flags given apart from the command line.
ResolvedConnection resolve_connection(const ConnectionFlags& flags);

// The settings file's state, said: a warning on standard error when others
// may read it; RefusedError naming it when it is damaged and `needed`.
model::SettingsFileState check_settings_file(bool needed);

// The refusal of a profiles file that cannot be read, naming it.
RefusedError profiles_damaged();

// Where a value came from ("flag", "environment", "profile", "settings
// file", "default") in the interface language.
std::string source_words(std::string_view source);

// The value of an environment variable, "" when it is unset.
std::string environment(std::string_view name);

}  // namespace kestrova::cli
