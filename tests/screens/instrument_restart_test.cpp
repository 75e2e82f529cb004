// An instrument switched off and on while a live screen shows its signal comes back at its
// power-on settings (time base, vertical base and position, trigger level, the scope holding,
// the sequence stopped), after a silence long enough for the link to count as lost. Every live
// screen sets it up again as the program had it, so that the pictures shown after the return
// are of the settings on the screen.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/scope_state.h"
#include "device/state.h"
#include "experiment/oilwater.h"
#include "experiment/state.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "pulse/state.h"
#include "sequence/monitor.h"
#include "signal/monitor.h"
#include "sim/bench.h"
#include "sim/faults.h"
#include "sim/front_panel.h"
#include "sim/instrument.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/sample_bench.h"

namespace {

namespace col = device::col;

struct Screen {
  const char* name;
  std::function<void(app::App&)> run;
};

TEST(InstrumentRestart, EveryLiveScreenSetsTheInstrumentUpAgainAfterItCameBack) {
  const Screen screens[] = {
      {"signal monitor", sig::runSignalMonitor},
      {"pulse program monitor", sequence::runPulseMonitor},
      {"resonance adjustment", experiment::ResonanceAdjustment},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    testing_support::SampleBench b("water.smp", {.graphics = false, .context = pulse::ContextMenus});
    app::App& a = b.a;
    // Settings far from the power-on ones (1E-4 s/div, 1 V/div, the zero line in the middle).
    b.scope("1E-3", ".2", "-90");
    b.set("TL", "20");
    sim::Instrument& unit = b.bench->unit(1);
    const double t0 = b.pc.clock.monotonic();
    sim::PanelSettings before{};
    std::array<int, 31> shownBefore{};
    bool restarted = false;
    int returnsAtRestart = -1;
    b.pc.pump.setWatchdog(
        [&] {
          if (restarted || b.pc.clock.monotonic() < t0 + 5) return;
          // As the screen has the instrument: the sequence playing, the settings above.
          before = unit.panel();
          shownBefore = a.device->scope.ScopeSettings[0];
          returnsAtRestart = device::linkReturns(a);
          unit.reset(b.pc.clock.monotonic());
          unit.faults().loseEchoes = 8;
          restarted = true;
        },
        0.05);
    b.pc.frontend.typeAt(t0 + 40, key::Esc);
    screen.run(a);
    b.pc.pump.setWatchdog(nullptr);
    ASSERT_TRUE(restarted);
    ASSERT_GT(device::linkReturns(a), returnsAtRestart) << "the link never counted as lost and back";

    // Left by the screen: the scope is stopped and held; the rest is as before the restart.
    const sim::PanelSettings& after = unit.panel();
    EXPECT_EQ(after.timeBase, before.timeBase);
    EXPECT_EQ(after.verticalBase, before.verticalBase);
    EXPECT_EQ(after.verticalPosition, before.verticalPosition);
    EXPECT_EQ(after.triggerLevel, before.triggerLevel);
    EXPECT_NE(before.timeBase, sim::PanelSettings{}.timeBase);
    EXPECT_TRUE(before.running);
    // What the screen showed last was read from the instrument set up again.
    const auto& shown = a.device->scope.ScopeSettings[0];
    for (int c : {col::TimeBase, col::VerticalBase, col::VerticalPosition, col::TriggerLevel})
      EXPECT_EQ(shown[static_cast<size_t>(c)], shownBefore[static_cast<size_t>(c)]) << "column " << c;
    const std::string diary = b.pc.readFile("diary.chk");
    EXPECT_NE(diary.find("Link back: "), std::string::npos) << diary;
    EXPECT_NE(diary.find("Set up again: "), std::string::npos) << diary;
  }
}

}  // namespace

// The calibration's two signals (the standard sample's and the zero signal) taken while the
// instrument restarts are taken again, both, once it is set up again: the factor is the one of a
// calibration without the restart.
TEST(InstrumentRestart, ACalibrationDuringWhichTheInstrumentRestartedIsTakenAgain) {
  auto calibrate = [](bool restart) {
    testing_support::SampleBench b("standard.smp", {.graphics = false, .context = pulse::ContextMenus});
    testing_support::copyDataFiles(b.pc, {"CALIBRAT.PLS", "CALIBRAT.INI", "CALIZERO.PLS"});
    const double t0 = b.pc.clock.monotonic();
    b.pc.frontend.typeAt(t0 + 3, key::Enter);
    b.pc.frontend.typeAt(t0 + 4, '4');
    b.pc.frontend.typeAt(t0 + 4.1, key::Enter);
    b.pc.frontend.typeAt(t0 + 3600, ' ');
    bool restarted = false;
    b.pc.frontend.onFrame([&](const plat::Screen& s) {
      // In the middle of the sample's averaging.
      if (!restart || restarted || plat::screenRowText(s, 1).find("sweep: 4") == std::string::npos)
        return;
      b.bench->unit(1).reset(b.pc.clock.monotonic());
      b.bench->unit(1).faults().loseEchoes = 8;
      restarted = true;
    });
    experiment::Calibration(b.a, experiment::kCalibrationFile);
    b.pc.frontend.onFrame(nullptr);
    EXPECT_EQ(restarted, restart);
    const std::string diary = b.pc.readFile("diary.chk");
    EXPECT_EQ(diary.find("Measured again: ") != std::string::npos, restart) << diary;
    return b.a.experiment->calibrationFactor;
  };
  const float reference = calibrate(false);
  ASSERT_GT(reference, 0);
  const float again = calibrate(true);
  EXPECT_NEAR(again, reference, 0.01 * reference);
  std::printf("calibration factor %.6g, with a restart during it %.6g\n", reference, again);
}
