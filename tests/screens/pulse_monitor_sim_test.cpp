// The pulse program monitor against the simulated instrument on the virtual clock: a typed
// width reaches the programmer as one record frame and turns the spins by its new angle, a
// delay stepped with Right moves the spin echo of RELAXT2, and the pulse output switch keeps
// the scope stopped.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/download.h"
#include "pulse/encoding.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "sequence/monitor.h"
#include "signal/state.h"
#include "sim/bench.h"
#include "sim/instrument.h"
#include "sim/log.h"
#include "sim/sample.h"
#include "tests/support/sample_bench.h"
#include "tests/support/screen_helpers.h"

namespace {

// Water with a stronger receiver and no DC offsets, so that the 8-bit picture resolves the start
// of the FID finely and its zero line is the picture's; connected, the menus' context set.
struct MonitorBench : testing_support::SampleBench {
  MonitorBench()
      : SampleBench("water.smp", {.adjust = [](sim::Sample& s) { s.offsetXV = s.offsetYV = 0; },
                                  .download = false,
                                  .graphics = false,
                                  .context = pulse::ContextMenus,
                                  .keepScans = true}) {}
  // Runs the monitor over the keys (the last one leaves it).
  void run(std::initializer_list<KeyCode> keys) {
    for (KeyCode k : keys) pc.frontend.type(k);
    sequence::runPulseMonitor(a);
  }
  std::vector<std::string> framesSince(size_t from) {
    std::vector<std::string> out;
    const auto& e = bench->log().entries();
    for (size_t i = from; i < e.size(); ++i)
      if (e[i].kind == sim::LogKind::Frame && e[i].unit == 1) out.push_back(e[i].text);
    return out;
  }
  // The mean of `count` long pictures taken after one sequence period (so that they come from
  // scans that began with the memory as it is now), point by point. The first picture is left
  // out: the record the scope kept from before it was stopped and started again may be older.
  std::vector<double> averagedPicture(int count) {
    std::vector<double> mean(2049, 0.0);
    device::waitSeconds(a, a.SequencePeriod);
    for (int k = -1; k < count; ++k) {
      fetchPicture(device::wire::PictureLong, 200 * 0.25);
      EXPECT_EQ(a.device->scope.pictureNotReady, 0);
      if (k < 0) continue;
      for (int p = 1; p <= 2048; ++p) mean[static_cast<size_t>(p)] += a.SignalBuffer.samples[0][static_cast<size_t>(p)] / double(count);
    }
    return mean;
  }
};

TEST(PulseMonitorOnTheInstrument, TypedWidthIsOneRecordFrameAndTurnsTheSpinsByItsAngle) {
  MonitorBench b;
  auto& t = b.a.pulse->table;
  const double w90 = b.sample.pulse90Us;
  // One pulse of 90 degrees on RF channel 1 that triggers the scope, a wait of six T1.
  t.count = 1;
  t.rows[1] = {{0, pulse::Seconds}, static_cast<float>(w90), 1, 5, 0, 0};
  t.RP = 1;  // RP 0 would send the shortest wait
  t.N = 0;
  t.WT = static_cast<float>(std::ceil(6 * b.sample.components.at(0).t1S));
  pulse::downloadSequence(b.a, false);
  b.set("HR", "RD");
  b.scope("1E-4", ".2", "-90");
  b.set("IS", "RU");
  // The start of the FID: 20 to 60 µs after the turn (points 5 to 13 at 5 µs a point), above
  // the zero line of the picture (128 - 90).
  auto start = [](const std::vector<double>& pic) {
    double s = 0;
    for (int p = 6; p <= 14; ++p) s += pic[static_cast<size_t>(p)];
    return s / 9 - (128 - 90);
  };
  const double full = start(b.averagedPicture(8));
  ASSERT_GT(full, 100);

  // In the monitor: the width field of pulse 1, typed 3.33 and Enter (30 degrees), then Esc.
  const size_t logFrom = b.bench->log().entries().size();
  b.pc.frontend.type({key::Down, key::Down});
  b.pc.frontend.typeText("3.33");
  b.run({key::Enter, key::Esc});
  EXPECT_FLOAT_EQ(t.rows[1].width, 3.33f);
  // The monitor's start sends the whole sequence (memory, counter, prescaler, loop address);
  // the typed width is one record frame of pulse 1 after it.
  std::vector<std::string> frames = b.framesSince(logFrom);
  ASSERT_EQ(frames.size(), 5u) << ::testing::PrintToString(frames);
  pulse::Record r = pulse::pulseRecord(t, 1);
  char expected[64];
  std::snprintf(expected, sizeof expected, "frame 00FC %02X %02X %02X %02X ok", r[0], r[1], r[2], r[3]);
  EXPECT_EQ(frames[4], expected);

  b.set("HR", "RD");
  b.set("IS", "RU");
  const double turned = start(b.averagedPicture(8));
  const double angle = M_PI / 2 * 3.33 / w90;
  EXPECT_NEAR(turned / full, std::sin(angle), 0.02) << "full " << full << " turned " << turned;
}

TEST(PulseMonitorOnTheInstrument, RightOnTheDelayOfRelaxT2MovesTheEchoByTwiceTheStep) {
  MonitorBench b;
  testing_support::copyDataFiles(b.pc, {"RELAXT2.PLS", "RELAXT2.INI"});
  pulse::loadPulseFile(b.a, "RELAXT2.PLS", false);
  auto& t = b.a.pulse->table;
  ASSERT_EQ(t.count, 3);
  const double tauS = t.rows[2].delay.seconds();
  // The echo time of a scan: from the leading edge of the first RF pulse to the trigger, which
  // the D group keeps at the echo.
  auto echoTime = [&b]() {
    const sim::ScanPlan& scan = b.plans.back();
    double rf = -1, trigger = -1;
    for (const auto& out : scan.outputs) {
      if (out.rf() && rf < 0) rf = out.startS;
      if (out.trigger() && trigger < 0) trigger = out.startS;
    }
    return trigger - rf;
  };
  // Pulse 2 (Right on the pulse field), its delay field, Right: one step of the leading digit.
  b.pc.frontend.type({key::Right, key::Down, key::Right});
  // A few seconds of the live screen after the step, then Esc.
  b.pc.frontend.typeAt(b.pc.clock.monotonic() + 2 * b.a.SequencePeriod + 30, key::Esc);
  b.plans.clear();
  b.run({});
  const double stepS = t.rows[2].delay.seconds() - tauS;
  EXPECT_NEAR(stepS, 0.010, 1e-9);
  EXPECT_NEAR(t.rows[3].delay.seconds(), tauS + stepS, 1e-9);  // the group follows
  ASSERT_FALSE(b.plans.empty());
  EXPECT_NEAR(echoTime(), 2 * (tauS + stepS), 2e-6);
  EXPECT_NEAR(echoTime() - 2 * tauS, 2 * stepS, 2e-6);
}

TEST(PulseMonitorOnTheInstrument, WithThePulseOutputOffEveryKeyStopsARunningScope) {
  MonitorBench b;
  auto& t = b.a.pulse->table;
  t.count = 1;
  t.rows[1] = {{0, pulse::Seconds}, 5, 1, 5, 0, 0};
  t.WT = 0.2f;
  // The delivered edition starts with the pulse output on: the scope runs. F3 switches it off
  // and the scope stops; Left on VB starts it for the knob key, and the end of the key stops it.
  const size_t from = b.bench->log().entries().size();
  b.pc.frontend.type(key::F3);
  for (int i = 0; i < 11; ++i) b.pc.frontend.type(key::Down);
  b.run({key::Left, key::Esc});
  std::vector<std::string> runStop;
  const auto& e = b.bench->log().entries();
  for (size_t i = from; i < e.size(); ++i)
    if (e[i].kind == sim::LogKind::Setting && e[i].text.rfind("IS ", 0) == 0) runStop.push_back(e[i].text);
  EXPECT_EQ(runStop, (std::vector<std::string>{"IS 8", "IS 0", "IS 8", "IS 0"})) << ::testing::PrintToString(runStop);
  EXPECT_FALSE(b.bench->unit(1).panel().running);
  EXPECT_EQ(b.a.signal->pulseOutputSwitch, 0);
}

// Arriving at VB selects the knob's vertical setting ("s"), at HB the horizontal one ("c"), each
// once, in the order the arrow reaches them.
TEST(PulseMonitorOnTheInstrument, ArrivingAtVBAndHBSelectsTheirKnob) {
  MonitorBench b;
  auto& t = b.a.pulse->table;
  t.count = 1;
  t.rows[1] = {{0, pulse::Seconds}, 5, 1, 5, 0, 0};
  t.RP = 1;
  t.N = 2;
  t.WT = 0.2f;
  const size_t from = b.bench->log().entries().size();
  for (int i = 0; i < 12; ++i) b.pc.frontend.type(key::Down);
  b.run({key::Esc});
  std::vector<std::string> selected;
  const auto& e = b.bench->log().entries();
  for (size_t i = from; i < e.size(); ++i)
    if (e[i].kind == sim::LogKind::Setting && e[i].text.rfind("select ", 0) == 0) selected.push_back(e[i].text);
  EXPECT_EQ(selected, (std::vector<std::string>{"select VB", "select HB"})) << ::testing::PrintToString(selected);
}

}  // namespace
