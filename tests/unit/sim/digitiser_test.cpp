// The receiver and the scope channel's digitiser: volts to picture bytes as the program reads
// them back (zero line at 128 + vertical position, 30 steps per division), coupling, noise.
#include "sim/digitiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using sim::ChannelSettings;
using sim::Coupling;

// Digitises a buffer of a single sample with a resting level of 0 V, so a table row can be checked
// by itself with no earlier points influencing it.
std::uint8_t one(double v, const ChannelSettings& cs) {
  std::uint8_t b = 0;
  sim::digitise(&v, 1, cs, 0.0, &b);
  return b;
}

// Each row follows byte = 128 + position + 30 * volts / voltsPerDiv, rounded and then held to
// 0..255. For 2 V at 0.5 V/div and position -50 that is 128 - 50 + 120 = 198.
TEST(Digitiser, VoltsBecomeStepsAboutTheZeroLineAndClip) {
  struct Case {
    double volts, voltsPerDiv;
    int position;
    int byte;
  };
  // The two fractions of a step pin rounding to the nearest step: 0.4 of a step stays at 128 and
  // 0.6 becomes 129. Position 128 would give 256 and clips to 255. 1e300 must be bounded before
  // any cast, because converting an out-of-range double to an integer is undefined in C++, and NAN
  // has to land on the zero line.
  const Case cases[] = {
      {0, 1, 0, 128},          {1, 1, 0, 158},         {-1, 1, 0, 98},
      {0.005, 0.005, 0, 158},  {20, 20, 0, 158},       {1.0 / 30 * 0.4, 1, 0, 128},
      {1.0 / 30 * 0.6, 1, 0, 129},                     {0, 1, 20, 148},
      {0, 1, -128, 0},         {0, 1, 128, 255},       {2, 0.5, -50, 198},
      {10, 1, 0, 255},         {-10, 1, 0, 0},         {1e300, 1, 0, 255},
      {NAN, 1, 0, 128},
  };
  for (const Case& c : cases) {
    ChannelSettings cs;
    cs.voltsPerDiv = c.voltsPerDiv;
    cs.positionSteps = c.position;
    EXPECT_EQ(one(c.volts, cs), c.byte) << c.volts << " V at " << c.voltsPerDiv << " V/div, VP "
                                        << c.position;
  }
}

// With GND neither the samples nor the 0.5 V resting level may reach the output; only the position
// counts, so every byte is 128 - 10 = 118.
TEST(Digitiser, GroundedInputShowsOnlyTheZeroLine) {
  ChannelSettings cs;
  cs.coupling = Coupling::GND;
  cs.positionSteps = -10;
  std::vector<double> v = {0.7, -3, 100};
  std::vector<std::uint8_t> out(v.size());
  sim::digitise(v.data(), v.size(), cs, 0.5, out.data());
  for (std::uint8_t b : out) EXPECT_EQ(b, 118);
}

TEST(Digitiser, AcCouplingBlocksTheRestingLevelAndLetsAStepDecay) {
  ChannelSettings cs;
  cs.voltsPerDiv = 1;
  cs.timePerDivS = 0.02;  // 1 ms per point
  const double resting = 0.3;
  const std::size_t n = 200;
  // The step record is already 1 V above the resting level at its first point, as if the jump came
  // just before the record began.
  std::vector<double> flat(n, resting), step(n, resting + 1.0);
  std::vector<std::uint8_t> dc(n), ac(n), acStep(n);
  sim::digitise(flat.data(), n, cs, resting, dc.data());
  // The resting level passed in is what the coupling has already settled to. A flat input at that
  // level therefore gives 128 from the first point, with no settling curve.
  cs.coupling = Coupling::AC;
  sim::digitise(flat.data(), n, cs, resting, ac.data());
  sim::digitise(step.data(), n, cs, resting, acStep.data());
  EXPECT_EQ(dc[0], 137);  // 0.3 V = 9 steps above the zero line
  EXPECT_EQ(dc[n - 1], 137);
  for (std::uint8_t b : ac) ASSERT_EQ(b, 128);
  // A 1 V step passes at once and falls to 1/e after the coupling's time constant.
  EXPECT_EQ(acStep[0], 158);
  // Turns the time constant into a point index at 1 ms per point. It has to stay below n, and the
  // last check needs 30 * exp(-199 / atTau) to be under half a step, which holds up to about 48
  // points.
  std::size_t atTau = static_cast<std::size_t>(std::lround(sim::AcCouplingTimeConstantS / 1e-3));
  // 128 + 30 / e is 139.04, so with this tolerance only 139 or 140 passes.
  EXPECT_NEAR(acStep[atTau], 128 + 30 * std::exp(-1.0), 1.0);
  EXPECT_EQ(acStep[n - 1], 128);
}

