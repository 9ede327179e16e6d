// The page's script and style sheets, compiled into the program from
// assets/<name> by the build (see src/ui/CMakeLists.txt).
#pragma once

#include <span>
#include <string_view>

namespace kestrova::ui::detail {

struct PageAsset {
  std::string_view name;  // the file name, "page.js"
  std::string_view text;  // the file's bytes
};

// page.js, page.css, rich.css and utilities.css, in that order.
std::span<const PageAsset> page_assets();

}  // namespace kestrova::ui::detail
