/*
 * Turns receipts, iteration outlines and comparison ratings into one score per model and service.
 * scorecard() picks the projects and reads their records, and score_models() adds them up in a map
 * keyed by model and host. Means and Brier scores are computed only after the last project, since
 * they need the complete sums. The scoring reads no project files itself, so it can run on records
 * built in memory.
 */
#include "research/scorecard.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "engine/project.h"
#include "research/call_totals.h"
#include "research/project_change.h"

namespace kestrova::research {

namespace {

// The normal distribution's 97.5th percentile: a two-sided 95% interval.
constexpr double kZ95 = 1.959963984540054;

using Key = std::pair<std::string, std::string>;  // model, service

Key key_of(std::string_view model, std::string_view base_url) {
  return Key{std::string(model), service_host(base_url)};
}

bool answered(const Receipt& r) {
  return r.outcome == kModelFilled || r.outcome == kPlaceholder || r.outcome == kUnstructured || r.outcome == kCompared;
}

// A stated total wins over the parts. Without one, a missing part counts as 0: 1200 prompt tokens
// and no completion count give 1200.
std::int64_t tokens_of(const Receipt& r) {
  if (!r.usage) return 0;
  if (r.usage->total_tokens) return *r.usage->total_tokens;
  return r.usage->prompt_tokens.value_or(0) + r.usage->completion_tokens.value_or(0);
}

// The score being built, with the raw forecasts and rating sum that its final means are made from.
struct Tally {
  ModelScore score;
  std::vector<std::pair<double, int>> forecasts;
  double rating_sum = 0;
};

}  // namespace

std::optional<BrierScore> brier_score(const std::vector<std::pair<double, int>>& forecasts) {
  if (forecasts.empty()) return std::nullopt;
  std::vector<double> errors;
  errors.reserve(forecasts.size());
  double sum = 0;
  for (const auto& [p, o] : forecasts) {
    const double e = (p - o) * (p - o);
    errors.push_back(e);
    sum += e;
  }
  BrierScore b;
  b.n = errors.size();
  b.score = sum / static_cast<double>(b.n);
  // The sample deviation divides by n - 1, so a single forecast gets a score but no interval. For
  // (0.8, 1) and (0.4, 0) the errors are 0.04 and 0.16, the score 0.10 and the half width about
  // 0.118, which gives 0 (clipped) to about 0.218.
  if (b.n >= 2) {
    double squares = 0;
    for (double e : errors) squares += (e - b.score) * (e - b.score);
    const double sd = std::sqrt(squares / static_cast<double>(b.n - 1));
    const double half = kZ95 * sd / std::sqrt(static_cast<double>(b.n));
    b.low = std::max(0.0, b.score - half);
    b.high = std::min(1.0, b.score + half);
  }
  return b;
}

std::optional<std::pair<double, int>> forecast_of(const engine::IterationOutline& iteration) {
  const bool supported = iteration.status == "supported";
  if (!supported && iteration.status != "refuted") return std::nullopt;
  // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
  if (!iteration.confidence || !(*iteration.confidence >= 0.0 && *iteration.confidence <= 1.0)) return std::nullopt;
  const double c = *iteration.confidence;
  // Confidence 0.8 gives (0.8, 1) when supported and (0.2, 0) when refuted; both have the squared
  // error 0.04.
  return std::pair<double, int>{supported ? c : 1.0 - c, supported ? 1 : 0};
}

std::optional<double> ModelScore::per_iteration(double total) const {
  if (iterations == 0) return std::nullopt;
  return total / static_cast<double>(iterations);
}

std::optional<double> ModelScore::unstructured_share() const {
  if (answers == 0) return std::nullopt;
  return static_cast<double>(unstructured) / static_cast<double>(answers);
}

Scorecard score_models(const std::vector<ProjectRecords>& projects, const std::vector<model::Profile>& profiles) {
  Scorecard card;
  std::map<Key, Tally> tallies;
  // Finds or creates the tally and names a new one from its key. References into a std::map
  // survive later insertions.
  const auto tally = [&](const Key& key) -> Tally& {
    Tally& t = tallies[key];
    if (t.score.model.empty() && t.score.service.empty()) {
      t.score.model = key.first;
      t.score.service = key.second;
    }
    return t;
  };
  for (const ProjectRecords& p : projects) {
    ++card.projects;
    for (const Receipt& r : p.calls.receipts) {
      // Skipped before anything is added, so a comparison's call counts once in calls, tokens,
      // time and cost.
      if (r.repeats_call()) continue;
      ModelScore& s = tally(key_of(r.model, r.base_url)).score;
      ++s.calls;
      if (r.outcome == kFailed) ++s.failed;
      if (r.outcome == kCancelled) ++s.cancelled;
      if (answered(r)) {
        ++s.answers;
        if (r.outcome == kPlaceholder || r.outcome == kUnstructured) ++s.unstructured;
      }
      s.tokens += tokens_of(r);
      s.model_ms += r.duration_ms;
      // The cost stays without a value until a first call can be priced, which keeps an unknown
      // cost apart from a cost of 0.
      if (const std::optional<double> c = cost_of(r, profiles)) s.cost = s.cost.value_or(0) + *c;
    }
    // Entry i belongs to iteration i and may be null; a null or missing entry counts as an
    // iteration without a model.
    const std::vector<const Receipt*> of = receipts_of_iterations(p.calls, p.iterations);
    card.iterations += p.iterations.size();
    for (std::size_t i = 0; i < p.iterations.size(); ++i) {
      const Receipt* r = i < of.size() ? of[i] : nullptr;
      if (!r || r->outcome != kModelFilled) {
        ++card.iterations_without_model;
        continue;
      }
      Tally& t = tally(key_of(r->model, r->base_url));
      const engine::IterationOutline& it = p.iterations[i];
      ++t.score.iterations;
      // Exactly one branch applies, so the four counts add up to iterations. Results are looked at
      // only when the status is neither supported nor refuted.
      if (it.status == "supported")
        ++t.score.supported;
      else if (it.status == "refuted")
        ++t.score.refuted;
      else if (it.has_results)
        ++t.score.inconclusive;
      else
        ++t.score.pending;
      // A verdict without a usable confidence is counted above but gives no forecast, so the Brier
      // n can be smaller than supported plus refuted.
      if (const auto f = forecast_of(it)) t.forecasts.push_back(*f);
    }
    for (const Comparison& c : p.comparisons)
      for (const auto& [label, rating] : c.ratings)
        if (const ComparedAnswer* a = c.answer(label)) {
          Tally& t = tally(key_of(a->model, a->base_url));
          ++t.score.ratings;
          t.rating_sum += static_cast<double>(rating);
        }
  }
  card.models.reserve(tallies.size());
  for (auto& [key, t] : tallies) {
    t.score.brier = brier_score(t.forecasts);
    if (t.score.ratings > 0) t.score.mean_rating = t.rating_sum / static_cast<double>(t.score.ratings);
    card.models.push_back(std::move(t.score));
  }
  std::stable_sort(card.models.begin(), card.models.end(), [](const ModelScore& a, const ModelScore& b) {
    // Iterations are swapped between the two sides to sort downwards, while names sort upwards: 5
    // iterations come before 3.
    return std::tie(b.iterations, a.model, a.service) < std::tie(a.iterations, b.model, b.service);
  });
  return card;
}

// A failure in any of the three reads throws, so a project never contributes half its records.
ProjectRecords read_project_records(std::string_view project_id) {
  ProjectRecords r;
  r.project_id = std::string(project_id);
  r.iterations = engine::load_outline(project_id).iterations;
  r.calls = read_calls(project_id);
  r.comparisons = read_comparisons(project_id);
  return r;
}

Scorecard scorecard(const std::vector<std::string>& project_ids) {
  std::vector<std::string> ids = project_ids;
  if (ids.empty()) {
    for (const engine::IndexEntry& e : engine::ProjectState::list_all()) ids.push_back(e.project_id);
  } else {
    // Named ids are checked before any project is read, so an unknown one fails the whole call
    // instead of landing in unreadable.
    for (const std::string& id : ids) require_project(id);
  }
  std::vector<ProjectRecords> records;
  records.reserve(ids.size());
  std::vector<std::pair<std::string, std::string>> unreadable;
  for (const std::string& id : ids) {
    try {
      records.push_back(read_project_records(id));
    } catch (const std::exception& e) {
      unreadable.emplace_back(id, e.what());
    }
  }
  // Only the projects that were read are passed on, so card.projects leaves out the unreadable
  // ones.
  Scorecard card = score_models(records, model::load_profiles().items);
  card.unreadable = std::move(unreadable);
  return card;
}

}  // namespace kestrova::research
