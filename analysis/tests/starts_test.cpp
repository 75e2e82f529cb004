// The costing of the grid of starts (its shortcuts: the geometric sums of evenly spaced decays,
// the stretched decay's columns squared from one time to the next) against the sum of squares
// projected at each start.
#include "analysis/fits.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace fit {
namespace {

using testing::linearTimes;
using testing::logTimes;
using testing::synthetic;

TEST(FitStarts, CostsAreTheProjectedSumOfSquaresAtEachStart) {
  const auto twoDecays = [](double x) { return 0.3 * std::exp(-x / 0.09) + 0.7 * std::exp(-x / 1.5) + 0.02; };
  const auto stretched = [](double x) { return std::exp(-std::pow(x / 0.5, 0.6)) + 0.01; };
  struct Case {
    const char* what;
    std::vector<double> t;
    std::function<double(double)> curve;
    bool weighted;
    std::function<Model(const TimeSpan&, int)> model;
  };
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
    if (c.weighted)
      for (std::size_t i = 0; i < d.size(); ++i) d.sigma.push_back(0.002 + 0.002 * static_cast<double>(i % 3));
    const Problem pr = problemOf(d);
    const Model m = c.model(timeSpan(pr.t), static_cast<int>(d.size()));
    const std::vector<double> cost = costStarts(m, pr);
    ASSERT_EQ(cost.size(), static_cast<std::size_t>(m.grid.cols()));
    const double bb = pr.w.cwiseProduct(pr.y).squaredNorm();
    int finite = 0;
    for (Eigen::Index s = 0; s < m.grid.cols(); ++s) {
      if (!std::isfinite(cost[static_cast<std::size_t>(s)])) continue;
      ++finite;
      const double exact = projectedChi2(m, pr, m.grid.col(s));
      EXPECT_NEAR(cost[static_cast<std::size_t>(s)], exact, 1e-9 * bb + 1e-7 * exact) << "start " << s;
    }
    EXPECT_GE(finite, 0.8 * static_cast<double>(m.grid.cols()));
  }
}

}  // namespace
}  // namespace fit
