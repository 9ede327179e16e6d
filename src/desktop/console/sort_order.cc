/*
 * Joins a column key and direction into one string and splits it again, so values offered by
 * add_sort_options can be read back by sort_order_of.
 */
#include "desktop/console/sort_order.h"

namespace kestrova::desktop::console {

std::string sort_value(std::string_view key, bool descending) {
  return std::string(key) + (descending ? "-desc" : "-asc");
}

std::optional<SortOrder> sort_order_of(std::string_view value) {
  // Searching from the end lets keys contain dashes: "end-date-asc" gives "end-date", ascending.
  const std::size_t dash = value.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return SortOrder{std::string(value.substr(0, dash)), value.substr(dash + 1) != "asc"};
}

void add_sort_options(ui::Options& out, std::string_view key, std::string_view header) {
  out.emplace_back(sort_value(key, true), std::string(header) + " ↓");
  out.emplace_back(sort_value(key, false), std::string(header) + " ↑");
}

}  // namespace kestrova::desktop::console
