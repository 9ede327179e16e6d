// The manual page kestrova-cli(1), in roff, made from the command table at
// build time (kestrova-cli-docs).
#pragma once

#include <string>
#include <string_view>

#include "i18n/language.h"

namespace kestrova::cli {

// The whole page, in `language` (the installed page is English, and a
// Chinese one beside it); `version` and `date` go into its title line.
std::string manual_page(std::string_view version, std::string_view date, i18n::Language language = i18n::Language::En);

}  // namespace kestrova::cli
