/*
 * Finds the known names a mistyped one probably meant and words them as a hint for an error
 * message. did_you_mean() asks closest(), which scores each known name, mostly through
 * edit_distance(), and keeps those that share the lowest score. The hint is empty when nothing is
 * near, so a caller can append it without a test.
 */
#include "cli/suggest.h"

#include <algorithm>
#include <limits>

#include "i18n/catalogue.h"

namespace kestrova::cli {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Optimal string alignment: "porjects" is one swap from "projects".
  const std::size_t n = a.size(), m = b.size();
  // d[i][j] is the cost of turning the first i bytes of a into the first j bytes of b. The extra
  // row and column stand for the empty string, so "" against "run" gives 3.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The bounds keep i - 2 and j - 2 in range. For "rnu" against "run" the swap is seen at i =
      // j = 3 and costs d[1][1] + 1 = 1, where two replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

std::vector<std::string_view> closest(std::string_view given, std::span<const std::string_view> known) {
  std::size_t best = std::numeric_limits<std::size_t>::max();
  std::vector<std::string_view> out;
  for (std::string_view name : known) {
    // The start of a name counts as one edit away: an abbreviation is
    // refused, but its whole name is suggested.
    const bool abbreviation = given.size() >= 2 && given.size() < name.size() && name.starts_with(given);
    const std::size_t d = abbreviation ? 1 : edit_distance(given, name);
    const std::size_t allowed = name.size() <= 4 ? 1 : 2;
    // A distance equal to the name's length would mean nothing of the name was matched, so a
    // one-letter name is not suggested at distance 1. Ties pass this test and join the list; a
    // lower distance empties it first.
    if (d > allowed || d >= name.size() || d > best) continue;
    if (d < best) out.clear();
    best = d;
    out.push_back(name);
  }
  return out;
}

std::string did_you_mean(std::string_view given, std::span<const std::string_view> known, std::string_view prefix) {
  const std::vector<std::string_view> near = closest(given, known);
  if (near.empty()) return {};
  std::string names;
  for (std::size_t i = 0; i < near.size(); ++i) {
    // The last name is joined with "or" and those before it with commas: 'a', 'b' or 'c'.
    if (i > 0) names += i + 1 == near.size() ? i18n::trc("list", " or ") : i18n::trc("list", ", ");
    names += "'" + std::string(prefix) + std::string(near[i]) + "'";
  }
  return i18n::fill(i18n::tr(" (did you mean {0}?)"), {names});
}

}  // namespace kestrova::cli
