// The manual page kestrova-cli(1), in roff, made from the command table at
// build time (kestrova-cli-docs).
#pragma once

#include <string>
#include <string_view>

namespace kestrova::cli {

// The whole page; `version` and `date` go into its title line.
std::string manual_page(std::string_view version, std::string_view date);

}  // namespace kestrova::cli
