// The settings store: the connection settings for the model service, kept in
// ~/.kestrova-science/desktop-config.json, readable and writable by its owner
// alone.
//
// A settings map is an insertion-ordered JSON object. The known keys are
// "base_url", "api_key" and "model"; the API key is a secret and no operation
// here ever puts a file's content into an exception message.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kestrova::model {

// "base_url", "api_key" and "model" with their defaults, in that order.
// Never changed; every map the store hands out is a copy.
extern const json::Object DEFAULT_SETTINGS;

// The settings file holds well-formed JSON whose top level is not an object.
// The message, in the interface language, names the file and the JSON type.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fixes the settings path from the current home directory
// (<home>/.kestrova-science/desktop-config.json) and returns it. The page
// unit calls this once when it is loaded, so the path stays the same for the
// life of the process; when nobody has called it, the first settings_path()
// does. A later call resolves the path afresh: tests that point HOME at a
// new directory call it after doing so.
std::filesystem::path resolve_settings_path();

// The path of the settings file; touches no file.
std::filesystem::path settings_path();

// A new map holding the three known keys first, in their order, with the
// file's values where it has them, followed by the file's other members in
// the file's order (values as the file holds them).
//
// Yields a copy of DEFAULT_SETTINGS, silently and without touching the file,
// when nothing exists at the path (also when a component of the path is not
// a directory, or a symbolic link there leads nowhere), when the file cannot
// be opened or read (a directory, FIFO, socket or device in its place
// included: none of them is waited on), and when its text is not well-formed
// JSON (empty, cut short, a leading byte-order mark).
//
// First sweeps stale temporary files that interrupted saves left beside the
// file (files::sweep_stale_temps_beside); they hold copies of the API key.
//
// Throws json::Utf8Error when the text is not valid UTF-8, SettingsError when
// the document is not an object, and std::filesystem::filesystem_error when
// checking for the file fails for a reason other than its absence.
json::Object load_settings();

// Writes exactly `settings` (nothing added from the defaults) in the indented
// JSON form, creating the data directory with its parents when missing. The
// new content goes to a temporary file created with permission bits 600 in
// the same directory, is flushed and renamed over the old file, so the file
// is never readable by others and never seen half-written; an older file with
// wider bits ends at 600. A settings file that is a symbolic link (into a
// repository of configuration files, say) is written through: the link stays
// and the file at the end of its chain gets the content and the bits 600; a
// link that leads nowhere gets its target created (files::write_file_atomic).
// Throws std::filesystem::filesystem_error naming the settings file when the
// directory or file cannot be created or written, leaving the old file as it
// was.
void save_settings(const json::Object& settings);

// What a program that reports on the settings file (the command line) says
// of it; load_settings itself stays silent. Touches nothing.
struct SettingsFileState {
  bool present = false;
  // Why the file cannot be used, "" when it can: it cannot be read, is not
  // valid UTF-8, is not well-formed JSON (empty or cut short included), or
  // holds no JSON object. load_settings yields the defaults or throws then.
  std::string damage;
  // The group or others may read it (bits 040 or 004): it holds the key.
  bool readable_by_others = false;
  // The members the file's object holds, in its order (none when damaged).
  std::vector<std::string> keys;
};
SettingsFileState inspect_settings_file();

// The three connection values the model service is reached with.
struct Connection {
  std::string base_url;
  std::string api_key;
  std::string model;
};

// The connection values of a settings map, as setting_text reads them.
Connection connection_of(const json::Object& settings);

// A known setting as text. The file may have been edited by hand, so a value
// may be of another JSON type: a missing key and null read as "", other
// values as json::text_of gives them.
std::string setting_text(const json::Object& settings, std::string_view key);

}  // namespace kestrova::model
