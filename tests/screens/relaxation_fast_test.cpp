// The relaxation measurements of water end to end in the fast simulated mode: the program on
// the real clock that jumps over its waits for the instrument (as nmr /SIM with NMR_SIM_FAST=1
// runs), the in-process simulator behind its serial link, the operator's keys alone. Each run
// spends tens of minutes of the instrument's time; here it takes seconds. The scripts and checks
// are those of the virtual-clock runs (tests/support/relaxation_run.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/keys.h"
#include "tests/support/realpc.h"
#include "tests/support/relaxation_run.h"

namespace {

// A script that waits for a screen that never comes would wait in real time for a key: after
// this much real time every frame gets an Esc, which ends the run and the menus (and the test
// fails on the script not done). A run takes under 2 s.
constexpr double kWayOutS = 16 * testing_support::kTestTimeScale;

struct FastRun {
  testing_support::RealPc pc{"relaxfast", 0};
  std::chrono::steady_clock::time_point wallStart;
  double instrumentStart = 0;

  FastRun() { pc.clock.setSkipsWaits(true); }

  // The menu with the operator's script; `watch` sees every frame first.
  template <class Watch>
  void run(testing_support::Operator& op, Watch watch) {
    auto& fe = pc.frontend;
    bool wayOut = false;
    wallStart = std::chrono::steady_clock::now();
    instrumentStart = pc.clock.monotonic();
    fe.onFrame([&](const plat::Screen& s) {
      watch(s);
      if (wallSeconds() > kWayOutS) {
        wayOut = true;
        if (fe.keysLeft() == 0) fe.type(key::Esc);
        return;
      }
      op.see(fe, s);
    });
    testing_support::runRelaxationMenu(*pc.app, fe, op);
    EXPECT_FALSE(wayOut) << "the run took over " << kWayOutS << " s of real time";
  }
  double wallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  }
  void report(const char* what) const {
    std::printf("%s: instrument time %.0f s, real time %.2f s\n", what, pc.clock.monotonic() - instrumentStart,
                wallSeconds());
  }
};

TEST(RelaxationFastMode, WaterThroughTheMenuKeysWithinThreePercent) {
  for (const testing_support::MethodRun& m : testing_support::waterMethods()) {
    FastRun f;
    testing_support::RelaxationBench b(*f.pc.app, f.pc.clock);
    testing_support::Operator op;
    op.steps = testing_support::methodSteps(m);
    f.run(op, [](const plat::Screen&) {});
    f.report(m.name);
    testing_support::checkMethodRun(b.a, m);
  }
}

TEST(RelaxationFastMode, SeriesOfThreeKeepsEachResultTableAndASummaryLineEach) {
  FastRun f;
  testing_support::RelaxationBench b(*f.pc.app, f.pc.clock);
  testing_support::Operator op;
  op.steps = testing_support::seriesSteps();
  testing_support::CountdownWatch countdown;
  f.run(op, [&countdown](const plat::Screen& s) { countdown.note(s); });
  f.report("series of 3, T1 by PI/2 - PI/2");
  testing_support::checkSeriesOfThree(b.a, countdown);
}

}  // namespace
