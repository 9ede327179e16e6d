// The scorecard of the models that served a set of projects: what each one
// made of them, judged by what the lab recorded afterwards. Everything comes
// from the files of the data folder (project files, calls logs, comparison
// files); nothing leaves the machine.
//
// A model is its name as asked and the host of its service
// (service_host of the base URL). An iteration is the model's when its
// receipt (receipts_of_iterations) says the model filled it; iterations
// without such a receipt (made without the model, as a placeholder, or
// before receipts were kept) belong to no model and are only counted.
//
// Per model:
//   calls          receipts of its calls (the line that records a chosen
//                  answer of a comparison repeats a call and is not counted)
//   failed, cancelled
//   answers        calls that brought an answer (model_filled, placeholder,
//                  unstructured, compared)
//   unstructured   answers without a structured object (placeholder,
//                  unstructured); their share of the answers
//   iterations     iterations of the projects it filled
//   supported, refuted, inconclusive
//                  of those, the ones whose recorded results give that status
//                  (inconclusive: results recorded, status inconclusive)
//   pending        the rest: no results recorded yet
//   brier          the Brier score of the recorded results (below)
//   ratings        the researcher's ratings of its answers in comparisons:
//                  how many and their mean
//   tokens, cost, model_ms
//                  over all its calls, and per iteration (divided by
//                  iterations; none without iterations). The cost is that of
//                  the calls with usage and known prices (price_of).
//
// The Brier score. An iteration's results hold a hypothesis status and a
// confidence, which is the confidence in that verdict (0 to 1). For each
// iteration of the model whose recorded status is supported or refuted the
// forecast p is the probability that the hypothesis holds which the results
// state: the confidence for supported, one minus it for refuted; the outcome
// o is 1 for supported and 0 for refuted. Inconclusive and pending
// iterations are counted above but left out of the score. The score is
// mean((p - o)^2) over the n such iterations: 0 when every verdict was
// recorded as certain, 1 when every one was recorded as surely wrong. Its 95%
// interval is the normal approximation of the mean of the squared errors
// e = (p - o)^2: mean ± 1.96 × s / √n, s the sample standard deviation of e
// (n - 1 in the denominator), clipped to 0 .. 1; none for n below 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/project_outline.h"
#include "model/profiles.h"
#include "research/comparisons.h"
#include "research/receipts.h"

namespace kestrova::research {

struct BrierScore {
  double score = 0;
  std::size_t n = 0;
  std::optional<double> low;  // the 95% interval, for n of at least 2
  std::optional<double> high;
  friend bool operator==(const BrierScore&, const BrierScore&) = default;
};

// The Brier score of (forecast, outcome) pairs as described above; none
// without pairs.
std::optional<BrierScore> brier_score(const std::vector<std::pair<double, int>>& forecasts);

// The forecast and the outcome of an iteration's recorded results: none
// unless its status is supported or refuted and its confidence a number
// from 0 to 1.
std::optional<std::pair<double, int>> forecast_of(const engine::IterationOutline& iteration);

struct ModelScore {
  std::string model;
  std::string service;
  std::size_t calls = 0;
  std::size_t failed = 0;
  std::size_t cancelled = 0;
  std::size_t answers = 0;
  std::size_t unstructured = 0;
  std::size_t iterations = 0;
  std::size_t supported = 0;
  std::size_t refuted = 0;
  std::size_t inconclusive = 0;
  std::size_t pending = 0;
  std::optional<BrierScore> brier;
  std::size_t ratings = 0;
  std::optional<double> mean_rating;
  std::int64_t tokens = 0;
  std::optional<double> cost;
  std::int64_t model_ms = 0;

  // total / iterations; none without iterations.
  std::optional<double> per_iteration(double total) const;
  // unstructured / answers; none without answers.
  std::optional<double> unstructured_share() const;
};

// What one project gives the scorecard.
struct ProjectRecords {
  std::string project_id;
  CallsLog calls;
  std::vector<engine::IterationOutline> iterations;
  std::vector<Comparison> comparisons;
};

struct Scorecard {
  std::vector<ModelScore> models;  // most iterations first, then by model and service
  std::size_t projects = 0;
  std::size_t iterations = 0;                // every iteration of the projects
  std::size_t iterations_without_model = 0;  // of those, the ones no model filled (by the receipts)
  // Projects passed over: their id and why their files could not be read.
  std::vector<std::pair<std::string, std::string>> unreadable;
};

// The scorecard of the records; profiles give the prices of calls whose
// receipts hold none (price_of).
Scorecard score_models(const std::vector<ProjectRecords>& projects, const std::vector<model::Profile>& profiles);

// The records of one project from its files. Throws what load_outline,
// read_calls and read_comparisons throw.
ProjectRecords read_project_records(std::string_view project_id);

// The scorecard of every project of the data folder (no ids) or of the
// projects named. A project named that is not there throws
// engine::ProjectNotFoundError; one whose files cannot be read is passed
// over and named in unreadable.
Scorecard scorecard(const std::vector<std::string>& project_ids = {});

}  // namespace kestrova::research
