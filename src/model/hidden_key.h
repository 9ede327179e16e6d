// How a stored API key is shown once it has been saved: never whole.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::model {

// "••••" followed by the key's last four characters (Unicode characters, not
// bytes): "sk-abc1a2b" shows as "••••1a2b". A key of four characters or fewer
// shows as "••••" alone, since its last four characters would be all of it.
// An empty key, meaning that none is stored, shows as "".
std::string hidden_key(std::string_view key);

}  // namespace kestrova::model
