// Accuracy on synthetic data of known truth, by Monte Carlo from fixed random starts; beside
// each nonlinear figure, the operator program's log-linear fit of the same data.
#include "analysis/fits.h"
#include "analysis/ilt.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace fit {
namespace {

using testing::linearTimes;
using testing::logTimes;
using testing::synthetic;

struct Stats {
  double mean = 0, sd = 0;
  int n = 0;
  void add(double v) {  // Welford
    ++n;
    const double d = v - mean;
    mean += d / n;
    sd += d * (v - mean);
  }
  double sdev() const { return n > 1 ? std::sqrt(sd / (n - 1)) : 0; }
};

TEST(FitAccuracy, MonoExponentialT2At64PointsAndSnr100) {
  const double T2 = 0.1;
  const std::vector<double> t = linearTimes(64, 4 * T2 / 64);  // 64 echoes out to 4 T2
  std::mt19937_64 rng(20261225);
  Stats est, sig, logLin;
  for (int trial = 0; trial < 400; ++trial) {
    Dataset d = synthetic(t, [&](double x) { return std::exp(-x / T2); }, 0.01, rng);
    Fit f = fitModel("t2", d, {});
    ASSERT_TRUE(f.converged) << f.why;
    est.add(f.value("T2"));
    sig.add(f.param("T2")->sigma);
    LogLinear l = logLinearFit(d.t, d.y);
    if (l.ok) logLin.add(l.T);
  }
  const double bias = est.mean / T2 - 1, rsd = est.sdev() / T2;
  std::printf("t2 nonlinear: bias %+.3f %%, relative sd %.3f %%, reported sigma / scatter %.3f\n", 100 * bias, 100 * rsd,
              sig.mean / est.sdev());
  std::printf("t2 log-linear: bias %+.3f %%, relative sd %.3f %%\n", 100 * (logLin.mean / T2 - 1), 100 * logLin.sdev() / T2);
  EXPECT_LT(std::abs(bias), 0.003);
  EXPECT_LT(rsd, 0.016);
  EXPECT_NEAR(sig.mean / est.sdev(), 1.0, 0.2);
}

TEST(FitAccuracy, InversionRecoveryOnMagnitudeDataFindsTheNull) {
  const double T1 = 0.2, f = 0.95;
  const std::vector<double> t = logTimes(24, 0.005, 1.6);  // the null at T1 ln(2f) = 0.128 s
  std::mt19937_64 rng(7);
  Stats est, logLin;
  for (int trial = 0; trial < 200; ++trial) {
    Dataset d = synthetic(t, [&](double x) { return std::abs(1 - 2 * f * std::exp(-x / T1)); }, 0.01, rng);
    Fit r = fitModel("ir", d, {});
    ASSERT_TRUE(r.converged) << r.why;
    ASSERT_NE(r.formula.find('|'), std::string::npos);
    ASSERT_NE(r.notes.front().find("the sign turns after the point at t = 0.1"), std::string::npos) << r.notes.front();
    est.add(r.value("T1"));
    LogLinear l = logLinearFit(d.t, d.y);
    if (l.ok) logLin.add(l.T);
  }
  std::printf("ir magnitude nonlinear: bias %+.3f %%, relative sd %.3f %%\n", 100 * (est.mean / T1 - 1), 100 * est.sdev() / T1);
  std::printf("ir magnitude log-linear: bias %+.3f %%, relative sd %.3f %%\n", 100 * (logLin.mean / T1 - 1), 100 * logLin.sdev() / T1);
  EXPECT_LT(std::abs(est.mean / T1 - 1), 0.01);
  EXPECT_LT(est.sdev() / T1, 0.02);
}

// Signed data of a perfect inversion, from -A to A: the model's factor 2 makes f 1 (and a half
// inversion 0.5), with A and T1 as they were made.
TEST(FitAccuracy, SignedInversionRecoveryGivesTheFractionInverted) {
  const std::vector<double> t = logTimes(24, 0.005, 1.6);
  for (double f : {1.0, 0.5}) {
    std::mt19937_64 rng(11);
    Dataset d = synthetic(t, [&](double x) { return 3 * (1 - 2 * f * std::exp(-x / 0.2)); }, 1e-4, rng);
    FitSettings signedData;
    signedData.irData = "signed";  // a half inversion has no negative point to tell it
    Fit r = fitModel("ir", d, f == 1.0 ? FitSettings{} : signedData);
    ASSERT_TRUE(r.converged) << r.why;
    ASSERT_EQ(r.formula.find('|'), std::string::npos) << "the signed model";
    EXPECT_NEAR(r.value("f"), f, 1e-3);
    EXPECT_NEAR(r.value("A"), 3, 1e-3);
    EXPECT_NEAR(r.value("T1"), 0.2, 1e-4);
  }
}

// Two components, 30 % at 0.09 s and 70 % at 1.5 s, 256 echoes 20 ms apart, SNR 300.
Dataset twoComponents(std::mt19937_64& rng) {
  return synthetic(linearTimes(256, 0.02), [](double x) { return 0.3 * std::exp(-x / 0.09) + 0.7 * std::exp(-x / 1.5); }, 1.0 / 300, rng);
}

TEST(FitAccuracy, TwoComponentsRecoverTheirFractions) {
  std::mt19937_64 rng(11);
  Stats f1, t1, t2, logLin;
  double worst = 0;
  for (int trial = 0; trial < 100; ++trial) {
    Dataset d = twoComponents(rng);
    Fit m = fitModel("multi", d, {});
    ASSERT_TRUE(m.converged) << m.why;
    worst = std::max(worst, std::abs(m.value("fraction_1") - 0.3));
    f1.add(m.value("fraction_1"));
    t1.add(m.value("T2_1"));
    t2.add(m.value("T2_2"));
    LogLinear l = logLinearFit(d.t, d.y);
    if (l.ok) logLin.add(l.T);
  }
  std::printf("multi: fraction_1 %.4f (sd %.4f, worst error %.4f), T2_1 %.4f s, T2_2 %.4f s\n", f1.mean, f1.sdev(), worst, t1.mean, t2.mean);
  std::printf("single log-linear on the same data: T %.4f s (sd %.4f)\n", logLin.mean, logLin.sdev());
  EXPECT_LT(worst, 0.02);
  EXPECT_NEAR(t1.mean, 0.09, 0.09 * 0.05);
  EXPECT_NEAR(t2.mean, 1.5, 1.5 * 0.02);
}

TEST(FitAccuracy, InverseTransformPutsTwoPeaksAtBothTimes) {
  std::mt19937_64 rng(13);
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const Dataset d = twoComponents(rng);
    Distribution D = invertLaplace(d, {});
    ASSERT_EQ(D.peaks.size(), 2u);
    EXPECT_NEAR(D.peaks[0].position, 0.09, 0.009);
    EXPECT_NEAR(D.peaks[1].position, 1.5, 0.15);
    EXPECT_NEAR(D.peaks[0].fraction, 0.3, 0.03);
    // The corner of the L-curve finds both as well.
    IltSettings corner;
    corner.rule = "lcurve";
    Distribution L = invertLaplace(d, corner);
    std::printf("ilt peaks: GCV %.4f s, %.4f s (lambda %.3g); L-curve %.4f s, %.4f s (lambda %.3g)\n", D.peaks[0].position,
                D.peaks[1].position, D.lambda, L.peaks.size() > 1 ? L.peaks[0].position : NAN,
                L.peaks.size() > 1 ? L.peaks[1].position : NAN, L.lambda);
    ASSERT_EQ(L.peaks.size(), 2u);
    EXPECT_NEAR(L.peaks[0].position, 0.09, 0.009);
    EXPECT_NEAR(L.peaks[1].position, 1.5, 0.15);
    EXPECT_NEAR(L.peaks[0].fraction, 0.3, 0.03);
  }
}

