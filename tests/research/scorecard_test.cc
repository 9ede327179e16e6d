// The scorecard of a prepared set of projects whose outcomes are known, and
// the Brier score it is built on.
#include "research/scorecard.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/scored_projects.h"
#include "support/temp_home.h"

namespace kestrova::research {
namespace {

// The 97.5 % quantile of the standard normal distribution: mean ± kZ standard errors is a
// two-sided 95 % interval.
constexpr double kZ = 1.959963984540054;

TEST(BrierScore, MeanOfSquaredErrorsWithANormalInterval) {
  struct Case {
    std::vector<std::pair<double, int>> forecasts;
    double score;
    std::optional<double> low, high;
  };
  // The errors 0.01, 0.04 and 0.09: mean 0.14 / 3, and their spread.
  const double mean = 0.14 / 3;
  // This is the sample deviation, so three errors divide by 2, not 3. It comes to about 0.0404,
  // which makes the half width kZ * 0.0404 / sqrt(3), about 0.0457. The low end is then about
  // 0.0009, just above 0, so this case checks the plain formula with no clipping.
  const double sd = std::sqrt((std::pow(0.01 - mean, 2) + std::pow(0.04 - mean, 2) + std::pow(0.09 - mean, 2)) / 2);
  // The clipped rows have intervals that would leave 0..1. Errors 0 and 1 have deviation 0.707,
  // hence 0.5 ± 0.98, cut to 0 and 1. Errors 0, 0, 0, 1 have deviation 0.5, hence 0.25 ± 0.49: the
  // low end is cut to 0 and the high end stays at 0.74.
  const Case cases[] = {
      {{{1.0, 1}}, 0.0, std::nullopt, std::nullopt},  // one forecast: no interval
      {{{0.5, 1}, {0.5, 0}}, 0.25, 0.25, 0.25},       // equal errors: no spread
      {{{0.0, 1}, {1.0, 0}}, 1.0, 1.0, 1.0},
      {{{0.9, 1}, {0.8, 1}, {0.3, 0}}, mean, mean - kZ * sd / std::sqrt(3.0), mean + kZ * sd / std::sqrt(3.0)},
      {{{1.0, 1}, {1.0, 0}}, 0.5, 0.0, 1.0},                                         // clipped at both ends
      {{{1.0, 1}, {1.0, 1}, {1.0, 1}, {0.0, 1}}, 0.25, 0.0, 0.25 + kZ * 0.5 / 2.0},  // clipped at 0
  };
  for (const Case& c : cases) {
    const std::optional<BrierScore> b = brier_score(c.forecasts);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->n, c.forecasts.size());
    EXPECT_NEAR(b->score, c.score, 1e-12);
    EXPECT_EQ(b->low.has_value(), c.low.has_value());
    if (c.low) {
      EXPECT_NEAR(*b->low, *c.low, 1e-12);
      EXPECT_NEAR(*b->high, *c.high, 1e-12);
    }
  }
  // No forecasts must give no score: a 0 here would read as perfect forecasting.
  EXPECT_FALSE(brier_score({}).has_value());
}

// The recorded confidence is in the verdict: a refutation held sure says the
// hypothesis surely does not hold.
TEST(BrierScore, ForecastsComeFromTheRecordedVerdicts) {
  struct Case {
    const char* status;
    std::optional<double> confidence;
    std::optional<std::pair<double, int>> forecast;
  };
  // A refutation at confidence c becomes the probability 1 - c with outcome 0, so 0.8 gives a
  // squared error of 0.04 and 0.0 gives 1. The expected value is spelled 1.0 - 0.8 because the
  // pairs are compared exactly, and in doubles that difference is not the literal 0.2. An
  // undecided status, a missing confidence or one above 1 gives no forecast at all.
  const Case cases[] = {
      {"supported", 0.8, std::pair<double, int>{0.8, 1}},
      {"refuted", 0.8, std::pair<double, int>{1.0 - 0.8, 0}},
      {"refuted", 0.0, std::pair<double, int>{1.0, 0}},
      {"inconclusive", 0.8, std::nullopt},
      {"", 0.8, std::nullopt},
      {"supported", std::nullopt, std::nullopt},
      {"supported", 1.5, std::nullopt},
  };
  for (const Case& c : cases) {
    engine::IterationOutline it;
    it.status = c.status;
    it.confidence = c.confidence;
    EXPECT_EQ(forecast_of(it), c.forecast) << c.status;
  }
}

class ScorecardTest : public testing::TempHomeTest {
 protected:
  void SetUp() override { testing::write_scored_projects(); }
  // Finds a row by model name, so that a test does not depend on the order of the rows. The
  // reference points into card.models, so the card must be a named variable that outlives it. A
  // missing model throws, which fails the test with the model's name.
  static const ModelScore& row(const Scorecard& card, const std::string& model) {
    for (const ModelScore& m : card.models)
      if (m.model == model) return m;
    throw std::runtime_error("no row for " + model);
  }
};

TEST_F(ScorecardTest, ThePreparedSetGivesTheKnownFigures) {
  const Scorecard card = scorecard();
  EXPECT_EQ(card.projects, 2u);
  // The eight are three of alpha, three of beta and two that name no model. Gamma has calls but no
  // iterations.
  EXPECT_EQ(card.iterations, 8u);
  EXPECT_EQ(card.iterations_without_model, 2u);
  EXPECT_TRUE(card.unreadable.empty());
  // An assertion that ends the test, since the next lines index the three rows.
  ASSERT_EQ(card.models.size(), 3u);
  EXPECT_EQ(card.models[0].model, "alpha");
  EXPECT_EQ(card.models[1].model, "beta");
  EXPECT_EQ(card.models[2].model, "gamma");

  const ModelScore& alpha = row(card, "alpha");
  EXPECT_EQ(alpha.service, "alpha.example");
  EXPECT_EQ(alpha.calls, 3u);  // the chosen answer's line repeats its call
  EXPECT_EQ(alpha.answers, 3u);
  EXPECT_EQ(alpha.unstructured, 0u);
  EXPECT_EQ(alpha.iterations, 3u);
  EXPECT_EQ(alpha.supported, 2u);
  EXPECT_EQ(alpha.refuted, 1u);
  EXPECT_EQ(alpha.inconclusive, 0u);
  EXPECT_EQ(alpha.pending, 0u);
  ASSERT_TRUE(alpha.brier.has_value());
  EXPECT_EQ(alpha.brier->n, 3u);
  // The squared errors 0.04, 0.01 and 0.16 have the mean 0.07.
  EXPECT_NEAR(alpha.brier->score, (0.04 + 0.01 + 0.16) / 3, 1e-12);
  // The deviations from 0.07 are 0.03, 0.06 and 0.09. They give a half width of about 0.0898, so
  // the low end would be about -0.02 and is expected as 0, while the high end is about 0.16.
  const double half = kZ * std::sqrt((0.03 * 0.03 + 0.06 * 0.06 + 0.09 * 0.09) / 2) / std::sqrt(3.0);
  EXPECT_NEAR(*alpha.brier->low, std::max(0.0, 0.07 - half), 1e-12);
  EXPECT_NEAR(*alpha.brier->high, 0.07 + half, 1e-12);
  EXPECT_EQ(alpha.ratings, 1u);
  EXPECT_EQ(alpha.mean_rating, 5.0);
  EXPECT_EQ(alpha.tokens, 300);
  // 300 tokens over 3 iterations.
  EXPECT_EQ(alpha.per_iteration(static_cast<double>(alpha.tokens)), 100.0);
  // Each of the three calls costs 60 tokens at 1.0 and 40 at 2.0 per million, in total 0.00042. An
  // amount this small needs a far tighter tolerance than the scores.
  EXPECT_NEAR(*alpha.cost, 3 * (60 * 1.0 + 40 * 2.0) / 1e6, 1e-15);
  EXPECT_EQ(alpha.model_ms, 3000);
  EXPECT_EQ(alpha.unstructured_share(), 0.0);

  const ModelScore& beta = row(card, "beta");
  EXPECT_EQ(beta.service, "beta.example");
  EXPECT_EQ(beta.calls, 5u);
  EXPECT_EQ(beta.answers, 5u);
  EXPECT_EQ(beta.unstructured, 2u);
  // Two of five answers. The share is taken over answers, not over iterations, of which beta has
  // three.
  EXPECT_EQ(beta.unstructured_share(), 0.4);
  EXPECT_EQ(beta.iterations, 3u);
  EXPECT_EQ(beta.supported, 0u);
  EXPECT_EQ(beta.refuted, 1u);
  EXPECT_EQ(beta.inconclusive, 1u);
  EXPECT_EQ(beta.pending, 1u);
  ASSERT_TRUE(beta.brier.has_value());
  // Only the refuted iteration yields a forecast; the inconclusive and the pending one add none.
  // Its outcome is 0, so 0.49 means a forecast of 0.7, that is a refutation held at confidence
  // 0.3.
  EXPECT_NEAR(beta.brier->score, 0.49, 1e-12);
  EXPECT_EQ(beta.brier->n, 1u);
  EXPECT_FALSE(beta.brier->low.has_value()) << "one forecast has no interval";
  EXPECT_EQ(beta.mean_rating, 2.0);

  // Gamma's one call failed. It still earns a row, but with no answers and no iterations the
  // ratios have a zero denominator and must come back empty, not as 0.
  const ModelScore& gamma = row(card, "gamma");
  EXPECT_EQ(gamma.service, "127.0.0.1");
  EXPECT_EQ(gamma.calls, 1u);
  EXPECT_EQ(gamma.failed, 1u);
  EXPECT_EQ(gamma.answers, 0u);
  EXPECT_EQ(gamma.iterations, 0u);
  EXPECT_FALSE(gamma.brier.has_value());
  EXPECT_FALSE(gamma.mean_rating.has_value());
  EXPECT_FALSE(gamma.unstructured_share().has_value());
  EXPECT_FALSE(gamma.per_iteration(1.0).has_value());
}

TEST_F(ScorecardTest, AChosenSetCountsOnlyItsProjects) {
  const Scorecard card = scorecard({testing::kScoredProject1});
  EXPECT_EQ(card.projects, 1u);
  EXPECT_EQ(card.iterations, 4u);
  ASSERT_EQ(card.models.size(), 2u);
  const ModelScore& alpha = row(card, "alpha");
  EXPECT_EQ(alpha.iterations, 2u);
  // The error 0.16 of the full set belongs to the other project, and so does alpha's only rating,
  // which is why the mean rating below is empty.
  EXPECT_NEAR(alpha.brier->score, (0.04 + 0.01) / 2, 1e-12);
  EXPECT_FALSE(alpha.mean_rating.has_value());
  EXPECT_EQ(row(card, "beta").inconclusive, 1u);
  // An id asked for by name must exist: it throws and is not listed among the unreadable projects.
  EXPECT_THROW(scorecard({"proj-notthere000"}), engine::ProjectNotFoundError);
}

// A project whose files cannot be read is named and passed over.
TEST_F(ScorecardTest, UnreadableProjectsArePassedOver) {
  // An unfinished JSON document: the file is there and opens, but does not parse. This one file is
  // enough to drop the whole project from the counts.
  testing::write_text(engine::comparisons_path(testing::kScoredProject2), "{");
  const Scorecard card = scorecard();
  EXPECT_EQ(card.projects, 1u);
  ASSERT_EQ(card.unreadable.size(), 1u);
  EXPECT_EQ(card.unreadable[0].first, testing::kScoredProject2);
  // The reason must name the file at fault, not just the project.
  EXPECT_NE(card.unreadable[0].second.find("comparisons.json"), std::string::npos) << card.unreadable[0].second;
}

}  // namespace
}  // namespace kestrova::research
