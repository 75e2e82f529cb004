// The spin-echo method file of the starter directory on the simulated instrument: RELAXT2.PLS is
// loaded with its scope parameters, downloaded and played on water; the scope, triggered by the
// sequence's third pulse, sees the echo at 2 tau, and the echo falls as exp(-2 tau / T2) of the
// sample as tau is stepped the way the T2 table steps it (delay of pulse 2, its group following).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/commands.h"
#include "pulse/download.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "sim/bench.h"
#include "sim/pulse_programmer.h"
#include "sim/sample.h"
#include "sim/transport.h"
#include "tests/support/sample_bench.h"
#include "tests/support/screen_helpers.h"

namespace {

// Water as data/water.smp describes it, with a stronger receiver output (so the 8-bit picture
// resolves the echo finely at 1 V/div) and no DC offsets (so the zero line is the picture's);
// the instrument not connected first, the method files in the working directory.
struct EchoBench : testing_support::SampleBench {
  EchoBench()
      : SampleBench("water.smp", {.adjust =
                                      [](sim::Sample& s) {
                                        s.amplitudeV = 3.0;
                                        s.offsetXV = s.offsetYV = 0;
                                      },
                                  .connect = false,
                                  .download = false,
                                  .graphics = false,
                                  .context = pulse::ContextMenus,
                                  .keepScans = true}) {
    testing_support::copyDataFiles(pc, {"RELAXT2.PLS", "RELAXT2.INI"});
  }

  void run() {
    std::string v = "RU";
    device::setScopeParameter(a, "IS", v);
    v = "RD";
    device::setScopeParameter(a, "HR", v);
  }
  // Steps tau as the T2 table does (the delay of pulse 2 in seconds; the D group carries pulse
  // 3 along), and sends the sequence again.
  void setTau(double tauS) {
    std::string function = "I2", argument = "DE" + std::to_string(tauS);
    pulse::applyParameterCommand(a, function, argument);
    ASSERT_NE(function, "ERROR") << argument;
    pulse::downloadSequence(a, false);
    run();
  }
  // One short picture of the record that follows the request; returns the mean height of its
  // first points above the zero line, in digitiser steps.
  double echoSteps() {
    auto& scope = a.device->scope;
    for (int picture = 0; picture < 2; ++picture) {  // the first may come from a scan under way
      fetchPicture(device::wire::PictureShort, 400 * 0.25);
      EXPECT_EQ(scope.pictureNotReady, 0);
    }
    const auto& x = a.SignalBuffer.samples[0];
    const int zero = 128 + (128 - scope.ScopeSettings[0][device::col::VerticalPosition]);
    double sum = 0;
    for (int k = 1; k <= 10; ++k) sum += x[static_cast<size_t>(k)] - zero;
    return sum / 10;
  }
};

TEST(SpinEchoMethod, TheEchoOfRelaxT2FallsWithTheSamplesT2) {
  EchoBench e;
  pulse::loadPulseFile(e.a, "RELAXT2.PLS", false);
  ASSERT_EQ(e.a.LastError, 0);
  ASSERT_EQ(e.a.pulse->table.count, 3);
  const double t2S = e.sample.components.at(0).t2S;

  const double taus[] = {0.05, 0.25, 0.5};
  std::vector<double> heights;
  for (double tau : taus) {
    SCOPED_TRACE(tau);
    e.setTau(tau);
    e.plans.clear();
    heights.push_back(e.echoSteps());
    // The scope is triggered 2 tau after the leading edge of the PI/2 pulse.
    ASSERT_FALSE(e.plans.empty());
    const sim::ScanPlan& scan = e.plans.back();
    double rfStart = -1, triggerStart = -1;
    for (const auto& out : scan.outputs) {
      if (out.rf() && rfStart < 0) rfStart = out.startS;
      if (out.trigger() && triggerStart < 0) triggerStart = out.startS;
    }
    ASSERT_GE(rfStart, 0);
    ASSERT_GE(triggerStart, 0);
    EXPECT_NEAR(triggerStart - rfStart, 2 * tau, 2e-6);
  }
  // An echo, not the long-gone FID: nearly the whole magnetisation is back at 2 tau (1 V/div,
  // 30 steps a division).
  const double fullSteps = e.sample.amplitudeV * 30;
  EXPECT_GT(heights[0], 0.8 * fullSteps * std::exp(-2 * taus[0] / t2S));
  for (size_t k = 1; k < heights.size(); ++k) {
    SCOPED_TRACE(taus[k]);
    EXPECT_NEAR(heights[k] / heights[0], std::exp(-2 * (taus[k] - taus[0]) / t2S), 0.02);
  }
}

}  // namespace