// Times that start well above zero (logarithmic, from 1 ms): the grid does not reach far below
// the first time, where no point sees a component, and amplitude the grid's end still takes is
// left out of the peaks' fractions.
TEST(FitAccuracy, InverseTransformOfTimesStartingLateKeepsThePopulations) {
  std::mt19937_64 rng(19);
  const Dataset d = synthetic(testing::logTimes(60, 1e-3, 2), [](double x) { return 0.6 * std::exp(-x / 0.01) + 0.4 * std::exp(-x / 0.3); },
                              0.003, rng);
  const Distribution D = invertLaplace(d, {});
  ASSERT_EQ(D.peaks.size(), 2u);
  EXPECT_NEAR(D.peaks[0].position, 0.01, 0.001);
  EXPECT_NEAR(D.peaks[1].position, 0.3, 0.03);
  EXPECT_NEAR(D.peaks[0].fraction, 0.6, 0.03);
  EXPECT_NEAR(D.peaks[1].fraction, 0.4, 0.03);
  EXPECT_GT(D.geometricMean, 0.01);
  EXPECT_LT(D.geometricMean, 0.3);
}

TEST(FitAccuracy, BootstrapIntervalAgreesWithTheJacobianUncertainty) {
  std::mt19937_64 rng(17);
  Dataset d = synthetic(linearTimes(64, 0.4 / 64), [](double x) { return std::exp(-x / 0.1); }, 0.01, rng);
  Fit f = fitModel("t2", d, {});
  bootstrap(f, problemOf(d), 400, 1);
  const Parameter& p = *f.param("T2");
  EXPECT_LT(p.bootLow, p.value);
  EXPECT_GT(p.bootHigh, p.value);
  EXPECT_NEAR(p.bootSigma / p.sigma, 1.0, 0.25);
  // The same random start gives the same interval.
  Fit again = fitModel("t2", d, {});
  bootstrap(again, problemOf(d), 400, 1);
  EXPECT_EQ(again.param("T2")->bootLow, p.bootLow);
}

