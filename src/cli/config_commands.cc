// config (show, set), profile (list, use, show): the connection to the model
// service, over the settings file and the profiles of the settings page.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/output.h"
#include "cli/suggest.h"
#include "common/files.h"
#include "common/json_write.h"
#include "common/text.h"
#include "i18n/catalogue.h"
#include "model/hidden_key.h"
#include "model/profiles.h"
#include "model/settings.h"

namespace kestrova::cli {

namespace {

// These names do three jobs: config_set accepts nothing else, did_you_mean picks its suggestion
// from them, and the settings are saved in this order. The refusal of an unknown setting spells
// the names out again in its text, so a new key has to be added there too.
constexpr std::string_view kKeys[] = {"base_url", "api_key", "model"};

// The action a command with actions was given, refusing an unknown one.
std::string action_of(const Args& args, std::span<const std::string_view> actions, std::string_view command,
                      std::string_view fallback = {}) {
  // A command given without an action takes the fallback, so a bare 'config' acts as 'config show'
  // and a bare 'profile' as 'profile list'.
  if (args.positional().empty()) {
    if (!fallback.empty()) return std::string(fallback);
    throw UsageError(i18n::fill(i18n::tr("expected an action: {0} or another (see kestrova-cli {1} --help)"),
                                {actions[0], command}));
  }
  const std::string& given = args.positional()[0];
  // Only the first positional is checked here. Surplus arguments are left to the function of the
  // action, which knows how many it takes.
  if (std::find(actions.begin(), actions.end(), given) == actions.end())
    throw UsageError(
        i18n::fill(i18n::tr("unknown {0} action '{1}'{2}"), {command, given, did_you_mean(given, actions)}));
  return given;
}

// One line of standard input, without its line end.
std::string read_standard_input() {
  // Input is gathered up to its end, since a pipe may deliver it in several short reads. Line ends
  // are stripped from the tail alone: "abc\r\n" gives "abc", while a break in the middle stays and
  // is left to the checks of config_set.
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt the read before any byte has arrived; that is no failure, so the
      // read is tried again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), i18n::tr("cannot read standard input"));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Shows the connection after all layers are laid, as resolve_connection gives it, and not the bare
// content of the settings file. The flags and environment variables of this call therefore count,
// and an unusable value is refused here as well.
int config_show(const Args& args) {
  if (args.positional().size() > 1) throw unexpected_argument(args.positional()[1]);
  const ResolvedConnection c = resolve_connection(args);
  const std::string data_dir = files::data_dir().string();
  const std::string settings_file = model::settings_path().string();
  // The key is masked once, ahead of both forms of output, so neither the JSON nor the table can
  // print it whole.
  const std::string key = model::hidden_key(c.connection.api_key);
  if (json_output()) {
    print_json(json::Object{{"base_url", c.connection.base_url},
                            {"api_key", key},
                            {"model", c.connection.model},
                            {"profile", c.profile},
                            {"timeout_seconds", c.timeout},
                            {"data_dir", data_dir},
                            {"settings_file", settings_file},
                            {"sources", json::Object{{"base_url", c.base_url_source},
                                                     {"api_key", c.api_key_source},
                                                     {"model", c.model_source},
                                                     {"timeout_seconds", c.timeout_source}}}});
    return 0;
  }
  // A value from a profile is shown with the profile's name; other sources are put into the
  // interface language. The JSON above keeps the untranslated words, so scripts read the same ones
  // in either language.
  const auto from = [&](const std::string& source) {
    return source == "profile" ? i18n::fill(i18n::tr("(profile {0})"), {c.profile})
                               : i18n::fill(i18n::tr("({0})"), {source_words(source)});
  };
  print(table({}, {{"base_url", c.connection.base_url, from(c.base_url_source)},
                   {"api_key", key.empty() ? i18n::tr("(none)") : key, from(c.api_key_source)},
                   {"model", c.connection.model, from(c.model_source)},
                   {i18n::trc("config", "timeout"), i18n::fill(i18n::tr("{0} s"), {json::real_text(c.timeout)}),
                    from(c.timeout_source)},
                   {i18n::trc("config", "data folder"), data_dir,
                    i18n::fill(i18n::tr("({0})"), {environment("KESTROVA_HOME").empty() ? "HOME" : "KESTROVA_HOME"})},
                   {i18n::trc("config", "settings file"), settings_file, ""}}));
  return 0;
}

int config_set(const Args& args) {
  args.expect_positional(3);
  // 'config show' uses these options for a single call. Here they are refused, not ignored: with
  // 'config set model m --profile p' a user could otherwise believe that the profile had been
  // changed.
  for (const char* option : {"base-url", "model", "profile", "timeout"})
    if (args.has(option))
      throw UsageError(i18n::fill(i18n::tr("{0} belongs to {1}"), {"--" + std::string(option), "'config show'"}));
  const std::string& key = args.positional()[1];
  if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
    throw UsageError(i18n::fill(i18n::tr("unknown setting '{0}'{1}; settings: base_url, api_key, model"),
                                {key, did_you_mean(key, kKeys)}));
  std::string value = args.positional()[2];
  // A lone "-" stands for standard input with any setting. For api_key it is the one form
  // accepted, so a key typed as an argument is refused before anything is saved.
  if (value == "-") {
    value = read_standard_input();
  } else if (key == "api_key") {
    throw UsageError(
        i18n::tr("give the API key on standard input ('config set api_key -'): others can read a command line"));
  }
  value = text::trim(value);
  if (key == "base_url" && !model::usable_base_url(value))
    throw RefusedError(
        i18n::fill(i18n::tr("The base URL '{0}' must start with http:// or https:// and name a host"), {value}));
  if (key == "api_key" && !model::usable_api_key(value))
    throw RefusedError(i18n::tr("The API key holds a line break or another control character"));
  check_settings_file(true);
  // As the settings form saves them: the three settings, in their order.
  const json::Object current = model::load_settings();
  // All three settings are written each time, though one changes. Setting model to "m" takes
  // base_url and api_key from the current settings and replaces the text of model; leaving the
  // others out would hand save_settings an incomplete set.
  json::Object settings;
  for (std::string_view k : kKeys) settings.set(std::string(k), k == key ? value : model::setting_text(current, k));
  model::save_settings(settings);
  const std::string shown = key == "api_key" ? model::hidden_key(value) : value;
  if (json_output()) {
    print_json(json::Object{{"key", key}, {"value", shown}, {"settings_file", model::settings_path().string()}});
    return 0;
  }
  print(terminal_text(i18n::fill(i18n::tr("{0} saved: {1}"), {key, shown})) + "\n");
  return 0;
}

json::Object profile_json(const model::Profile& p, bool in_use) {
  // A price that is not set becomes null, which keeps it apart from a price of 0.
  const auto price = [](const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  return json::Object{{"name", p.name},
                      {"base_url", p.base_url},
                      {"api_key", model::hidden_key(p.api_key)},
                      {"model", p.model},
                      {"input_price_per_million", price(p.input_price)},
                      {"output_price_per_million", price(p.output_price)},
                      {"in_use", in_use}};
}

// Refuses a damaged profiles file, so that callers can take an empty list to mean that there are
// no profiles.
model::Profiles readable_profiles() {
  model::Profiles profiles = model::load_profiles();
  if (profiles.damaged) throw profiles_damaged();
  return profiles;
}

// The settings file's connection, when it can be read.
std::optional<model::Connection> stored_connection() {
  check_settings_file(false);
  // Failure to load is no error here: listing and showing profiles still work, with none marked as
  // in use. The check above passes false for the same reason, and so at most warns.
  try {
    return model::connection_of(model::load_settings());
  } catch (const std::exception&) {
    return std::nullopt;  // damaged: no profile is in use
  }
}

// A profile counts as in use when its three values equal those of the settings file; no name is
// compared. Changing one value with 'config set' can thus leave no profile in use, and two
// profiles with equal values are both marked. Without a stored connection the answer is false.
bool same(const model::Profile& p, const std::optional<model::Connection>& c) {
  return c && c->base_url == p.base_url && c->api_key == p.api_key && c->model == p.model;
}

// The result refers into `profiles`, which must outlive it. Names have to match exactly, and those
// passed over are collected for the suggestion.
const model::Profile& profile_named(const model::Profiles& profiles, const std::string& name) {
  std::vector<std::string_view> names;
  for (const model::Profile& p : profiles.items) {
    if (p.name == name) return p;
    names.push_back(p.name);
  }
  throw RefusedError(i18n::fill(i18n::tr("No profile named '{0}'{1}; kestrova-cli profile list shows them"),
                                {name, did_you_mean(name, names)}));
}

int profile_list(const Args& args) {
  if (args.positional().size() > 1) throw unexpected_argument(args.positional()[1]);
  const model::Profiles profiles = readable_profiles();
  const std::optional<model::Connection> stored = stored_connection();
  if (json_output()) {
    json::Array out;
    for (const model::Profile& p : profiles.items) out.emplace_back(profile_json(p, same(p, stored)));
    print_json(out);
    return 0;
  }
  std::vector<Row> rows;
  for (const model::Profile& p : profiles.items)
    rows.push_back({same(p, stored) ? "*" : " ", p.name, p.model, p.base_url});
  print(rows.empty()
            ? i18n::tr("No profiles; create them on the settings page") + "\n"
            : table({" ", i18n::trc("column", "NAME"), i18n::trc("column", "MODEL"), i18n::trc("column", "BASE URL")},
                    rows));
  return 0;
}

int profile_show(const Args& args) {
  if (args.positional().size() > 2) throw unexpected_argument(args.positional()[2]);
  const model::Profiles profiles = readable_profiles();
  const std::optional<model::Connection> stored = stored_connection();
  const model::Profile* chosen = nullptr;
  if (args.positional().size() == 2) {
    chosen = &profile_named(profiles, args.positional()[1]);
  } else {
    // Several profiles may hold the stored values; the first in file order is shown.
    for (const model::Profile& p : profiles.items)
      if (!chosen && same(p, stored)) chosen = &p;
    if (!chosen) throw RefusedError(i18n::tr("No profile is in use: the settings file holds values of none"));
  }
  const json::Object shown = profile_json(*chosen, same(*chosen, stored));
  if (json_output()) {
    print_json(shown);
    return 0;
  }
  std::vector<Row> rows;
  // The rows come from the same object as the JSON, masked key included, so a member added to
  // profile_json appears in both forms.
  for (const json::Member& m : shown) rows.push_back({m.key, json::text_of(m.value, "")});
  print(table({}, rows));
  return 0;
}

int profile_use(const Args& args) {
  args.expect_positional(2);
  const model::Profiles profiles = readable_profiles();
  // Looking the name up first refuses an unknown one with a suggestion before the settings are
  // touched. The copy also supplies the values reported afterwards.
  const model::Profile p = profile_named(profiles, args.positional()[1]);
  // Damage does not stop this action, since false asks for no more than the warning about who may
  // read the file.
  check_settings_file(false);
  model::use_profile(p.name);  // what the settings page's 使用此配置 does
  if (json_output()) {
    print_json(json::Object{{"name", p.name},
                            {"base_url", p.base_url},
                            {"model", p.model},
                            {"settings_file", model::settings_path().string()}});
    return 0;
  }
  print(terminal_text(i18n::fill(i18n::tr("Using profile {0}: {1} at {2}"), {p.name, p.model, p.base_url})) + "\n");
  return 0;
}

}  // namespace

int cmd_config(const Args& args) {
  constexpr std::string_view actions[] = {"show", "set"};
  // action_of has refused unknown words by now, so whatever is not "set" must be "show". A new
  // action needs both an entry in the array and a branch here, or it would silently run
  // config_show.
  const std::string action = action_of(args, actions, "config", "show");
  if (action == "set") return config_set(args);
  return config_show(args);
}

int cmd_profile(const Args& args) {
  constexpr std::string_view actions[] = {"list", "use", "show"};
  // As in cmd_config, the last return serves the fallback action, "list".
  const std::string action = action_of(args, actions, "profile", "list");
  if (action == "use") return profile_use(args);
  if (action == "show") return profile_show(args);
  return profile_list(args);
}

}  // namespace kestrova::cli
