// Writing results: aligned text for people, single-line JSON for scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kestrova::cli {

using Row = std::vector<std::string>;

// Rows as columns separated by two blanks, every column but the last padded
// to its widest cell (width counted in characters, so texts in any script
// line up when the last column holds the wide ones). The header row, when
// given, comes first. Each row ends with "\n".
std::string table(const Row& header, const std::vector<Row>& rows);

// Writes text to standard output in one call.
void print(std::string_view text);

// Writes v in the single-line JSON form followed by "\n".
void print_json(const json::Value& v);

}  // namespace kestrova::cli
