// Two projects whose iterations three models made and whose results the lab
// recorded, with their receipts and one comparison: the prepared set the
// scorecard's tests know the figures of. Write them into a temporary HOME.
//
// proj-scored000001
//   #1 alpha  supported, confidence 0.8     (p 0.8, o 1: squared error 0.04)
//   #2 alpha  refuted, confidence 0.9       (p 0.1, o 0: 0.01)
//   #3 beta   inconclusive recorded, 0.5
//   #4 beta   placeholder (no structured answer): no model's iteration
// proj-scored000002
//   comparison cmp-000000000001: A alpha (compared, chosen as #1), B beta
//   (unstructured), C gamma (failed); rated A 5, B 2
//   #1 alpha  supported, confidence 0.6     (p 0.6, o 1: 0.16)
//   #2 beta   refuted, confidence 0.3       (p 0.7, o 0: 0.49)
//   #3 beta   no results yet
//   #4        made without the model (no receipt)
//
// Every call but gamma's reports 60 tokens in and 40 out and took 1000 ms;
// the receipts hold prices of 1 and 2 per million tokens.
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/project_lock.h"
#include "research/comparisons.h"
#include "research/receipts.h"

namespace kestrova::testing {

inline constexpr const char* kScoredProject1 = "proj-scored000001";
inline constexpr const char* kScoredProject2 = "proj-scored000002";
inline constexpr const char* kAlphaUrl = "http://alpha.example/v1";
inline constexpr const char* kBetaUrl = "https://beta.example/v1";
inline constexpr const char* kGammaUrl = "http://127.0.0.1:9/v1";

struct ScoredIteration {
  const char* model;  // nullptr: no receipt
  const char* outcome;
  const char* status;
  double confidence;
  const char* summary;
};

inline research::Receipt scored_receipt(const char* model, const char* base_url, const char* outcome) {
  research::Receipt r;
  r.version = "0.0.0";
  r.started_at = "2025-03-01T09:30:00.000Z";
  r.ended_at = "2025-03-01T09:30:01.000Z";
  r.duration_ms = 1000;
  r.front_end = "console";
  r.base_url = base_url;
  r.model = model;
  r.prices = research::Prices{1.0, 2.0};
  r.outcome = outcome;
  if (std::string(outcome) != research::kFailed) {
    r.http_status = 200;
    r.usage = model::TokenUsage{60, 40, 100};
  }
  return r;
}

inline const char* scored_url(const std::string& model) {
  return model == "alpha" ? kAlphaUrl : model == "beta" ? kBetaUrl : kGammaUrl;
}

// Saves the project with its iterations and appends the receipts of those
// that have a model; `before` are receipts to append first.
inline void write_scored_project(const std::string& id, const std::vector<ScoredIteration>& iterations,
                                 const std::vector<research::Receipt>& before = {}) {
  engine::ProjectState p = engine::WorkflowEngine{}.create("physics", "condensed_matter", "Scored " + id);
  p.project_id = id;
  p.research_mode = "loop";
  p.loop_config = engine::loop_config_to_dict(engine::LoopEngine{}.create_config(10));
  json::Array its;
  for (std::size_t i = 0; i < iterations.size(); ++i) {
    const ScoredIteration& s = iterations[i];
    engine::Iteration it(static_cast<std::int64_t>(i + 1), "2025-03-01T09:3" + std::to_string(i) + ":00+00:00");
    it.induction.results_summary = s.summary;
    it.induction.hypothesis_status = s.status;
    it.induction.confidence = s.confidence;
    its.push_back(engine::iteration_to_dict(it));
  }
  p.iterations = std::move(its);
  p.save();
  const engine::ProjectLock lock(id);
  for (const research::Receipt& r : before) research::append_receipt(id, r, "");
  const json::Array& stored = p.iterations.as_array();
  for (std::size_t i = 0; i < iterations.size(); ++i) {
    const ScoredIteration& s = iterations[i];
    if (!s.model) continue;
    research::Receipt r = scored_receipt(s.model, scored_url(s.model), s.outcome);
    r.iteration = static_cast<std::int64_t>(i + 1);
    r.iteration_timestamp = stored[i].as_object().at("timestamp").as_string();
    if (std::string(s.outcome) == research::kModelFilled && s.model == std::string("alpha") && id == kScoredProject2)
      r.comparison = research::ComparisonTag{"cmp-000000000001", "A", true};
    research::append_receipt(id, r, "");
  }
}

inline void write_scored_projects() {
  constexpr const char* kPending = "Results pending collection and analysis";
  write_scored_project(kScoredProject1, {{"alpha", research::kModelFilled.data(), "supported", 0.8, "held"},
                                         {"alpha", research::kModelFilled.data(), "refuted", 0.9, "did not hold"},
                                         {"beta", research::kModelFilled.data(), "inconclusive", 0.5, "mixed"},
                                         {"beta", research::kPlaceholder.data(), "inconclusive", 0.0, kPending}});
  std::vector<research::Receipt> compared;
  const char* models[] = {"alpha", "beta", "gamma"};
  const char* outcomes[] = {research::kCompared.data(), research::kUnstructured.data(), research::kFailed.data()};
  for (int i = 0; i < 3; ++i) {
    research::Receipt r = scored_receipt(models[i], scored_url(models[i]), outcomes[i]);
    r.comparison = research::ComparisonTag{"cmp-000000000001", research::answer_label(static_cast<std::size_t>(i))};
    compared.push_back(r);
  }
  write_scored_project(kScoredProject2,
                       {{"alpha", research::kModelFilled.data(), "supported", 0.6, "held"},
                        {"beta", research::kModelFilled.data(), "refuted", 0.3, "did not hold"},
                        {"beta", research::kModelFilled.data(), "inconclusive", 0.0, kPending},
                        {nullptr, "", "inconclusive", 0.0, kPending}},
                       compared);
  research::Comparison c;
  c.id = "cmp-000000000001";
  c.started_at = "2025-03-01T09:29:00+00:00";
  c.question = "Which coating?";
  for (int i = 0; i < 3; ++i)
    c.answers.push_back(research::ComparedAnswer{research::answer_label(static_cast<std::size_t>(i)), "",
                                                 scored_url(models[i]), models[i]});
  c.decided_at = "2025-03-01T09:31:00+00:00";
  c.ratings = {{"A", 5}, {"B", 2}};
  research::add_comparison(kScoredProject2, c);
}

}  // namespace kestrova::testing
