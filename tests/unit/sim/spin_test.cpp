// The spin system checked against textbook facts of pulsed NMR, not against its own formulas.
#include "sim/spin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using sim::Component;
using sim::LineShape;
using sim::RfPulse;
using sim::Sample;
using sim::Signal;
using sim::SpinSystem;

// The spins alone: the probe's breakthrough and ring-down are off (they have their own test).
Sample oneComponent(double t1S, double t2S, double t2StarS, LineShape shape = LineShape::Gaussian) {
  Sample s;
  s.amplitudeV = 2.0;
  s.pulse90Us = 10.0;
  s.shape = shape;
  s.breakthroughV = 0;
  s.components = {Component{1.0, t1S, t2S, t2StarS, 0.0}};
  return s;
}

// Peak of |signal| within a window of the running spin system (fine sampling).
struct Peak {
  double timeS;
  double height;
};
Peak peakIn(SpinSystem& spins, double windowS, std::size_t points) {
  std::vector<Signal> out(points);
  double dt = windowS / static_cast<double>(points);
  spins.sample(dt, points, out.data());
  Peak p{0, 0};
  for (std::size_t i = 0; i < points; ++i)
    if (std::abs(out[i]) > p.height) p = {static_cast<double>(i) * dt, std::abs(out[i])};
  return p;
}

TEST(SpinSystem, HardPulsesTipEquilibriumByWidthOverNinetyDegreeWidth) {
  struct Case {
    double widthUs, phaseDeg;
    double x, y, mz;  // signal as a fraction of the amplitude, longitudinal magnetisation
  };
  const double r = std::sqrt(0.5);
  const Case cases[] = {
      {10, 0, 1, 0, 0},      // 90 degrees: the whole amplitude
      {10, 90, 0, -1, 0},    // phase 90: a quarter turn clockwise in the X-Y plane
      {10, 180, -1, 0, 0},   //
      {10, 270, 0, 1, 0},    //
      {20, 0, 0, 0, -1},     // 180 degrees: inverted, no signal
      {5, 0, r, 0, r},       // 45 degrees
      {30, 0, -1, 0, 0},     // 270 degrees
      {40, 90, 0, 0, 1},     // full turn
      {0, 0, 0, 0, 1},       // no pulse
  };
  for (const Case& c : cases) {
    SpinSystem spins(oneComponent(2.5, 2.0, 0.002));
    spins.pulse(c.widthUs, c.phaseDeg);
    Signal s = spins.signal() / 2.0;
    SCOPED_TRACE(testing::Message() << "width " << c.widthUs << " phase " << c.phaseDeg);
    EXPECT_NEAR(s.real(), c.x, 1e-4);
    EXPECT_NEAR(s.imag(), c.y, 1e-4);
    EXPECT_NEAR(spins.longitudinal(), c.mz, 1e-4);
  }
}

