// Connection profiles: named sets of base URL, API key and model, kept in
// ~/.kestrova-science/profiles.json beside the settings file, readable and
// writable by their owner alone. Using a profile copies its three values into
// the settings file, which stays the only configuration that research runs
// read.
//
// The file holds, in the indented JSON form,
//   {"profiles": [{"name": ..., "base_url": ..., "api_key": ..., "model": ...}, ...]}
// the profiles in the order they were created; each name occurs once. A
// profile may also hold "input_price_per_million" and
// "output_price_per_million": what a million tokens sent and received cost,
// in the user's currency (numbers of at least 0, written only when set; a
// member that is no such number reads as unset).
//
// Every change below loads the file, checks its input, changes the list and
// saves the file whole; a refused change writes nothing. Refusals are
// ProfileError with a message in the interface language (i18n::language(),
// Chinese by default) that the page shows as it is; no message ever holds an
// API key.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "i18n/catalogue.h"
#include "model/settings.h"

namespace kestrova::model {

struct Profile {
  std::string name;
  std::string base_url;
  std::string api_key;
  std::string model;
  std::optional<double> input_price = std::nullopt;   // per million tokens sent
  std::optional<double> output_price = std::nullopt;  // per million tokens received
  friend bool operator==(const Profile&, const Profile&) = default;
};

// What the profiles file holds.
struct Profiles {
  std::vector<Profile> items;  // in the file's order
  // A file was there but could not be read or was not a profiles document;
  // items is empty then. The next save keeps that file as profiles.json.bak.
  bool damaged = false;
};

// A change was refused: an empty name, a name in use, a profile that does
// not exist, a base URL that is not http or https, a key that an HTTP header
// cannot carry. what() is the text the page shows.
class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name under which first_visit_offer() proposes the current settings,
// as written; the offer names it in the interface language.
inline constexpr std::string_view DEFAULT_PROFILE_NAME = i18n::mark("默认");

// <the settings file's directory>/profiles.json; touches no file. Follows the
// settings path (resolve_settings_path), so both files share one directory.
std::filesystem::path profiles_path();

// The profiles in the file. An absent file gives an empty list. A file that
// cannot be read (a directory or FIFO in its place included), that is not
// valid UTF-8 or well-formed JSON, or whose document is not an object with a
// "profiles" array of objects holding the four members as text, with
// non-empty names each used once, gives an empty list marked damaged; such a
// file is not touched. Other members in the file are not kept by a save.
// First sweeps stale temporary copies that interrupted saves left beside the
// file (they hold API keys). Throws std::filesystem::filesystem_error only
// when checking for the file fails for a reason other than its absence.
Profiles load_profiles();

// Writes profiles.items, creating the data directory with its parents when
// missing, atomically (temporary file with bits 600, flushed, renamed over
// the old one); the file ends with bits 600. When profiles.damaged, the file
// at the path is first renamed to profiles.json.bak (replacing an older
// .bak), so the damaged file is kept and never overwritten. Throws
// std::filesystem::filesystem_error naming the file when it cannot be written.
void save_profiles(const Profiles& profiles);

// Adds a profile at the end. Name, base URL, key and model are trimmed
// (Unicode white space) before they are checked and stored. Refuses an empty
// name, a name already in use, a base URL that does not start with http://
// or https:// (either case) followed by a host, a key with a control
// character and a price below 0 or not finite. The key, model and prices may
// be empty.
void create_profile(const Profile& profile);

// Gives the profile `name` the name `new_name` (trimmed), in its place.
// Refuses when `name` does not exist, `new_name` is empty or used by another
// profile. Renaming to the same name is allowed and changes nothing.
void rename_profile(std::string_view name, std::string_view new_name);

// New connection values for the profile `name`. An empty (after trimming)
// api_key keeps the stored key: a stored key is never sent to the page, so an
// empty field means "unchanged". A typed key replaces it.
struct ProfileEdit {
  std::string base_url;
  std::string api_key;
  std::string model;
  std::optional<double> input_price = std::nullopt;  // replaces the stored prices, none included
  std::optional<double> output_price = std::nullopt;
};

// A price as typed: none for an empty text (white space only); a number of
// at least 0 otherwise. Refuses anything else with a ProfileError.
std::optional<double> parse_price(std::string_view text);

// The profile whose base URL, key and model the settings hold, if any (the
// first of several). The failures of load_settings propagate.
std::optional<Profile> profile_in_use();

// The first stored profile with exactly these three values, if any.
std::optional<Profile> profile_matching(const Connection& connection);

// The rules every profile's values follow, for a front end that words its
// own refusal: a base URL of http:// or https:// (either case) followed by a
// host, after trimming; a key an HTTP header can carry.
bool usable_base_url(std::string_view base_url);
bool usable_api_key(std::string_view api_key);

// Replaces the base URL, model and prices of `name`, and its key unless
// edit.api_key is empty. Same checks and trimming as create_profile; refuses
// a name that does not exist.
void edit_profile(std::string_view name, const ProfileEdit& edit);

// Removes the profile `name`; refuses a name that does not exist.
void remove_profile(std::string_view name);

// Writes the profile's base URL, key and model to the settings file through
// save_settings, as exactly these three keys in that order (as the settings
// form saves them). Refuses a name that does not exist; the profiles file is
// not written.
void use_profile(std::string_view name);

// The current settings offered as a profile named DEFAULT_PROFILE_NAME in
// the interface language ("默认", "Default"), when the store holds no profile
// (no file, an empty list or a damaged file), for a first visit to show;
// nullopt otherwise. Writes nothing: the offer is kept only when the user
// saves it with create_profile. Text values of the three known settings are
// taken; others become "". The failures of load_settings propagate.
std::optional<Profile> first_visit_offer();

}  // namespace kestrova::model