TEST(FitAccuracy, UndeterminedParametersAreSaid) {
  std::mt19937_64 rng(19);
  // T1 twenty times the longest delay: the recovery is a straight line here.
  Dataset far = synthetic(linearTimes(16, 0.01), [](double x) { return 1 - std::exp(-x / 3.2); }, 0.001, rng);
  Fit f = fitModel("sr", far, {});
  EXPECT_TRUE(!f.converged || !f.warnings.empty());
  const std::string said = f.why + (f.warnings.empty() ? "" : f.warnings.front());
  EXPECT_NE(said.find("T1"), std::string::npos) << said;
  EXPECT_NE(said.find("determine"), std::string::npos) << said;
}

// Two components fitted to one decay over nine log-spaced times: the search comes to rest where
// both times coincide and ever shorter trial steps raise the sum, with the gradient far from
// zero. That point is not the optimum (going on, the sum falls below 1e-6 as the second time
// runs long against the offset), so it must not be reported as converged.
TEST(FitAccuracy, CoincidingTimesWithTheGradientLeftAreNotAnOptimum) {
  Dataset d;
  d.file = "one decay";
  const double points[][2] = {
      {0.0012737674518638427, 1.002594267529787},  {0.003020578642477565, 0.99942271995617871},
      {0.0071629207686544748, 0.99325767822058286}, {0.016985961966524993, 0.97939962244107881},
      {0.040280063572786309, 0.94743307732652016},  {0.095519083618885323, 0.87541067771220782},
      {0.22651144328272163, 0.73508380715607846},   {0.53714328063211736, 0.52228997481002415},
      {1.2737674518638427, 0.33249255885458667}};
  for (const auto& p : points) {
    d.t.push_back(p[0]);
    d.y.push_back(p[1]);
    d.line.push_back(static_cast<int>(d.t.size()));
  }
  const Fit f = fitModel("multi", d, {});
  if (f.converged) {
    EXPECT_LT(f.chi2, 1.0e-6) << "T2_1 " << f.value("T2_1") << ", T2_2 " << f.value("T2_2");
  }
  EXPECT_FALSE(f.warnings.empty());
}

TEST(FitAccuracy, AutomaticChoiceTakesTheSimplestModelTheDataSupport) {
  std::mt19937_64 rng(23);
  AutoChoice two = fitAuto(twoComponents(rng), {});
  ASSERT_GE(two.chosen, 0);
  EXPECT_EQ(two.candidates[two.chosen].model, "multi");
  EXPECT_EQ(two.candidates[two.chosen].form.p, 2);
  EXPECT_NE(two.reason.find("AICc"), std::string::npos);
  AutoChoice one = fitAuto(synthetic(linearTimes(64, 0.4 / 64), [](double x) { return std::exp(-x / 0.1); }, 0.01, rng), {});
  ASSERT_GE(one.chosen, 0);
  EXPECT_EQ(one.candidates[one.chosen].model, "t2");
  AutoChoice ir = fitAuto(synthetic(logTimes(24, 0.005, 1.6), [](double x) { return std::abs(1 - 1.9 * std::exp(-x / 0.2)); }, 0.01, rng), {});
  ASSERT_GE(ir.chosen, 0);
  EXPECT_EQ(ir.candidates[ir.chosen].model, "ir");
}

}  // namespace
}  // namespace fit
