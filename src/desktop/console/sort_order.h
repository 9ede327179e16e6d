// A table's sort order as the console's sort selects and addresses spell it:
// "<column key>-desc" or "<column key>-asc".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/page.h"

namespace kestrova::desktop::console {

struct SortOrder {
  std::string key;
  bool descending = true;
};

// "key-desc" or "key-asc".
std::string sort_value(std::string_view key, bool descending);

// The order a sort value names: the key before its last "-", descending
// unless what follows is "asc"; none for a value without a "-".
std::optional<SortOrder> sort_order_of(std::string_view value);

// A column's two options in a sort select: "key-desc" as "header ↓", then
// "key-asc" as "header ↑".
void add_sort_options(ui::Options& out, std::string_view key, std::string_view header);

}  // namespace kestrova::desktop::console
