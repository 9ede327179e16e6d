/*
 * Turns JSON values into text; setting_text looks up the key and leaves the conversion to
 * value_text.
 */
#include "desktop/app/settings_text.h"

#include "common/json_write.h"

namespace kestrova::desktop {

std::string value_text(const json::Value& v) {
  // Returned as it stands, without the quotes that dump would add.
  if (v.is_string()) return v.as_string();
  if (v.is_null()) return "";
  return json::dump(v, json::Style::SingleLine);
}

std::string setting_text(const json::Object& settings, std::string_view key) {
  const json::Value* v = settings.find(key);
  return v ? value_text(*v) : std::string();
}

}  // namespace kestrova::desktop
