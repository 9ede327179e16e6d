// Reading the known settings as text. The settings file may have been edited
// by hand, so a value may be another JSON type: null and a missing key read as
// empty text, other non-text values as their JSON text.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kestrova::desktop {

std::string setting_text(const json::Object& settings, std::string_view key);

// The same rule for any JSON value (the model's answer content included).
std::string value_text(const json::Value& v);

}  // namespace kestrova::desktop
