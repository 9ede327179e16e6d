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

#include "common/json.h"

namespace kestrova::desktop {

// "base_url", "api_key" and "model" with their defaults, in that order.
// Never changed; every map the store hands out is a copy.
extern const json::Object DEFAULT_SETTINGS;

// The settings file holds well-formed JSON whose top level is not an object.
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
// a directory), when the file cannot be opened or read (a directory in its
// place included), and when its text is not well-formed JSON (empty, cut
// short, a leading byte-order mark).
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
// wider bits ends at 600. Throws std::filesystem::filesystem_error when the
// directory or file cannot be created or written, leaving the old file as it
// was.
void save_settings(const json::Object& settings);

}  // namespace kestrova::desktop
