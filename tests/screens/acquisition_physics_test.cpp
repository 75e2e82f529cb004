// What the acquisition modes do to a real signal, on the simulated bench with water in the probe
// (data/water.smp: receiver noise of about a digitiser step, DC offsets, channel imbalance):
// averaging lowers the noise as 1/sqrt(N), Cyclops takes the receiver offsets out, and Average
// Vector of a signal off resonance follows the magnitude envelope where each channel swings.
// Each test prints the figures it measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/entries.h"
#include "core/numtext.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/commands.h"
#include "pulse/download.h"
#include "processing/export.h"
#include "processing/review.h"
#include "pulse/state.h"
#include "signal/acquire.h"
#include "signal/signal_file.h"
#include "signal/state.h"
#include "sim/bench.h"
#include "sim/sample.h"
#include "tests/support/run_command.h"
#include "tests/support/sample_bench.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/sim_link.h"
#include "tests/support/testpc.h"

namespace {

namespace col = device::col;
constexpr int kPoints = app::SignalArrays::kPoints;
constexpr int kStepsPerDiv = 30;
constexpr double kPointS = 1E-4 / 20;  // 1E-4 s per division, 20 points per division

struct PhysBench : testing_support::SampleBench {
  template <class Adjust>
  PhysBench(int instruments, Adjust adjust) : SampleBench("water.smp", instruments, adjust) {}
  explicit PhysBench(int instruments) : SampleBench("water.smp", instruments) {}
  // A pulse of `degrees` on RF channel 1 (0: no RF), then a wait of six T1 so every scan starts
  // from equilibrium; the scope at 1E-4 s per division with the zero line at 128.
  void sequence(double degrees, const char* voltsPerDiv) {
    char text[32];
    if (degrees > 0) {
      std::snprintf(text, sizeof text, "WI%g", sample.pulse90Us * degrees / 90);
      command("I1", text);
    } else {
      command("I1", "MC0");
    }
    std::snprintf(text, sizeof text, "%g", degrees > 0 ? std::ceil(6 * sample.components[0].t1S) : 0.11);
    command("WT", text);
    scope("1E-4", voltsPerDiv, "0");
  }
  double stepsPerVolt() const {
    const int code = a.device->scope.ScopeSettings[0][col::VerticalBase];
    return kStepsPerDiv / device::VerticalBaseTable[static_cast<size_t>(code + 1)];
  }
  // Point of a time after the centre of the pulse (the record starts at its leading edge).
  int pointAt(double sinceTurnS) const {
    return static_cast<int>(std::lround((sample.pulse90Us * 0.5e-6 + sinceTurnS) / kPointS)) + 1;
  }
};

double mean(const std::vector<double>& v, int from, int to) {
  double s = 0;
  for (int p = from; p <= to; ++p) s += v[static_cast<size_t>(p)];
  return s / (to - from + 1);
}
double spread(const std::vector<double>& v, int from, int to) {
  const double m = mean(v, from, to);
  double s = 0;
  for (int p = from; p <= to; ++p) s += (v[static_cast<size_t>(p)] - m) * (v[static_cast<size_t>(p)] - m);
  return std::sqrt(s / (to - from));
}
// The averaged signal of one channel as the values hold it, per sweep.
std::vector<double> perSweep(const app::App& a, int channel, int n, double sweeps) {
  std::vector<double> v(static_cast<size_t>(n) + 1);
  for (int p = 1; p <= n; ++p) v[static_cast<size_t>(p)] = a.SignalBuffer.values[channel][p] / sweeps;
  return v;
}

TEST(AcquisitionPhysics, AveragedBaselineNoiseFallsAsOneOverTheRootOfTheSweeps) {
  // No RF: the picture is the receiver's noise on its offset. On the computer the long picture
  // is averaged point by point; in the instrument the averaged picture is the record's first 1024 points.
  PhysBench b(1);
  b.sequence(0, "1");
  const double noiseSteps = b.sample.noiseRmsV * b.stepsPerVolt();
  std::printf("receiver noise %.2f digitiser steps\n", noiseSteps);
  double single = 0;
  for (int n : {1, 4, 16, 64}) {
    b.a.signal->averageBlockLimit = 1;
    float i1 = 0, i2 = 0;
    sig::acquireAverage(b.a, n, sig::LongPicture, i1, i2);
    ASSERT_EQ(b.a.device->scope.ScopeSettings[0][col::PictureBytes], kPoints);
    const double computer = spread(perSweep(b.a, 0, kPoints, n), 1, kPoints);
    if (n == 1) single = computer;
    double instrument = 0;
    if (n > 1) {
      b.a.signal->averageBlockLimit = 128;
      sig::acquireAverage(b.a, n, sig::LongPicture, i1, i2);
      ASSERT_EQ(b.a.device->scope.ScopeSettings[0][col::PictureBytes], 1024);
      instrument = spread(perSweep(b.a, 0, 1024, n), 1, 1024);
    }
    const double expected = single / std::sqrt(n);
    std::printf("N=%2d  computer %.4f steps (x sqrt N: %.4f)", n, computer, computer * std::sqrt(n));
    if (n > 1) std::printf("  instrument %.4f steps (x sqrt N: %.4f)", instrument, instrument * std::sqrt(n));
    std::printf("\n");
    EXPECT_NEAR(computer / expected, 1.0, 0.15) << n;
    if (n > 1) {
      EXPECT_NEAR(instrument / expected, 1.0, 0.15) << n;
    }
  }
  EXPECT_NEAR(single, std::sqrt(noiseSteps * noiseSteps + 1.0 / 12), 0.15 * noiseSteps)
      << "one picture: the receiver noise and the digitiser's rounding";
}

TEST(AcquisitionPhysics, CyclopsTakesTheReceiverOffsetsOut) {
  // A 30-degree pulse keeps the signal of both signs on the screen at 0.2 V per division, where
  // the offsets of the receiver are several digitiser steps.
  PhysBench b(2);
  b.sequence(30, ".2");
  const double spv = b.stepsPerVolt();
  const int n = kPoints, tail = n - n / 10;

  // One picture as it comes: its tail, long after the FID, lies at the zero line plus the offset.
  b.set("HR", "RD");
  b.set("IS", "RU");
  device::waitSeconds(b.a, b.a.SequencePeriod);
  b.a.device->scope.pictureNotReady = 1;
  float i1 = 0, i2 = 0;
  ASSERT_TRUE(sig::acquireSingle(b.a, sig::LongPicture, i1, i2));
  std::vector<double> x(n + 1), y(n + 1);
  for (int p = 1; p <= n; ++p) {
    x[static_cast<size_t>(p)] = b.a.SignalBuffer.samples[0][p] - 128.0;
    y[static_cast<size_t>(p)] = b.a.SignalBuffer.samples[1][p] - 128.0;
  }
  const double singleX = mean(x, tail, n), singleY = mean(y, tail, n);
  std::printf("Single baseline X %+.2f Y %+.2f steps (offsets %+.2f %+.2f)\n", singleX, singleY,
              b.sample.offsetXV * spv, b.sample.offsetYV * spv);
  EXPECT_NEAR(singleX, b.sample.offsetXV * spv, 1.0);
  EXPECT_NEAR(singleY, b.sample.offsetYV * spv, 1.0);
  ASSERT_GT(std::abs(singleX), 3.0);
  ASSERT_GT(std::abs(singleY), 2.0);

  const int cycles = 4;
  sig::acquireCyclops(b.a, cycles, sig::LongPicture, i1, i2);
  ASSERT_EQ(b.a.device->scope.ScopeSettings[0][col::PictureBytes], n);
  // The combination before the baseline is taken off: -values / (4 x cycles).
  std::vector<double> cx(n + 1), cy(n + 1);
  for (int p = 1; p <= n; ++p) {
    cx[static_cast<size_t>(p)] = -b.a.SignalBuffer.values[0][p] / (4.0 * cycles);
    cy[static_cast<size_t>(p)] = -b.a.SignalBuffer.values[1][p] / (4.0 * cycles);
  }
  const double baseX = mean(cx, tail, n), baseY = mean(cy, tail, n);
  // The FID itself: the full signal of a 30-degree pulse on X, the mean of both detectors.
  const double start = mean(cx, b.pointAt(50e-6), b.pointAt(150e-6));
  const double expected = b.sample.amplitudeV * 0.5 * spv * (1 + b.sample.gainY) / 2;
  std::printf("Cyclops baseline X %+.2f Y %+.2f steps; start %.1f steps (expected %.1f)\n", baseX, baseY, start,
              expected);
  EXPECT_LT(std::abs(baseX), 1.0);
  EXPECT_LT(std::abs(baseY), 1.0);
  EXPECT_NEAR(start, expected, 0.05 * expected);
  // The result shown: the same, with the baseline off.
  EXPECT_NEAR(b.a.SignalBuffer.samples[0][b.pointAt(100e-6)], expected, 0.1 * expected);
  EXPECT_EQ(b.a.pulse->table.rows[1].MC, 1) << "the phases are back where they started";
}

// The sign of a Cyclops signal is that of the signal itself, as one picture at the sequence's
// own phase shows it above the zero line (the simulated truth: a 30-degree pulse on channel 1
// gives an FID above zero on X). The run shows it so; stored and read back, handed to the
// outside programs, converted to a table and read by nmr-fit, it keeps that sign, and review
// draws what the run drew.
TEST(AcquisitionPhysics, ACyclopsSignalKeepsItsSignFromTheRunToEveryReader) {
  PhysBench b(2);
  b.sequence(30, ".2");
  const int n = kPoints, at = b.pointAt(100e-6);
  b.set("HR", "RD");
  b.set("IS", "RU");
  device::waitSeconds(b.a, b.a.SequencePeriod);
  b.a.device->scope.pictureNotReady = 1;
  float i1 = 0, i2 = 0;
  ASSERT_TRUE(sig::acquireSingle(b.a, sig::LongPicture, i1, i2));
  const double zero = 256 - b.a.device->scope.ScopeSettings[0][col::VerticalPosition];
  const double single = b.a.SignalBuffer.samples[0][at] - zero - b.sample.offsetXV * b.stepsPerVolt();
  ASSERT_GT(single, 10) << "the FID of the picture lies above its zero line";

  const int cycles = 4;
  // The integral between two cursors about 100 us, as a run of an experiment records it.
  b.a.signal->cursorMode = 2;
  b.a.signalCursors[1] = at - 10;
  b.a.signalCursors[2] = at + 10;
  sig::acquireCyclops(b.a, cycles, sig::LongPicture, i1, i2);
  const auto shown = b.a.SignalBuffer.samples;
  std::printf("FID at 100 us: one picture %+.1f steps, Cyclops run %+d steps\n", single, shown[0][at]);
  EXPECT_NEAR(shown[0][at], single, 0.2 * single) << "the run shows the signal as the picture does";
  EXPECT_GT(i1, 0) << "and its integral";

  // Handed on from the run itself (the signal monitor's quick export).
  processing::WriteMatlabFile(b.a, "RUN.DAT", false);
  const std::vector<std::string> quick = testing_support::linesOf(b.pc.readFile("drive/matlab/RUN.mat"));
  ASSERT_EQ(quick.size(), static_cast<size_t>(n));
  EXPECT_GT(std::stod(quick[static_cast<size_t>(at - 1)]), 0) << quick[static_cast<size_t>(at - 1)];

  std::string name = "CYC001.DAT";
  sig::SaveSignalFile(b.a, name, cycles, sig::ModeCyclops, {.useGivenComment = true, .comment = "cyclops"});
  ASSERT_TRUE(b.pc.hasFile(name));
  b.a.SignalBuffer = {};
  std::string comment;
  long count = 0;
  sig::ProcessingMode mode = sig::ModeNone;
  int channels = 0;
  ASSERT_EQ(sig::LoadSignalFile(b.a, name, comment, count, mode, channels, false), 1);
  int differ = 0;
  for (int ch = 0; ch < 2; ++ch)
    for (int p = 1; p <= n; ++p) differ += b.a.SignalBuffer.samples[ch][p] != shown[ch][p];
  EXPECT_EQ(differ, 0) << "review draws the samples the run drew";
  EXPECT_TRUE(b.a.signal->samplesAroundZero) << "and around the zero line, as the run drew them";

  // The table of the conversion: the local integral near 100 us has the signal's sign.
  ASSERT_TRUE(processing::writeSignalTable(b.a, 300, count));
  const std::vector<std::string> table = testing_support::linesOf(b.pc.readFile("TEMP.RES"));
  ASSERT_GT(table.size(), 5u);
  app::ItemReader row(table[static_cast<size_t>((at - 2) / 6)]);
  double t = 0, unused = 0, integral = 0;
  ASSERT_TRUE(row.nextNumber(t) && row.nextNumber(unused) && row.nextNumber(integral));
  EXPECT_GT(integral, 0) << table[static_cast<size_t>((at - 2) / 6)];

  // The outside programs get the signal as the run showed it.
  processing::WriteMatlabFile(b.a, name, true);
  const std::vector<std::string> matlab =
      testing_support::linesOf(b.pc.readFile("drive/matlab/CYC001.mat"));
  ASSERT_EQ(matlab.size(), static_cast<size_t>(n));
  EXPECT_GT(std::stod(matlab[static_cast<size_t>(at - 1)]), 0) << matlab[static_cast<size_t>(at - 1)];

  // nmr-fit reads the same sign: the amplitude of the decay is positive.
  const std::string program = std::string(NMR_BINARY_DIR) + "/nmr-fit";
  const std::string json =
      testing_support::commandOutput(program + " t2 --from 1e-4 --to 2e-3 --json " + (b.pc.dir / name).string() + " 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex(R"("A": \{"value": ([0-9.e+-]+))"))) << json;
  EXPECT_GT(std::stod(m[1]), 0) << json;
}

TEST(AcquisitionPhysics, AverageVectorOffResonanceFollowsTheMagnitudeEnvelope) {
  // 1 kHz off resonance: each channel swings through zero every half millisecond, the
  // magnitude only decays. A balanced receiver, so that the magnitude has no ripple of its own.
  PhysBench b(2, [](sim::Sample& s) {
    s.components[0].offsetHz = 1000;
    s.gainY = 1;
    s.quadratureErrorDeg = 0;
  });
  b.sequence(90, ".5");
  const double spv = b.stepsPerVolt();
  const double amplitude = b.sample.amplitudeV * spv;
  const sim::Component& water = b.sample.components[0];
  auto envelope = [&](double t) {
    const double t2p = water.t2StarS / std::sqrt(1 - water.t2StarS / water.t2S);
    return std::exp(-t / water.t2S - (t / t2p) * (t / t2p));
  };
  auto around = [&](int channel, int p) {
    double s = 0;
    for (int q = p - 5; q <= p + 5; ++q) s += b.a.SignalBuffer.samples[channel][q];
    return s / 11;
  };

  // One picture first: channel X swings to below its zero line within the first millisecond.
  b.set("HR", "RD");
  b.set("IS", "RU");
  device::waitSeconds(b.a, b.a.SequencePeriod);
  float i1 = 0, i2 = 0;
  ASSERT_TRUE(sig::acquireSingle(b.a, sig::LongPicture, i1, i2));
  int lowest = 255;
  for (int p = b.pointAt(0); p <= b.pointAt(1e-3); ++p) lowest = std::min<int>(lowest, b.a.SignalBuffer.samples[0][p]);
  EXPECT_LT(lowest, 128 - 0.5 * amplitude) << "the signal is off resonance";

  b.a.signal->vectorBlockLimit = 1;
  sig::acquireVectorAverage(b.a, 4, sig::LongPicture, i1, i2);
  for (double k : {0.1, 0.25, 0.5, 0.75, 1.0, 1.5}) {
    const double t = k * water.t2StarS;
    const double shown = around(0, b.pointAt(t));
    std::printf("t = %.2f T2*: magnitude %.1f steps, envelope %.1f\n", k, shown, amplitude * envelope(t));
    EXPECT_NEAR(shown, amplitude * envelope(t), 0.04 * amplitude) << k << " T2*";
  }
  EXPECT_EQ(b.a.config.selectedInstrument, 0);
}

}  // namespace

// The vector modes hold magnitudes, whose zero is 0 (each channel's baseline is taken off before
// the magnitude is formed), not the picture's zero line: the run shows them from the bottom of
// the window. The conversion to a table gives each point the three magnitudes around it as the
// run showed them, in volt seconds of one picture: an Average Vector file, a Cyclops Vector file
// (four pictures a cycle), and an Average file viewed as its vector sum.
TEST(AcquisitionPhysics, AVectorSignalConvertsToTheMagnitudesTheRunShowed) {
  struct Case {
    const char* name;
    int instruments;
    sig::ProcessingMode mode;
    std::vector<KeyCode> view;  // the keys on the conversion's signal screen
  } cases[] = {
      {"Average Vector", 1, sig::ModeAverageVector, {key::Enter}},
      {"Cyclops Vector", 2, sig::ModeCyclopsVector, {key::Enter}},
      {"Average, its vector sum", 2, sig::ModeAverage, {key::F3, key::Enter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysBench b(c.instruments);
    b.sequence(90, ".2");
    const int at = b.pointAt(100e-6);
    float i1 = 0, i2 = 0;
    // Each sweep a picture of its own, all 2048 points.
    b.a.signal->vectorBlockLimit = 1;
    b.a.signal->averageBlockLimit = 1;
    const int count = 4;
    switch (c.mode) {
      case sig::ModeAverageVector: sig::acquireVectorAverage(b.a, count, sig::LongPicture, i1, i2); break;
      case sig::ModeCyclopsVector: sig::acquireCyclopsVector(b.a, count, sig::LongPicture, i1, i2); break;
      default: sig::acquireAverage(b.a, count, sig::LongPicture, i1, i2); break;
    }
    std::string name = "VEC001.DAT";
    sig::SaveSignalFile(b.a, name, count, c.mode, {.useGivenComment = true, .comment = c.name});
    ASSERT_TRUE(b.pc.hasFile(name));
    const auto run = b.a.SignalBuffer.samples;

    b.a.screens.exponentialAnalysis = [](app::App&, std::string_view, int, bool, app::FitReport) {};
    b.pc.frontend.type(key::Enter);  // the only signal file
    for (KeyCode k : c.view) b.pc.frontend.type(k);
    b.pc.frontend.typeText("300\r");
    processing::ConvertSignalToTable(b.a, false);
    // What the screen showed of the file: the run's own magnitudes, or the vector sum of the
    // averaged channels.
    const auto& shown = c.mode == sig::ModeAverage ? b.a.SignalBuffer.samples : run;
    ASSERT_GT(shown[0][at], 20) << "the magnitude of the FID at 100 us";
    // Read back, the file shows what the run showed (to the rounding of its steps).
    for (int p : {2, at, 1000, 2000})
      EXPECT_NEAR(b.a.SignalBuffer.samples[0][static_cast<size_t>(p)], shown[0][static_cast<size_t>(p)], 1) << "point " << p;

    const std::vector<std::string> table = testing_support::linesOf(b.pc.readFile("TEMP.RES"));
    ASSERT_EQ(table.size(), 341u);
    const double k = 1E-4 * sig::voltsPerDivision(b.a) / 600;
    for (int row : {0, (at - 2) / 6, 100, 300}) {
      const int d = 2 + 6 * row;
      double expected = 0;
      for (int e = d - 1; e <= d + 1; ++e) expected += shown[0][static_cast<size_t>(e)] * k;
      app::ItemReader line(table[static_cast<size_t>(row)]);
      double t = 0, unused = 0, v = 0;
      ASSERT_TRUE(line.nextNumber(t) && line.nextNumber(unused) && line.nextNumber(v));
      if (row == (at - 2) / 6) std::printf("%s at %.0f us: table %.4g V s, the run's magnitudes %.4g V s\n", c.name, t * 1e6, v, expected);
      // The run shows each magnitude rounded down to its step.
      EXPECT_NEAR(v, expected, 3 * k + 0.01 * std::fabs(expected)) << "point " << d;
    }
  }
}
