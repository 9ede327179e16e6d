// Recording what an experiment showed: the induction stage of one stored
// iteration of the Research Loop, filled in by the researcher.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project.h"

namespace kestrova::engine {

// A results value that cannot be recorded: an iteration that does not exist,
// a hypothesis status outside the three, a confidence outside 0 to 1.
class ResultsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The hypothesis statuses a researcher can record.
inline constexpr std::string_view HYPOTHESIS_STATUSES[] = {"supported", "refuted", "inconclusive"};

struct IterationResults {
  std::string summary;
  std::string hypothesis_status = "inconclusive";  // one of HYPOTHESIS_STATUSES
  double confidence = 0.0;                         // 0 to 1, both included
  std::vector<std::string> learned_patterns;
  std::vector<std::string> next_questions;
};

// The non-empty lines of text, each trimmed: how a box of "one per line"
// entries becomes a list.
std::vector<std::string> entry_lines(std::string_view text);

// Records the results in the induction object of the stored iteration at
// position index-1 and saves the project: "results_summary",
// "hypothesis_status", "confidence" (a real number) and "learned_patterns"
// and "next_questions" (arrays of texts, as given). Other members of the
// iteration, and of its induction object, stay as they were; a missing
// induction object is created with its five fields in record order.
//
// Throws ResultsError, before anything changes, for an index below 1 or
// above the number of stored iterations, a status outside
// HYPOTHESIS_STATUSES, or a confidence that is not within 0 to 1 (NaN
// included); LoopDataError, nothing changed, when the stored iterations are
// not an array or the iteration or its induction member is not an object. A
// failing save propagates with the change made in memory.
ProjectState& record_results(ProjectState& project, std::int64_t index, const IterationResults& results);

}  // namespace kestrova::engine
