// Writing results: aligned text for people, single-line JSON for scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kestrova::cli {

using Row = std::vector<std::string>;

// Text from a project or a model made safe to show on a terminal: every
// control character (C0, DEL and C1) is written as an escape ("\x1b",
// "\u009b"), so no text can move the cursor, change colours or send the
// terminal commands. With keep_lines, line feeds and tabs stay as they are.
std::string terminal_text(std::string_view text, bool keep_lines = false);

// Rows as columns separated by two blanks, every column but the last padded
// to its widest cell (width counted in the columns a terminal gives each
// character, a Chinese one two, so texts in any script line up). The header row, when
// given, comes first. Each row ends with "\n". Cells are shown as
// terminal_text shows them, each on its one line.
std::string table(const Row& header, const std::vector<Row>& rows);

// Writes text to standard output in one call.
void print(std::string_view text);
// Writes text to standard error in one call (a warning; failures go through main).
void print_error(std::string_view text);

// How the command prints, from the options every command takes: --json, and
// --fields (which implies it), --utc. main sets it once before the command
// runs.
struct OutputMode {
  bool json = false;
  std::vector<std::string> fields;  // empty: every member
  bool utc = false;                 // times as stored, in UTC
};
void set_output_mode(OutputMode mode);
// Whether the command prints JSON.
bool json_output();
// Whether times are shown as stored, in UTC (--utc).
bool output_utc();

// A stored time (utc_timestamp's form) as plain output shows it: local time,
// written as the interface language writes it, or with --utc as stored.
// JSON keeps the stored text.
std::string time_text(std::string_view stored);

// Writes v in the single-line JSON form followed by "\n". With --fields, an
// object keeps only those members, in the order given; so does each object
// of an array.
void print_json(const json::Value& v);

}  // namespace kestrova::cli
