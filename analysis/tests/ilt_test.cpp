// The relaxation-time distribution of long echo trains: no peak the noise cannot support, and
// every peak the data need.
#include "analysis/ilt.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fit {
namespace {

using testing::linearTimes;
using testing::logTimes;
using testing::synthetic;

// Two components, ten noisy sets of each kind: always two peaks, each at its component's time
// and share. Before, one set in four gave a third peak (a split of a true one, or noise near
// the first times); and GCV, whose score is flat over decades of smoothing on such sets, left
// some of them so rough that a peak's share was 11 % off (5 ms, 1 %), or the slow peak 12 to
// 22 % off (2 ms; the recovery).
TEST(FitIlt, TwoComponentsGiveTwoPeaksAtTheirTimesAndShares) {
  const auto emulsion = [](double x) { return 0.3 * std::exp(-x / 0.09) + 0.7 * std::exp(-x / 1.5); };
  const auto recovery = [](double x) { return 1 - 2 * (0.4 * std::exp(-x / 0.1) + 0.6 * std::exp(-x / 1.2)); };
  struct Case {
    const char* what;
    std::vector<double> t;
    std::function<double(double)> curve;
    double noise;
    double fast, fastShare, slow;  // the truths
    double fastBound, slowBound, shareBound;  // relative, relative, absolute
  };
  const Case cases[] = {
      // The delivered CPMG train's spacing.
      {"1024 echoes 5 ms apart", linearTimes(1024, 0.005), emulsion, 1.0 / 300, 0.09, 0.3, 1.5, 0.1, 0.1, 0.03},
      {"1024 echoes 5 ms apart, 1 % noise", linearTimes(1024, 0.005), emulsion, 0.01, 0.09, 0.3, 1.5, 0.15, 0.05, 0.03},
      // A train of 2 s: the slow component is less than 1.4 of its times long.
      {"1024 echoes 2 ms apart", linearTimes(1024, 0.002), emulsion, 1.0 / 300, 0.09, 0.3, 1.5, 0.05, 0.1, 0.03},
      // 15 echoes in the oil's decay: the fast component may split into pieces the noise cannot
      // support, left out of the peaks.
      {"1024 echoes 20 ms apart", linearTimes(1024, 0.02), emulsion, 1.0 / 300, 0.09, 0.3, 1.5, 0.2, 0.05, 0.08},
      {"1024 echoes 20 ms apart, 1 % noise", linearTimes(1024, 0.02), emulsion, 0.01, 0.09, 0.3, 1.5, 0.4, 0.05, 0.12},
      {"inversion recovery, 32 delays", logTimes(32, 0.005, 10), recovery, 0.005, 0.1, 0.4, 1.2, 0.1, 0.1, 0.03},
  };
  int said = 0;
  for (const Case& c : cases) {
    std::mt19937_64 rng(13);
    for (int trial = 0; trial < 10; ++trial) {
      SCOPED_TRACE(::testing::Message() << c.what << ", trial " << trial);
      const Distribution D = invertLaplace(synthetic(c.t, c.curve, c.noise, rng), {});
      ASSERT_EQ(D.peaks.size(), 2u);
      EXPECT_NEAR(D.peaks[0].position, c.fast, c.fastBound * c.fast);
      EXPECT_NEAR(D.peaks[1].position, c.slow, c.slowBound * c.slow);
      EXPECT_NEAR(D.peaks[0].fraction, c.fastShare, c.shareBound);
      for (const std::vector<std::string>* lines : {&D.notes, &D.warnings})
        for (const std::string& l : *lines) said += l.find("is below what the noise supports") != std::string::npos;
    }
  }
  EXPECT_GT(said, 0);  // the peaks that were joined or left out are named
}

// GCV's own choice is said where the smoothing was raised from it, and a train whose noise
// leaves the smoothing free over decades gets a smoother distribution than GCV's.
TEST(FitIlt, TheSmoothingIsRaisedFromGcvsOnlyWithinOneNoiseVariance) {
  std::mt19937_64 rng(13);
  const Dataset d = synthetic(linearTimes(1024, 0.005), [](double x) { return 0.3 * std::exp(-x / 0.09) + 0.7 * std::exp(-x / 1.5); }, 0.01, rng);
  const Distribution D = invertLaplace(d, {});
  ASSERT_EQ(D.rule, "GCV");
  Eigen::Index gcv;
  D.score.minCoeff(&gcv);
  Eigen::Index chosen = 0;
  while (D.lambdas[chosen] != D.lambda) ++chosen;
  ASSERT_GT(chosen, gcv);
  const double variance = D.chi2 / (static_cast<double>(d.size()) - D.effectiveParameters);
  EXPECT_LE(D.residualNorm[chosen] * D.residualNorm[chosen] - D.residualNorm[gcv] * D.residualNorm[gcv], 1.05 * variance);
  bool said = false;
  for (const std::string& l : D.notes) said = said || l.find("GCV's smoothing") != std::string::npos;
  EXPECT_TRUE(said);
}

// Three components a decade apart, each well above the noise, stay three peaks.
TEST(FitIlt, ThreeComponentsTheDataNeedStayThree) {
  std::mt19937_64 rng(7);
  const Dataset d = synthetic(linearTimes(1024, 0.002),
                              [](double x) { return 0.3 * std::exp(-x / 0.01) + 0.3 * std::exp(-x / 0.1) + 0.4 * std::exp(-x / 1.0); }, 0.003, rng);
  const Distribution D = invertLaplace(d, {});
  ASSERT_EQ(D.peaks.size(), 3u);
  EXPECT_NEAR(D.peaks[0].position, 0.01, 0.002);
  EXPECT_NEAR(D.peaks[1].position, 0.1, 0.02);
  EXPECT_NEAR(D.peaks[2].position, 1.0, 0.15);
}

}  // namespace
}  // namespace fit
