// The costing of the grid of starts (its shortcuts: the geometric sums of evenly spaced decays,
// the stretched decay's columns squared from one time to the next) against the sum of squares
// projected at each start.
#include "analysis/fits.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace fit {
namespace {

using testing::linearTimes;
using testing::logTimes;
using testing::synthetic;

// Compares two calculations of the same quantity at each start, not the quality of a fit. A model
// may therefore be wrong for its curve, as with the three components without offset on data that
// have one.
TEST(FitStarts, CostsAreTheProjectedSumOfSquaresAtEachStart) {
  const auto twoDecays = [](double x) { return 0.3 * std::exp(-x / 0.09) + 0.7 * std::exp(-x / 1.5) + 0.02; };
  const auto stretched = [](double x) { return std::exp(-std::pow(x / 0.5, 0.6)) + 0.01; };
  // The model is stored as a function because its grid is built from the time span of the data,
  // which exist only inside the loop. The builders here ignore the second argument, the number of
  // points.
  struct Case {
    const char* what;
    std::vector<double> t;
    std::function<double(double)> curve;
    bool weighted;
    std::function<Model(const TimeSpan&, int)> model;
  };
  // Even times are what the geometric sums need, so the logarithmic cases check the costing
  // without them. Weights and the offset are varied as well, since both change the sums being
  // formed.
  const std::vector<Case> cases = {
      {"two components, even times", linearTimes(256, 0.02), twoDecays, false, [](const TimeSpan& s, int) { return multiModel(s, 2, true, "T2"); }},
      {"two components, even times, weighted", linearTimes(256, 0.02), twoDecays, true, [](const TimeSpan& s, int) { return multiModel(s, 2, true, "T2"); }},
      {"two components, logarithmic times", logTimes(40, 0.002, 5), twoDecays, false, [](const TimeSpan& s, int) { return multiModel(s, 2, true, "T2"); }},
      {"three components without offset, even times", linearTimes(100, 0.05), twoDecays, false, [](const TimeSpan& s, int) { return multiModel(s, 3, false, "T2"); }},
      {"one decay, even times", linearTimes(64, 0.4 / 64), [](double x) { return std::exp(-x / 0.1); }, false, [](const TimeSpan& s, int) { return decayModel(s, true, "T2"); }},
      {"stretched", linearTimes(128, 0.02), stretched, false, [](const TimeSpan& s, int) { return stretchedModel(s, true, "T2"); }},
      {"stretched, weighted, no offset", logTimes(30, 0.001, 3), stretched, true, [](const TimeSpan& s, int) { return stretchedModel(s, false, "T2"); }},
  };
  std::mt19937_64 rng(41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dataset d = synthetic(c.t, c.curve, 0.003, rng);
    // The sigmas cycle through 0.002, 0.004 and 0.006, so the weights differ from point to point
    // and a shortcut that took them as constant would show. Otherwise sigma stays empty.
    if (c.weighted)
      for (std::size_t i = 0; i < d.size(); ++i) d.sigma.push_back(0.002 + 0.002 * static_cast<double>(i % 3));
    const Problem pr = problemOf(d);
    const Model m = c.model(timeSpan(pr.t), static_cast<int>(d.size()));
    const std::vector<double> cost = costStarts(m, pr);
    ASSERT_EQ(cost.size(), static_cast<std::size_t>(m.grid.cols()));
    // The weighted sum of squares with all coefficients at zero, which the projected sum cannot
    // exceed. It sets the absolute part of the tolerance: with bb = 100 and an exact value of
    // 0.001, the allowance is 1e-7 + 1e-10, where the relative part alone would ask for 1e-10.
    const double bb = pr.w.cwiseProduct(pr.y).squaredNorm();
    int finite = 0;
    for (Eigen::Index s = 0; s < m.grid.cols(); ++s) {
      // A cost that is not finite marks a start without a usable value, so there is nothing to
      // compare.
      if (!std::isfinite(cost[static_cast<std::size_t>(s)])) continue;
      ++finite;
      const double exact = projectedChi2(m, pr, m.grid.col(s));
      EXPECT_NEAR(cost[static_cast<std::size_t>(s)], exact, 1e-9 * bb + 1e-7 * exact) << "start " << s;
    }
    // Keeps the test from passing by skipping: at least 80 % of the starts must have been
    // compared.
    EXPECT_GE(finite, 0.8 * static_cast<double>(m.grid.cols()));
  }
}

// The magnitude inversion recovery costs every other start and the two beside the best of those:
// what it costs is the projected sum of squares, and its best is the best of the whole grid.
TEST(FitStarts, MagnitudeInversionRecoveryFindsTheBestStartOfTheWholeGrid) {
  // The curve is |1 - 2 f exp(-t / T1)| + c, with its null at T1 ln(2f).
  struct Case {
    const char* what;
    std::vector<double> t;
    double T1, f, c;
    bool weighted;
    int flippedShift;  // the sign change tried, from the smallest point
  };
  // The nulls lie at about 0.128, 0.088 and 0.035 s inside the first three time ranges, at 0.055 s
  // before a first delay of 0.2 s, and at 0.188 s beyond a last delay of 0.05 s.
  const std::vector<Case> cases = {
      {"null inside, logarithmic times", logTimes(24, 0.005, 1.6), 0.2, 0.95, 0.0, false, 0},
      {"null inside, even times, offset, the sign change one late", linearTimes(64, 0.01), 0.15, 0.9, 0.03, false, 1},
      {"null inside, weighted", logTimes(40, 0.001, 2), 0.05, 1.0, 0.01, true, -1},
      {"null before the first delay", logTimes(20, 0.2, 3), 0.3, 0.6, 0.0, false, 0},
      {"null beyond the last delay", logTimes(30, 0.001, 0.05), 0.4, 0.8, 0.02, false, 0},
  };
  std::mt19937_64 rng(43);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The offset is added after the magnitude is taken, so it lifts the null instead of moving it.
    Dataset d = synthetic(c.t, [&](double x) { return std::abs(1 - 2 * c.f * std::exp(-x / c.T1)) + c.c; }, 0.005, rng);
    if (c.weighted)
      for (std::size_t i = 0; i < d.size(); ++i) d.sigma.push_back(0.004 + 0.002 * static_cast<double>(i % 3));
    const Problem pr = problemOf(d);
    const int n = static_cast<int>(d.size());
    const int low = static_cast<int>(std::min_element(d.y.begin(), d.y.end()) - d.y.begin());
    // In the second case the smallest point is index 8, at 0.09 s, and the shift of 1 makes it 9.
    // The clamp keeps the index within 0 to n when the smallest point is at either end.
    const Model m = inversionMagnitudeModel(timeSpan(pr.t), n, std::clamp(low + c.flippedShift, 0, n), true, "T1");
    const std::vector<double> cost = costStarts(m, pr);
    ASSERT_EQ(cost.size(), static_cast<std::size_t>(m.grid.cols()));
    const double bb = pr.w.cwiseProduct(pr.y).squaredNorm();
    Eigen::Index bestCosted = -1, bestOfAll = -1;
    double bestExact = INFINITY;
    for (Eigen::Index s = 0; s < m.grid.cols(); ++s) {
      // Computed before uncosted starts are skipped, because bestOfAll has to cover the whole
      // grid.
      const double exact = projectedChi2(m, pr, m.grid.col(s));
      if (exact < bestExact) bestExact = exact, bestOfAll = s;
      const double v = cost[static_cast<std::size_t>(s)];
      if (!std::isfinite(v)) continue;
      EXPECT_NEAR(v, exact, 1e-9 * bb + 1e-7 * exact) << "start " << s;
      if (bestCosted < 0 || v < cost[static_cast<std::size_t>(bestCosted)]) bestCosted = s;
    }
    // Compares the index and not just the cost, so the partial search must land on the very start
    // a full one would pick. If nothing was costed, bestCosted is still -1 and the test fails.
    EXPECT_EQ(bestCosted, bestOfAll);
  }
}

}  // namespace
}  // namespace fit
