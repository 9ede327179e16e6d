// "Did you mean …?" for a name that is not known: the known names closest to
// it by edit distance.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::cli {

// Edits (insert, delete, replace a character, or swap two neighbours) that
// turn a into b, counted over bytes.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The known names nearest to `given`, in their order, when they are near
// enough to be a typo of it: at most 2 edits (1 for names of up to four
// characters) and fewer than the name's length. A name that `given` begins
// (an abbreviation) counts as one edit away.
std::vector<std::string_view> closest(std::string_view given, std::span<const std::string_view> known);

// " (did you mean 'a'?)", " (did you mean 'a' or 'b'?)" with each name
// after `prefix`; "" when no name is near.
std::string did_you_mean(std::string_view given, std::span<const std::string_view> known, std::string_view prefix = {});

}  // namespace kestrova::cli
