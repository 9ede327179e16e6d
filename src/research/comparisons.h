// The comparisons of a project: one research question put to several models
// at once (research/compare.h), who answered under which label, what the
// researcher chose to record and how they rated each answer. Kept in
// ~/.kestrova-science/projects/<project_id>/comparisons.json
// (engine::comparisons_path) beside the project file, never in it, an
// indented JSON object, bits 600:
//
//   {"comparisons": [
//     {"id": "cmp-3f9a1c2b7d4e", "started_at": "2025-03-01T09:30:00.125000+00:00",
//      "question": "...", "blind": true,
//      "answers": [{"label": "A", "profile": "lab", "base_url": "...", "model": "..."}, ...],
//      "decided_at": "", "ratings": {"A": 4, "B": 5}}, ...]}
//
// oldest first. The answers themselves are in the calls log (receipts.h),
// one receipt per call with the comparison's id and the answer's label, and
// so is each answer recorded as an iteration (a line marked chosen). A
// comparison is decided once the researcher has recorded an answer or said
// that none is recorded (decided_at); a blind one hides who answered until
// then.
//
// Every change reads the file, changes it and writes it whole and atomically
// while holding the project's lock; a file that is not such a document is
// refused (ComparisonError) and never overwritten.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kestrova::research {

// A comparison file that cannot be read as one, or a change it refuses (an
// unknown comparison or label, a rating outside 1 to 5, an answer that
// cannot be recorded). what() says which
// in English; the pages word their own refusals.
class ComparisonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The least and the most answers of one comparison.
inline constexpr std::size_t kLeastAnswers = 2;
inline constexpr std::size_t kMostAnswers = 6;
// A rating of one answer: 1 (poor) to 5 (excellent).
inline constexpr std::int64_t kLeastRating = 1;
inline constexpr std::int64_t kMostRating = 5;

// The label of the answer at place i (from 0): "A", "B", ...
std::string answer_label(std::size_t i);

// Who gave one answer.
struct ComparedAnswer {
  std::string label;
  std::string profile;  // the profile asked, or "" for the settings' own connection
  std::string base_url;
  std::string model;
  friend bool operator==(const ComparedAnswer&, const ComparedAnswer&) = default;
};

struct Comparison {
  std::string id;          // "cmp-" and 12 lowercase hex digits
  std::string started_at;  // utc_timestamp
  std::string question;
  bool blind = false;
  std::vector<ComparedAnswer> answers;                        // in label order
  std::string decided_at;                                     // "" until decided
  std::vector<std::pair<std::string, std::int64_t>> ratings;  // label -> rating, in label order

  bool decided() const { return !decided_at.empty(); }
  // Who answered is hidden: a blind comparison not decided yet.
  bool hides_answerers() const { return blind && !decided(); }
  const ComparedAnswer* answer(std::string_view label) const;
  std::optional<std::int64_t> rating(std::string_view label) const;

  json::Object to_dict() const;
  friend bool operator==(const Comparison&, const Comparison&) = default;
};

// The comparisons of a file's text, oldest first. Throws ComparisonError
// for text that is not UTF-8 JSON of the shape above (a member of another
// type, a comparison without an id, an id or a label given twice included).
std::vector<Comparison> parse_comparisons(std::string_view text);

// The document of the comparisons, in the indented form.
std::string comparisons_text(const std::vector<Comparison>& comparisons);

// The project's comparisons, oldest first; none without a file (or an id
// that cannot name one). Throws ComparisonError naming the file for one that
// cannot be read as such, and file-system failures.
std::vector<Comparison> read_comparisons(std::string_view project_id);

// The comparison of that id. Throws ComparisonError when the project has
// none of that id, and what read_comparisons throws.
Comparison read_comparison(std::string_view project_id, std::string_view comparison_id);

// Adds a comparison at the end, under the project's lock. Throws
// engine::ProjectNotFoundError for a project that is not there,
// ComparisonError for an id in use, and what read_comparisons throws.
void add_comparison(std::string_view project_id, const Comparison& comparison);

// Sets the rating of one answer, under the project's lock; returns the
// comparison as saved. Throws ComparisonError for an unknown comparison or
// label and a rating outside kLeastRating to kMostRating, nothing written.
Comparison rate_answer(std::string_view project_id, std::string_view comparison_id, std::string_view label,
                       std::int64_t rating);

// Changes the stored comparison of that id by change(comparison) and saves
// the file; the caller holds the project's lock. Returns the comparison as
// saved. Throws ComparisonError for an unknown id, and what change throws
// (nothing written then).
Comparison change_comparison_locked(std::string_view project_id, std::string_view comparison_id,
                                    const std::function<void(Comparison&)>& change);

}  // namespace kestrova::research