TEST(SpinSystem, FreeInductionDecayFollowsTheLineAndLeavesNothingAfterIt) {
  // The FID of a line of width 1/T2* is exp(-t/T2) times the line's Fourier transform: for a
  // Gaussian line exp(-(t/T2')^2) with (T2*/T2')^2 = 1 - T2*/T2, for a Lorentzian exp(-t/T2')
  // with 1/T2' = 1/T2* - 1/T2 (one exponential of T2*). Both reach 1/e at T2*. Long after the
  // FID nothing is left: a residue of spins that fail to cancel would bias every integral.
  const double t1 = 2.5, t2 = 2.0, t2Star = 0.0015;
  const double t2p = t2Star / std::sqrt(1 - t2Star / t2);
  struct Case {
    LineShape shape;
    double (*line)(double t, double widthS, double starS, double transverseS);
  };
  const Case cases[] = {
      {LineShape::Gaussian, [](double t, double w, double, double) { return std::exp(-(t / w) * (t / w)); }},
      {LineShape::Lorentzian, [](double t, double, double st, double tt) { return std::exp(-t / st + t / tt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape == LineShape::Gaussian ? "gaussian" : "lorentzian");
    SpinSystem spins(oneComponent(t1, t2, t2Star, c.shape));
    spins.rotate(90, 0);
    // 2048 points over 10 T2*, then 2048 points over the next 4 s (two T2).
    double t = 0, worst = 0, worstAfter = 0;
    for (double dt : {10 * t2Star / 2048, 4.0 / 2048}) {
      std::vector<Signal> fid(2048);
      spins.sample(dt, fid.size(), fid.data());
      for (const Signal& v : fid) {
        const double ideal = std::exp(-t / t2) * c.line(t, t2p, t2Star, t2);
        const double err = std::abs(v / 2.0 - Signal(ideal, 0));
        worst = std::max(worst, err);
        if (t > 5 * t2Star) worstAfter = std::max(worstAfter, err / std::exp(-t / t2));
        t += dt;
      }
    }
    EXPECT_LT(worst, 1e-9);
    EXPECT_LT(worstAfter, 1e-3);  // relative to what T2 leaves, long after the FID
    SpinSystem at(oneComponent(t1, t2, t2Star, c.shape));
    at.rotate(90, 0);
    at.evolve(t2Star);
    EXPECT_NEAR(std::abs(at.signal()) / 2, std::exp(-1.0), 1e-9);
    EXPECT_NEAR(at.signal().imag(), 0.0, 1e-12);  // on resonance the decay stays on X
  }
}

TEST(SpinSystem, SpinEchoAtTwiceTauWithHeightOfTransverseDecay) {
  struct Case {
    double tauS, refocusPhaseDeg;
  };
  const double t2 = 0.08;
  const Case cases[] = {{0.005, 0}, {0.005, 90}, {0.02, 90}, {0.06, 180}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tau " << c.tauS << " phase " << c.refocusPhaseDeg);
    SpinSystem spins(oneComponent(0.1, t2, 0.0005));
    spins.rotate(90, 0);
    spins.evolve(c.tauS);
    EXPECT_LT(std::abs(spins.signal()), 0.01 * 2);  // dephased before the refocusing pulse
    spins.rotate(180, c.refocusPhaseDeg);
    // Look from tau/2 after the refocusing pulse to tau/2 past the expected echo.
    spins.evolve(c.tauS / 2);
    Peak p = peakIn(spins, c.tauS, 4000);
    double echoTime = c.tauS + c.tauS / 2 + p.timeS;
    EXPECT_NEAR(echoTime, 2 * c.tauS, c.tauS / 2000);
    EXPECT_NEAR(p.height / 2, std::exp(-2 * c.tauS / t2), 2e-3);
  }
}

TEST(SpinSystem, InversionRecoveryCrossesZeroAtT1LnTwo) {
  const double t1 = 0.1;
  auto fidAfter = [&](double tiS) {
    SpinSystem spins(oneComponent(t1, 0.08, 0.001));
    spins.pulse(20, 0);
    spins.evolve(tiS);
    spins.pulse(10, 0);
    return spins.signal().real() / 2;
  };
  const double zero = t1 * std::numbers::ln2;
  EXPECT_NEAR(fidAfter(1e-6), -1.0, 1e-3);
  EXPECT_NEAR(fidAfter(zero), 0.0, 1e-3);
  EXPECT_LT(fidAfter(0.9 * zero), -0.05);
  EXPECT_GT(fidAfter(1.1 * zero), 0.05);
  EXPECT_NEAR(fidAfter(10 * t1), 1.0, 1e-3);
}

TEST(SpinSystem, RepeatedPulsesSaturateWhenTheWaitIsShortAgainstT1) {
  // T2 much shorter than the wait, so nothing transverse is left at the next pulse and each
  // pulse sees only what T1 brought back: 1 - exp(-wait/T1).
  const double t1 = 1.0;
  for (double waitS : {0.05, 0.3, 3.0}) {
    SCOPED_TRACE(testing::Message() << "wait " << waitS);
    SpinSystem spins(oneComponent(t1, 0.005, 0.001));
    std::vector<double> heights;
    for (int scan = 0; scan < 6; ++scan) {
      spins.rotate(90, 0);
      heights.push_back(spins.signal().real() / 2);
      spins.evolve(waitS);
    }
    EXPECT_NEAR(heights[0], 1.0, 1e-3);
    for (int scan = 1; scan < 6; ++scan) EXPECT_NEAR(heights[scan], 1 - std::exp(-waitS / t1), 1e-3);
  }
}

TEST(SpinSystem, ResonanceOffsetTurnsTheSignalFromXTowardsY) {
  Sample s = oneComponent(2.5, 2.0, 0.0);
  s.components[0].offsetHz = 250;
  SpinSystem spins(s);
  spins.rotate(90, 0);
  spins.evolve(1e-3);  // a quarter period
  Signal q = spins.signal() / 2.0;
  EXPECT_NEAR(q.real(), 0.0, 1e-9);
  EXPECT_NEAR(q.imag(), std::exp(-1e-3 / 2.0), 1e-9);
}

TEST(SpinSystem, TwoComponentsShareTheAmplitudeAndDecayEachWithItsOwnT2) {
  Sample s;
  s.amplitudeV = 1.0;
  s.pulse90Us = 8.0;
  s.components = {Component{3, 0.1, 0.08, 0.001, 0}, Component{7, 2.5, 2.0, 0.002, 0}};
  for (double tau : {0.01, 0.05, 0.2}) {
    SCOPED_TRACE(testing::Message() << "tau " << tau);
    SpinSystem spins(s);
    spins.pulse(8, 0);
    EXPECT_NEAR(spins.signal().real(), 1.0, 1e-3);
    spins.evolve(tau - 12e-6);  // the refocusing pulse's centre at tau after the first one's
    spins.pulse(16, 90);
    spins.evolve(tau - 8e-6);
    double expected = 0.3 * std::exp(-2 * tau / 0.08) + 0.7 * std::exp(-2 * tau / 2.0);
    EXPECT_NEAR(std::abs(spins.signal()), expected, 2e-3);
  }
}

TEST(SpinSystem, PlayTimesPulsesByTheirCentreAndFillsAPictureAcrossCalls) {
  // One spin-echo scan played in one call, against the same picture taken in three calls
  // (a picture longer than the pieces it is played in), against the step-by-step calls.
  const Sample s = oneComponent(0.1, 0.08, 0.0005);
  const double tau = 0.004, dt = 2e-5;
  const std::size_t n = 600;
  const RfPulse pulses[] = {{0.0, 10, 0}, {tau, 20, 90}};

  std::vector<Signal> whole(n);
  SpinSystem a(s);
  sim::Acquisition acq{0.0, dt, n, whole.data()};
  a.play(pulses, std::span(&acq, 1), n * dt);

  std::vector<Signal> pieces(n, Signal(99, 99));
  SpinSystem b(s);
  double cuts[] = {0.0, 0.00301, 0.0091, n * dt};
  for (int i = 0; i < 3; ++i) {
    std::vector<RfPulse> local;
    for (const RfPulse& p : pulses) local.push_back({p.startS - cuts[i], p.widthUs, p.phaseDeg});
    sim::Acquisition part{-cuts[i], dt, n, pieces.data()};
    b.play(local, std::span(&part, 1), cuts[i + 1] - cuts[i]);
  }

  std::vector<Signal> steps(n);
  SpinSystem c(s);
  c.evolve(5e-6);
  c.rotate(90, 0);
  c.evolve(tau + 10e-6 - 5e-6);
  c.rotate(180, 90);
  // The first point at or after the refocusing pulse's centre, then the rest of the grid.
  std::size_t first = static_cast<std::size_t>(std::ceil((tau + 10e-6) / dt));
  c.evolve(first * dt - (tau + 10e-6));
  c.sample(dt, n - first, steps.data() + first);

  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_NEAR(std::abs(whole[i] - pieces[i]), 0.0, 1e-9) << "point " << i;
    if (i >= first) {
      ASSERT_NEAR(std::abs(whole[i] - steps[i]), 0.0, 1e-9) << "point " << i;
    }
  }
  EXPECT_EQ(whole[0], Signal(0, 0));  // before the first pulse's centre
  EXPECT_NEAR(whole[1].real(), 2.0, 0.01);
  EXPECT_NEAR(std::abs(whole[static_cast<std::size_t>(std::lround(2 * tau / dt)) + 1]), 2.0 * std::exp(-2 * tau / 0.08), 0.01);
  EXPECT_NEAR(a.elapsedS(), n * dt, 1e-12);
  EXPECT_NEAR(b.elapsedS(), n * dt, 1e-12);
}

TEST(SpinSystem, LongPicturePointsMatchTheExactStateAtTheirTimes) {
  // A picture's points follow the state point by point; the last of 2048 must still agree
  // with the state evolved there in one step.
  Sample s = oneComponent(0.1, 0.08, 0.0015);
  s.components[0].offsetHz = 310;
  const std::size_t n = 2048;
  const double dt = 1e-5;
  for (std::size_t i : {std::size_t{1}, std::size_t{700}, n - 1}) {
    SpinSystem picture(s), exact(s);
    picture.rotate(90, 0);
    exact.rotate(90, 0);
    std::vector<Signal> out(n);
    picture.sample(dt, n, out.data());
    exact.evolve(static_cast<double>(i) * dt);
    EXPECT_NEAR(std::abs(out[i] - exact.signal()), 0.0, 1e-9) << "point " << i;
  }
}

TEST(SpinSystem, ThreeNinetyDegreePulsesGiveAStimulatedEchoOfHalfTheMagnetisation) {
  // 90 - tau - 90 - T - 90: half the magnetisation is stored along the field for T (relaxing
  // with T1) and comes back as an echo tau after the third pulse: (1/2) exp(-2 tau/T2 - T/T1).
  // The spread has dephased everything else long before.
  const double t1 = 0.5, t2 = 0.1, tau = 0.004, mixing = 0.05;
  SpinSystem spins(oneComponent(t1, t2, 0.0005));
  spins.rotate(90, 0);
  spins.evolve(tau);
  spins.rotate(90, 0);
  spins.evolve(mixing);
  spins.rotate(90, 0);
  SpinSystem atEcho = spins;
  spins.evolve(tau / 2);
  Peak p = peakIn(spins, tau, 4000);
  EXPECT_NEAR(tau / 2 + p.timeS, tau, tau / 2000);
  atEcho.evolve(tau);
  EXPECT_NEAR(std::abs(atEcho.signal()) / 2, 0.5 * std::exp(-2 * tau / t2 - mixing / t1), 1e-9);
}

TEST(SpinSystem, DiffusionInAStaticGradientAttenuatesAHahnEchoMoreThanAnEchoTrain) {
  // A Hahn echo at 2 tau loses exp(-gamma^2 G^2 D x 2 tau^3 / 3) beyond T2; a train of n
  // refocusing pulses spaced 2 tau / n loses only exp(-gamma^2 G^2 D x 2 tau^3 / (3 n^2)).
  Sample s = oneComponent(2.5, 2.0, 0.0015);
  s.gradientTM = 0.1;
  s.components[0].diffusionM2S = 2.3e-9;  // water at room temperature
  const double k = sim::ProtonGamma * sim::ProtonGamma * s.gradientTM * s.gradientTM * 2.3e-9;
  const double tau = 0.01;
  for (int n : {1, 2, 8}) {
    SCOPED_TRACE(testing::Message() << n << " refocusing pulses");
    SpinSystem spins(s);
    spins.rotate(90, 0);
    const double half = tau / n;  // from each echo to the next refocusing pulse
    for (int e = 0; e < n; ++e) {
      spins.evolve(half);
      spins.rotate(180, 90);
      spins.evolve(half);
    }
    const double expected = std::exp(-2 * tau / 2.0 - k * 2 * tau * tau * tau / (3.0 * n * n));
    EXPECT_NEAR(std::abs(spins.signal()) / 2, expected, 1e-6);
  }
  // Without the gradient the same sample's echo knows only T2.
  Sample still = s;
  still.gradientTM = 0;
  SpinSystem spins(still);
  spins.rotate(90, 0);
  spins.evolve(tau);
  spins.rotate(180, 90);
  spins.evolve(tau);
  EXPECT_NEAR(std::abs(spins.signal()) / 2, std::exp(-2 * tau / 2.0), 1e-9);
}

// The echoes of a train of refocusing pulses of angle beta on a line far broader than 1/tau, by
// the extended phase graph (dephasing orders k of F+, F- and Z; a pulse mixes each order's
// three, the time tau moves F+ up and F- down one order): the height of order 0 at each echo.
std::vector<double> phaseGraphEchoes(double betaDeg, double phaseDeg, int echoes) {
  using C = std::complex<double>;
  const int orders = 2 * echoes + 2;
  std::vector<C> fp(static_cast<size_t>(orders)), fm(fp), z(fp);
  auto pulse = [&](double angleDeg, double phase) {
    const double a = angleDeg * std::numbers::pi / 180, p = phase * std::numbers::pi / 180;
    const double c2 = std::cos(a / 2) * std::cos(a / 2), s2 = std::sin(a / 2) * std::sin(a / 2), sn = std::sin(a);
    const C i(0, 1), e1 = std::polar(1.0, p), e2 = std::polar(1.0, 2 * p);
    for (size_t k = 0; k < fp.size(); ++k) {
      const C f = fp[k], g = fm[k], m = z[k];
      fp[k] = c2 * f + e2 * s2 * g - i * e1 * sn * m;
      fm[k] = std::conj(e2) * s2 * f + c2 * g + i * std::conj(e1) * sn * m;
      z[k] = -0.5 * i * std::conj(e1) * sn * f + 0.5 * i * e1 * sn * g + std::cos(a) * m;
    }
  };
  auto dephase = [&] {
    fp.insert(fp.begin(), C(0));
    fp.pop_back();
    fm.erase(fm.begin());
    fm.push_back(C(0));
    fp[0] = std::conj(fm[0]);
  };
  z[0] = 1;
  pulse(90, 0);
  std::vector<double> out;
  for (int e = 0; e < echoes; ++e) {
    dephase();
    pulse(betaDeg, phaseDeg);
    dephase();
    out.push_back(std::abs(fp[0]));
  }
  return out;
}

TEST(SpinSystem, ATrainOfImperfectRefocusingPulsesGivesTheEchoesOfThePhaseGraph) {
  // Refocusing 90 degrees out of phase with the excitation (CPMG) keeps every echo near full
  // height however wrong the angle; in phase with it (CP) the error adds up from echo to echo.
  struct Case {
    double betaDeg, phaseDeg;
  };
  for (const Case& c : {Case{160, 90}, Case{198, 90}, Case{160, 0}, Case{198, 0}}) {
    SCOPED_TRACE(testing::Message() << "refocusing " << c.betaDeg << " degrees at phase " << c.phaseDeg);
    const int echoes = 8;
    const double tau = 0.005;
    const std::vector<double> expected = phaseGraphEchoes(c.betaDeg, c.phaseDeg, echoes);
    SpinSystem spins(oneComponent(1e4, 1e4, 0.0005));  // no relaxation to speak of; T2* << tau
    spins.rotate(90, 0);
    for (int e = 0; e < echoes; ++e) {
      spins.evolve(tau);
      spins.rotate(c.betaDeg, c.phaseDeg);
      spins.evolve(tau);
      EXPECT_NEAR(std::abs(spins.signal()) / 2, expected[static_cast<size_t>(e)], 1e-4) << "echo " << e + 1;
    }
    if (c.phaseDeg == 90) {
      EXPECT_GT(*std::min_element(expected.begin(), expected.end()), 0.96);
    } else {
      EXPECT_LT(expected[5], 0.3);
    }
  }
}

TEST(SpinSystem, ASpreadOfTheRfFieldShortensTheNinetyAndLeavesA180Imperfect) {
  // With the nutation angle spread normally about its mean (rms share sigma), a nominal 90
  // gives the mean of sin(90 b): exp(-(pi sigma / 2)^2 / 2); a nominal 180 leaves the mean of
  // cos(180 b) along the field: -exp(-(pi sigma)^2 / 2).
  for (double sigma : {0.05, 0.15}) {
    SCOPED_TRACE(sigma);
    Sample s = oneComponent(2.5, 2.0, 0.0015);
    s.b1Spread = sigma;
    const double pi = std::numbers::pi;
    SpinSystem ninety(s);
    ninety.rotate(90, 0);
    EXPECT_NEAR(ninety.signal().real() / 2, std::exp(-pi * pi * sigma * sigma / 8), 2e-4);
    SpinSystem inversion(s);
    inversion.rotate(180, 0);
    EXPECT_NEAR(inversion.longitudinal(), -std::exp(-pi * pi * sigma * sigma / 2), 2e-4);
  }
}

TEST(SpinSystem, TheProbeRingsDownForItsDeadTimeAfterEveryPulse) {
  // During the pulse the receiver sees the breakthrough in the pulse's phase; after it the
  // ring-down falls to 1/1000 of that in the dead time, and then to nothing. A picture taken
  // in pieces shows the same ring-down as one taken in one call.
  Sample s = oneComponent(2.5, 2.0, 0.0015);
  s.breakthroughV = 5;
  s.deadTimeUs = 10;
  const double dt = 1e-6;
  const std::size_t n = 60;
  const RfPulse pulse{2e-6, 10, 90};  // 2 to 12 us, phase 90: the breakthrough is on -Y
  std::vector<Signal> whole(n), pieces(n);
  SpinSystem a(s), b(s), spinsOnly(oneComponent(2.5, 2.0, 0.0015));
  sim::Acquisition acq{0, dt, n, whole.data()};
  a.play(std::span(&pulse, 1), std::span(&acq, 1), n * dt);
  std::vector<Signal> clean(n);
  sim::Acquisition acqClean{0, dt, n, clean.data()};
  spinsOnly.play(std::span(&pulse, 1), std::span(&acqClean, 1), n * dt);
  // Cut inside the pulse, after its centre and inside the ring-down.
  const double cuts[] = {0, 4.5e-6, 7.5e-6, 15.5e-6, n * dt};
  for (int i = 0; i + 1 < 5; ++i) {
    RfPulse local{pulse.startS - cuts[i], pulse.widthUs, pulse.phaseDeg};
    sim::Acquisition part{-cuts[i], dt, n, pieces.data()};
    b.play(std::span(&local, 1), std::span(&part, 1), cuts[i + 1] - cuts[i]);
  }
  auto probe = [&](std::size_t i) { return whole[i] - clean[i]; };
  EXPECT_NEAR(std::abs(probe(0)), 0.0, 1e-12);  // before the pulse
  EXPECT_NEAR(probe(5).imag(), -5.0, 1e-9);     // during it
  EXPECT_NEAR(probe(5).real(), 0.0, 1e-9);
  EXPECT_NEAR(std::abs(probe(22)), 5.0 / 1000, 1e-6);  // the dead time after the trailing edge
  EXPECT_NEAR(std::abs(probe(17)), 5.0 * std::pow(1000.0, -0.5), 1e-6);
  EXPECT_LT(std::abs(probe(40)), 1e-6);
  for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(std::abs(whole[i] - pieces[i]), 0.0, 1e-9) << "point " << i;
}

}  // namespace