TEST(Noise, ReproducibleFromItsStartAndNormallyDistributed) {
  // Equal seeds must give bit-identical sequences, hence the exact comparison; a different seed
  // must differ somewhere in 100 draws.
  sim::Noise a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    double x = a.gaussian();
    EXPECT_EQ(x, b.gaussian());
    differs |= x != c.gaussian();
  }
  EXPECT_TRUE(differs);

  sim::Noise n(7);
  const int count = 200000;
  double sum = 0, sum2 = 0;
  int beyond2 = 0;
  for (int i = 0; i < count; ++i) {
    double x = n.gaussian();
    sum += x;
    sum2 += x * x;
    beyond2 += std::abs(x) > 2;
  }
  // The seed is fixed, so the result is the same on each run. The standard error of the mean over
  // 200000 draws is about 0.0022 and that of the mean square about 0.0032, so both tolerances are
  // between four and five of them.
  EXPECT_NEAR(sum / count, 0.0, 0.01);
  EXPECT_NEAR(sum2 / count, 1.0, 0.015);
  // 4.55 % of a normal distribution lies beyond two standard deviations. A uniform one with the
  // same mean and variance ends at 1.73 and would give 0 here.
  EXPECT_NEAR(static_cast<double>(beyond2) / count, 0.0455, 0.003);
}

// X is the real part plus its offset. Y is gainY * (imaginary * cos e + real * sin e) plus its
// offset, so a purely real signal leaks into Y through the quadrature error. Noise is set to 0 to
// allow the 1e-12 tolerance.
TEST(Receiver, OffsetsGainAndQuadratureErrorShapeTheTwoChannels) {
  sim::Sample s;
  s.noiseRmsV = 0;
  s.offsetXV = 0.05;
  s.offsetYV = -0.02;
  s.gainY = 0.9;
  s.quadratureErrorDeg = 5;
  sim::Receiver rx(s, 1);
  const double e = 5 * std::numbers::pi / 180;
  struct Case {
    sim::Signal in;
    double x, y;
  };
  const Case cases[] = {
      {{0, 0}, 0.05, -0.02},
      {{1, 0}, 1.05, 0.9 * std::sin(e) - 0.02},
      {{0, 1}, 0.05, 0.9 * std::cos(e) - 0.02},
      {{-2, 0.5}, -1.95, 0.9 * (0.5 * std::cos(e) - 2 * std::sin(e)) - 0.02},
  };
  for (const Case& c : cases) {
    double x = 0, y = 0;
    rx.convert(&c.in, 1, &x, &y);
    EXPECT_NEAR(x, c.x, 1e-12) << c.in;
    EXPECT_NEAR(y, c.y, 1e-12) << c.in;
  }
  double y = 0;
  rx.convert(&cases[1].in, 1, nullptr, &y);  // one instrument listens to Y only
  EXPECT_NEAR(y, cases[1].y, 1e-12);
  // The resting levels are the outputs for no signal, which here are just the offsets; the phase
  // cycling test hands them to digitise.
  EXPECT_DOUBLE_EQ(rx.restingXV(), 0.05);
  EXPECT_DOUBLE_EQ(rx.restingYV(), -0.02);
}

