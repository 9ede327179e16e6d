// A stored project as a table of its iterations shows it: every member but
// the iterations, and of each iteration only what a row of such a table
// holds. It is read with the fast parser in one pass, without building the
// iterations' values, so that opening a project of many thousand iterations
// costs little more than reading and parsing its bytes. Whole iterations are
// read on demand, a few at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engine/project.h"

namespace kestrova::engine {

// The longest selected hypothesis an outline keeps, in bytes: its first
// line, cut at a character boundary with "…" added.
inline constexpr std::size_t kOutlineTextBytes = 160;

// One stored iteration as a row of a table shows it.
struct IterationOutline {
  bool object = true;                 // false: the stored value is no object
  std::optional<std::int64_t> index;  // "index" when a whole number
  std::string index_text;             // "#3"; "#?" without an index
  std::string timestamp;              // "" when not text
  std::string hypothesis;             // the abduction's selected_hypothesis, one line, cut
  std::string status;                 // the induction's hypothesis_status when text, else ""
  std::optional<double> confidence;   // the induction's confidence when a number
  std::string decision;               // "decision" when text, else ""
  bool has_results = false;           // see has_results below

  friend bool operator==(const IterationOutline&, const IterationOutline&) = default;
};

struct ProjectOutline {
  // Every member as load() reads it, but the iterations: an empty array
  // when the file holds an array there, else the value it holds.
  ProjectState head;
  bool iterations_array = true;
  std::vector<IterationOutline> iterations;  // oldest first
  json::Value last;                          // the latest iteration whole; null when none

  friend bool operator==(const ProjectOutline&, const ProjectOutline&) = default;
};

// Whether an iteration holds recorded results: its induction has a summary
// other than the placeholder a new iteration gets, a status other than
// "inconclusive", a confidence other than 0, or learned patterns. A new
// iteration (made by the model or without it) has none until the researcher
// records them.
bool has_results(const json::Value& iteration);

// The outline of one stored iteration.
IterationOutline outline_of(const json::Value& iteration);
// The outline of a project held whole (its iterations not copied into head).
ProjectOutline outline_of(const ProjectState& project);

// Reads the project's file once. Throws what ProjectState::load throws for a
// file that load() refuses (missing, not JSON, not a project).
ProjectOutline load_outline(std::string_view project_id);

// The stored iterations at the given positions (counting from 0), whole, in
// the order asked; a position past the end gives null. Throws as load_outline.
std::vector<json::Value> read_iterations(std::string_view project_id, const std::vector<std::size_t>& positions);

// LoopEngine::loop_status of the project the outline was read from.
json::Object loop_status_of(const ProjectOutline& outline);

}  // namespace kestrova::engine
