/*
 * Splits typed text into list entries, and writes one set of results into a stored iteration of a
 * project. record_results tests the stored list, the index and values, then the iteration and its
 * induction member, and only then sets fields and saves. Each test comes before the first write,
 * so a failed one leaves the project unchanged.
 */
#include "engine/loop_results.h"

#include <algorithm>
#include <cmath>

#include "common/json_write.h"
#include "common/text.h"
#include "engine/loop_records.h"
#include "engine/loop_values.h"
#include "i18n/catalogue.h"

namespace kestrova::engine {

namespace {

json::Array texts(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

void check(const IterationResults& results, std::int64_t index, std::size_t stored) {
  // Testing for below 1 first means the cast to unsigned never sees a negative number. With 3
  // stored, 0 and 4 throw.
  if (index < 1 || static_cast<std::uint64_t>(index) > stored)
    throw ResultsError(
        i18n::fill(i18n::trn("No iteration {0}: the project holds {1} iteration",
                             "No iteration {0}: the project holds {1} iterations", static_cast<long>(stored)),
                   {std::to_string(index), std::to_string(stored)}));
  if (std::find(std::begin(HYPOTHESIS_STATUSES), std::end(HYPOTHESIS_STATUSES), results.hypothesis_status) ==
      std::end(HYPOTHESIS_STATUSES))
    throw ResultsError(i18n::fill(i18n::tr("Hypothesis status {0} is not one of supported, refuted, inconclusive"),
                                  {json::quote(results.hypothesis_status)}));
  // Negating the range test catches NaN, whose comparisons are all false; testing for below 0 or
  // above 1 would let it through.
  if (!(results.confidence >= 0.0 && results.confidence <= 1.0))
    throw ResultsError(
        i18n::fill(i18n::tr("Confidence {0} is not between 0 and 1"), {json::real_text(results.confidence)}));
}

}  // namespace

std::vector<std::string> entry_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A start equal to the size still gives one last, empty piece, which is dropped. For "a\n\n b"
  // (size 5) the pieces start at 0, 2 and 3 and yield "a" and "b"; start then becomes 6 and the
  // loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = text::trim(text.substr(start, end - start));
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

ProjectState& record_results(ProjectState& project, std::int64_t index, const IterationResults& results) {
  if (!project.iterations.is_array())
    throw LoopDataError(
        i18n::fill(i18n::tr("stored iterations are {0}, not an array"), {type_phrase(project.iterations)}));
  json::Array& iterations = project.iterations.as_array();
  check(results, index, iterations.size());
  json::Value& stored = iterations[static_cast<std::size_t>(index - 1)];
  if (!stored.is_object())
    throw LoopDataError(i18n::fill(i18n::tr("stored iteration {0} is {1}, not an object"),
                                   {std::to_string(index), type_phrase(stored)}));
  json::Object& iteration = stored.as_object();
  json::Value* induction = iteration.find("induction");
  if (induction && !induction->is_object())
    throw LoopDataError(i18n::fill(i18n::tr("member \"induction\" of stored iteration {0} is {1}, not an object"),
                                   {std::to_string(index), type_phrase(*induction)}));
  if (!induction) {
    // The member order comes from a new iteration's own serialised form, so it is not spelled out
    // again here.
    json::Object fresh = iteration_to_dict(Iteration(index)).at("induction").as_object();
    induction = &iteration.set("induction", std::move(fresh));
  }
  json::Object& fields = induction->as_object();
  fields.set("results_summary", results.summary);
  fields.set("hypothesis_status", results.hypothesis_status);
  fields.set("learned_patterns", texts(results.learned_patterns));
  fields.set("confidence", results.confidence);
  fields.set("next_questions", texts(results.next_questions));
  project.save();
  return project;
}

}  // namespace kestrova::engine
