// The free induction decay the operator sees after a 90-degree pulse, end to end on the virtual
// clock: the program connects to the simulated bench with water in the probe, downloads a
// one-pulse sequence through its own pulse operations, sets the scope by its front-panel keys
// and fetches a long picture. The decay must follow the sample: 1/e of the start at T2*.
//
// With NMR_PICTURE_OUT set, the 2048 samples of channel X are written there (one byte per
// point, as the instrument sends them) for tools/plot-picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/commands.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "sim/bench.h"
#include "sim/sample.h"
#include "sim/transport.h"
#include "tests/support/sample_bench.h"

namespace {

constexpr int kPoints = app::SignalArrays::kPoints;
constexpr int kStepsPerDiv = 30;  // digitiser steps per vertical division
constexpr int kPointsPerDiv = 20;
// The picture's scales: 1E-4 s per division puts T2* of the water sample (1.5 ms) at point 300
// and lets the record run to about 7 T2*; 0.2 V per division gives the 1 V start 150 steps,
// which the zero line moved down by 90 steps keeps clear of the top.
constexpr double kTimeBaseS = 1E-4;
constexpr double kVoltsPerDiv = 0.2;
constexpr int kPositionSteps = -90;

// Water in the probe; the test connects and downloads itself.
struct FidBench : testing_support::SampleBench {
  FidBench()
      : SampleBench("water.smp",
                    {.connect = false, .download = false, .graphics = false, .context = pulse::ContextMenus}) {}

  // Asks for a long picture until it has come; the instrument gives the first record completed
  // after the request, so this takes up to one sequence period. A change to the sequence counts
  // from the next scan the programmer starts, and the scan under way when it was written still
  // records its pulse at the end of its header wait: after a change, wait one sequence period
  // first, so that the picture comes from a scan that began with the change in memory.
  bool longPicture(bool afterChange) {
    if (afterChange) device::waitSeconds(a, a.SequencePeriod);
    return fetchPicture(device::wire::PictureLong, 3 * a.SequencePeriod + 10) &&
           a.device->scope.PictureSettings[device::col::PictureBytes] == kPoints;
  }
  // The mean of `count` long pictures, point by point (index 1..kPoints), as an operator
  // averages a noisy receiver: each picture is a new record with noise of its own.
  bool averagedPicture(int count, bool afterChange) {
    averaged.assign(kPoints + 1, 0.0);
    for (int k = 0; k < count; ++k) {
      if (!longPicture(afterChange && k == 0)) return false;
      for (int p = 1; p <= kPoints; ++p)
        averaged[static_cast<size_t>(p)] += double(a.SignalBuffer.samples[0][static_cast<size_t>(p)]) / count;
    }
    return true;
  }
  double mean(int from, int to) const {
    double s = 0;
    for (int p = from; p <= to; ++p) s += averaged[static_cast<size_t>(p)];
    return s / (to - from + 1);
  }

