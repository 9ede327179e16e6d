// The loop settings of a project beside its loop configuration, and the
// changes of the Research Loop that every front end makes the same way.
//
// They live in ~/.kestrova-science/projects/<project_id>/loop.json
// (engine::loop_settings_path), an indented JSON object, bits 600:
//
//   {
//     "criteria": {"min_confidence": 0.8, "supported_in_a_row": 3},
//     "memory_budget_bytes": 24576,
//     "notes": [
//       {"iteration": 4, "timestamp": "2025-03-01T09:30:00Z", "kind": "redirected", "reason": "…"},
//       {"iteration": 5, "timestamp": "2025-03-01T10:02:11Z", "kind": "no_model", "reason": ""}
//     ]
//   }
//
// Every member is optional. The criteria are the evaluable ones
// (engine/convergence.h); the free text stays in the loop configuration.
// A note belongs to the iteration of its index and timestamp, so a loop
// started anew (whose iterations count from 1 again) does not take over the
// notes of the one before. No file, or one that does not read as such,
// means the defaults and no notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engine/convergence.h"
#include "engine/loop_records.h"
#include "engine/project.h"
#include "i18n/language.h"

namespace kestrova::research {

// How large the research memory may grow, in bytes of UTF-8, by default and
// at least.
inline constexpr std::size_t kDefaultMemoryBudget = std::size_t{24} * 1024;
inline constexpr std::size_t kLeastMemoryBudget = 1024;

// The kinds of note.
inline constexpr std::string_view kNoModelNote = "no_model";  // recorded without the model
inline constexpr std::string_view kRedirectedNote = "redirected";
inline constexpr std::string_view kConvergedNote = "converged";
inline constexpr std::string_view kAbortedNote = "aborted";

struct IterationNote {
  std::int64_t iteration = 0;
  std::string timestamp;  // the iteration's timestamp when noted
  std::string kind;       // one of the kinds above
  std::string reason;     // the researcher's words, or ""
  friend bool operator==(const IterationNote&, const IterationNote&) = default;
};

struct LoopSettings {
  engine::ConvergenceCriteria criteria;
  std::size_t memory_budget = kDefaultMemoryBudget;
  std::vector<IterationNote> notes;  // oldest first

  // The notes of a stored iteration (same index and timestamp), oldest first.
  std::vector<const IterationNote*> notes_of(const json::Value& iteration) const;
  // Whether the iteration was recorded without the model.
  bool without_model(const json::Value& iteration) const;

  json::Object to_dict() const;
  friend bool operator==(const LoopSettings&, const LoopSettings&) = default;
};

// Reads a settings text as described above; members that do not read are
// left at their defaults.
LoopSettings parse_loop_settings(std::string_view text);

// The project's loop settings. Throws engine::ProjectNotFoundError for a
// project that is not there; other file-system failures propagate.
LoopSettings load_loop_settings(std::string_view project_id);

// Writes the settings whole and atomically. The caller holds the project's
// lock (as change_project's change does).
void write_loop_settings(std::string_view project_id, const LoopSettings& settings);

// `loop start` on a project that holds iterations, without leave to drop them.
class IterationsWouldBeDropped : public std::runtime_error {
 public:
  explicit IterationsWouldBeDropped(std::size_t count);
  std::size_t count() const { return count_; }

 private:
  std::size_t count_;
};

// Refuses a memory budget below kLeastMemoryBudget and criteria that
// engine::check_criteria refuses, with std::invalid_argument.
void check_loop_settings(const engine::ConvergenceCriteria& criteria, std::size_t memory_budget);

// Starts the loop (engine::LoopEngine::start_loop) and stores the criteria
// and memory budget, under the project's lock. A project that holds
// iterations is refused with IterationsWouldBeDropped unless discard is
// given; the notes of dropped iterations go with them. Returns the number of
// iterations dropped.
std::size_t start_loop(std::string_view project_id, const engine::LoopConfig& config,
                       const engine::ConvergenceCriteria& criteria, std::size_t memory_budget, bool discard);

// Replaces the loop configuration (engine::LoopEngine::configure_loop),
// the criteria and the memory budget, keeping the iterations and their notes.
engine::ProjectState configure_loop(std::string_view project_id, const engine::LoopConfig& config,
                                    const engine::ConvergenceCriteria& criteria, std::size_t memory_budget);

// The researcher's decision on a stored iteration (the latest when index is
// none): "converged" or "aborted" (engine::LoopEngine::mark) or "redirected"
// (engine::LoopEngine::redirect), with the reason noted. Returns the index.
// Throws engine::LoopDataError for a project without that iteration.
std::int64_t decide_iteration(std::string_view project_id, std::optional<std::int64_t> index, std::string_view decision,
                              std::string_view reason);

// A placeholder iteration recorded without the model
// (engine::LoopEngine::run_iteration), noted as such.
engine::Iteration run_plain_iteration(std::string_view project_id, std::string_view hypothesis_prompt);

// The evaluation of the project's loop under its stored criteria.
engine::ConvergenceEvaluation evaluate_loop(std::string_view project_id);

// The evaluation in words, as the pages and the research memory give it:
// "#7–#9 均为 supported，置信度 ≥ 0.8：已收敛" and its like, in language (the
// interface language when none is given; the research memory gives the
// project's research language).
std::string evaluation_text(const engine::ConvergenceEvaluation& evaluation);
std::string evaluation_text(const engine::ConvergenceEvaluation& evaluation, i18n::Language language);

// The criteria in words: "连续 3 次迭代 supported，置信度 ≥ 0.8；迭代上限 10",
// in language as evaluation_text.
std::string criteria_text(const engine::ConvergenceCriteria& criteria, const json::Value& max_iterations);
std::string criteria_text(const engine::ConvergenceCriteria& criteria, const json::Value& max_iterations,
                          i18n::Language language);

}  // namespace kestrova::research