TEST(Receiver, NoiseHasTheSampleRmsOnEachChannelIndependently) {
  sim::Sample s;
  s.noiseRmsV = 0.02;
  s.offsetXV = s.offsetYV = 0;
  sim::Receiver rx(s, 99);
  const std::size_t n = 50000;
  // The samples start as zero and both offsets are 0, so the sums below hold noise alone. The last
  // check is the correlation of X and Y, whose spread for independent noise is about 1 /
  // sqrt(50000) = 0.0045.
  std::vector<sim::Signal> zero(n);
  std::vector<double> x(n), y(n);
  rx.convert(zero.data(), n, x.data(), y.data());
  double xx = 0, yy = 0, xy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    xx += x[i] * x[i];
    yy += y[i] * y[i];
    xy += x[i] * y[i];
  }
  EXPECT_NEAR(std::sqrt(xx / n), 0.02, 0.0005);
  EXPECT_NEAR(std::sqrt(yy / n), 0.02, 0.0005);
  EXPECT_NEAR(xy / std::sqrt(xx * yy), 0.0, 0.02);
}

// Four pictures of an FID at RF phases 0, 180, 90 and 270 (the program labels them 4, 3, 2, 1)
// combined as the program's phase cycling does, X = (X4 - X3 - Y2 + Y1) / 4 about the zero
// line: the receiver offsets cancel and the FID is left on X, at the mean gain of X and Y.
TEST(Receiver, PhaseCyclingOfTheDigitisedPicturesRemovesReceiverOffsets) {
  sim::Sample s;
  s.amplitudeV = 1.0;
  s.noiseRmsV = 0;
  s.offsetXV = 0.1;
  s.offsetYV = -0.08;
  s.gainY = 0.95;
  s.components = {sim::Component{1, 2.5, 2.0, 0.002, 0}};
  ChannelSettings cs;
  cs.voltsPerDiv = 0.5;
  cs.timePerDivS = 1e-3;
  const std::size_t n = 200;
  const double dt = sim::pointIntervalS(cs.timePerDivS);

  auto picture = [&](double phaseDeg, std::vector<int>& x, std::vector<int>& y) {
    // Spins and receiver are built anew for each picture, so each pulse acts on the same starting
    // state and nothing carries over from the picture before.
    sim::SpinSystem spins(s);
    sim::Receiver rx(s, 5);
    spins.rotate(90, phaseDeg);
    std::vector<sim::Signal> sig(n);
    spins.sample(dt, n, sig.data());
    std::vector<double> xv(n), yv(n);
    rx.convert(sig.data(), n, xv.data(), yv.data());
    std::vector<std::uint8_t> xb(n), yb(n);
    sim::digitise(xv.data(), n, cs, rx.restingXV(), xb.data());
    sim::digitise(yv.data(), n, cs, rx.restingYV(), yb.data());
    x.assign(xb.begin(), xb.end());
    y.assign(yb.begin(), yb.end());
  };
  std::vector<int> x4, y4, x3, y3, x2, y2, x1, y1;
  picture(0, x4, y4);
  picture(180, x3, y3);
  picture(90, x2, y2);
  picture(270, x1, y1);
  for (std::size_t i : {std::size_t{0}, std::size_t{20}, std::size_t{60}}) {
    double expected = 0;
    {
      // The FID itself, without the receiver, in steps.
      sim::SpinSystem spins(s);
      spins.rotate(90, 0);
      spins.evolve(static_cast<double>(i) * dt);
      expected = spins.signal().real() * 30 / cs.voltsPerDiv;
    }
    double single = x4[i] - 128;
    // The zero line needs no subtraction here: 128 enters twice with plus and twice with minus, as
    // do the offsets of X and of Y.
    double cycled = (x4[i] - x3[i] - y2[i] + y1[i]) / 4.0;
    // One picture alone still carries the X offset, 0.1 V * 30 / 0.5 = 6 steps. The tolerance of
    // 0.6 covers the half step lost to rounding.
    EXPECT_NEAR(single - expected, 0.1 * 30 / cs.voltsPerDiv, 0.6) << "point " << i;
    // Two of the four terms come from Y at gain 0.95, so the mean gain is 0.975: an FID of 60
    // steps comes out as 58.5.
    EXPECT_NEAR(cycled, expected * (1 + s.gainY) / 2, 0.6) << "point " << i;
  }
}

}  // namespace