  std::vector<double> averaged;
};

// The envelope of the FID that sim/README-samples.md promises for one Gaussian component: it
// reaches 1/e exactly at T2*.
double gaussianEnvelope(const sim::Component& c, double t) {
  const double t2p = c.t2StarS / std::sqrt(1 - c.t2StarS / c.t2S);
  return std::exp(-t / c.t2S - (t / t2p) * (t / t2p));
}

TEST(PictureFid, LongPictureAfterANinetyDegreePulseDecaysWithTheSamplesT2Star) {
  FidBench b;
  ASSERT_TRUE(b.loaded);
  ASSERT_EQ(b.sample.components.size(), 1u);
  ASSERT_EQ(b.sample.shape, sim::LineShape::Gaussian);
  const sim::Component& water = b.sample.components[0];
  auto& a = b.a;

  device::connectInstrument(a, 0);
  ASSERT_EQ(a.device->link.connectFailures, 0);
  device::waitSeconds(a, 0.5);
  ASSERT_TRUE(device::readStatus(a, 1));

  // The start-up sequence (one pulse on RF channel 1 that triggers the scope) goes down first;
  // then the commands an experiment would send while it runs: the probe's 90-degree width, a
  // wait of six T1 so every scan starts from equilibrium, and for the first picture no RF at
  // all, which shows the receiver's own zero line.
  a.pulse->ScreenContext = pulse::ContextMenus;
  pulse::downloadSequence(a, false);
  char text[32];
  std::snprintf(text, sizeof text, "WI%g", b.sample.pulse90Us);
  b.command("I1", text);
  std::snprintf(text, sizeof text, "%g", std::ceil(6 * water.t1S));
  b.command("WT", text);
  b.command("I1", "MC0");
  ASSERT_GT(a.SequencePeriod, 6 * water.t1S - 1);
  const auto& row = a.pulse->table.rows[1];
  EXPECT_FLOAT_EQ(row.width, static_cast<float>(b.sample.pulse90Us));
  EXPECT_EQ(row.AC, 5);

  b.set("HR", "RD");
  b.scope("1E-4", ".2", "-90");
  b.set("IS", "RU");

  // The example receiver's noise is 1.2 digitiser steps at 1 V/div, six at 0.2 V/div: sixteen
  // pictures bring it to 1.5 steps a point, 0.3 % of the start over 11 points.
  constexpr int kPictures = 16;
  ASSERT_TRUE(b.averagedPicture(kPictures, true));
  const auto& shown = a.device->scope.PictureSettings;
  EXPECT_EQ(device::TimeBaseTable[static_cast<size_t>(shown[device::col::TimeBase] + 1)],
            static_cast<float>(kTimeBaseS));
  EXPECT_EQ(device::VerticalBaseTable[static_cast<size_t>(shown[device::col::VerticalBase] + 1)],
            static_cast<float>(kVoltsPerDiv));
  EXPECT_NEAR(128 - shown[device::col::VerticalPosition], kPositionSteps, 1);
  // The zero line with the receiver's DC offset, averaged over the whole record.
  const double zero = b.mean(1, kPoints);
  EXPECT_NEAR(zero, 128 + kPositionSteps + b.sample.offsetXV / kVoltsPerDiv * kStepsPerDiv, 1.0);

  // RF on: the next scan tips the magnetisation by 90 degrees.
  b.command("I1", "MC1");
  ASSERT_TRUE(b.averagedPicture(kPictures, true));

  if (const char* out = std::getenv("NMR_PICTURE_OUT")) {
    std::ofstream f(out, std::ios::binary);
    for (int p = 1; p <= kPoints; ++p)
      f.put(static_cast<char>(a.SignalBuffer.samples[0][static_cast<size_t>(p)]));
  }

  // The record starts at the trigger, the leading edge of the pulse; the spins turn at its
  // centre. Point p is (p - 1) x dt after the trigger.
  const double dtS = kTimeBaseS / kPointsPerDiv;
  const double pulseCentreS = b.sample.pulse90Us * 0.5e-6;
  auto pointAt = [&](double sinceTurnS) { return static_cast<int>(std::lround((pulseCentreS + sinceTurnS) / dtS)) + 1; };
  // Means over 11 points (55 us, under 4 % of T2*), so that noise and digitiser steps average out.
  auto amplitudeAt = [&](double sinceTurnS) {
    int p = pointAt(sinceTurnS);
    return b.mean(p - 5, p + 5) - zero;
  };

  // The start: 20 to 60 us after the turn, where the envelope is still above 0.998 and the
  // receiver's dead time (10 us after the pulse's trailing edge, 5 us after the turn) is over.
  // A full 90-degree turn gives the sample's whole amplitude (a 1 us pulse would give a sixth).
  const double start = b.mean(pointAt(20e-6), pointAt(60e-6)) - zero;
  EXPECT_NEAR(start, b.sample.amplitudeV / kVoltsPerDiv * kStepsPerDiv, 3.0);

  // Tolerance, as a share of the start (150 steps): the digitiser step is 0.7 %, the noise of
  // the sixteen pictures' mean 1 % a point and 0.3 % over 11 points; 1.5 % holds them together
  // with room to spare, while a T2* off by 5 % would move the value at T2* by 3.7 % of the start.
  const double tolerance = 0.015;
  const double atT2Star = amplitudeAt(water.t2StarS) / start;
  EXPECT_NEAR(atT2Star, std::exp(-1.0), tolerance) << "T2* " << water.t2StarS << " s";

  // The shape around it: the Gaussian spread makes the decay steepen, unlike one exponential
  // of T2*, which would leave 0.61 at T2*/2 and 0.14 at 2 T2*.
  const struct {
    double timesT2Star;
  } times[] = {{0.25}, {0.5}, {0.75}, {1.5}, {2.0}, {3.0}};
  for (auto [k] : times) {
    const double t = k * water.t2StarS;
    EXPECT_NEAR(amplitudeAt(t) / start, gaussianEnvelope(water, t), tolerance) << k << " T2*";
  }
  EXPECT_FALSE(b.pc.hasFile("diary.chk")) << b.pc.readFile("diary.chk");
}

}  // namespace
