// Whole measurements through the menu keys with the clock started anywhere: a PC up for weeks
// (monotonic readings of 10^9 s, where a gap of 10^-7 s is below what a reading resolves), a time
// of day just before midnight, both; and a series whose waits run through several midnights. No
// wait of the program may depend on how large the clock's readings are or on the time of day.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/frontend/headless.h"
#include "tests/support/relaxation_run.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::keysOf;
using testing_support::Operator;

struct ClockStart {
  double timeOfDay, monotonic;
};

// The T2 run (F5, F6: nine measurements of four averages, the averaging wait polled every 0.1 s)
// from each start; the first ones are those the fast mode and a clock set days ahead met.
TEST(ClockStarts, AMeasurementEndsWhereverTheClockStarts) {
  const ClockStart starts[] = {{71876.7642, 1799351876.864203},
                               {86399.9, 0},
                               {86390.0, 3 * 86400.0 + 0.123},
                               {43210.5, 1.7e9 + 0.77},
                               {12 * 3600.0, 0}};
  const testing_support::MethodRun& t2 = testing_support::waterMethods().front();
  for (const ClockStart& c : starts) {
    SCOPED_TRACE(testing::Message() << "time of day " << c.timeOfDay << ", monotonic " << c.monotonic);
    testing_support::TestPc pc(c.timeOfDay, c.monotonic);
    testing_support::RelaxationBench b(*pc.app, pc.clock);
    Operator op;
    op.steps = testing_support::methodSteps(t2);
    op.watch(pc.frontend);
    testing_support::runRelaxationMenu(b.a, pc.frontend, op);
    testing_support::checkMethodRun(b.a, t2);
  }
}

// A series of three, 12 h apart, on a clock started weeks ahead half a minute before midnight:
// each wait lasts its full delay through the midnight it passes, and every experiment is summed
// up.
TEST(ClockStarts, ASeriesWaitsItsFullDelayThroughSeveralMidnights) {
  constexpr double kDelayS = 43300;
  testing_support::TestPc pc(86400 - 30, 1799351876.864203);
  // A day of waits takes a few seconds of real time without a key.
  pc.stall.keylessRealS *= 4;
  testing_support::RelaxationBench b(*pc.app, pc.clock);
  Operator op;
  op.steps = testing_support::seriesSteps();
  op.steps[4].keys = keysOf("Y3\r43300\rTEMP\r");
  // The clock's readings while the countdown is on the screen, one span per wait.
  struct Span {
    double first = -1, last = -1;
  };
  std::vector<Span> waits;
  bool counting = false;
  testing_support::CountdownWatch countdown;
  std::uint64_t looked = ~std::uint64_t{0};
  bool shown = false;
  pc.frontend.onFrame([&](const plat::Screen& s) {
    countdown.note(s);
    // The screen's text only when it changed: the waits are hundreds of thousands of turns.
    if (s.version() != looked) {
      looked = s.version();
      shown = plat::screenRowText(s, 20).find("Experiment number:") != std::string::npos;
    }
    if (shown && !counting) waits.push_back({});
    counting = shown;
    if (shown) {
      if (waits.back().first < 0) waits.back().first = pc.clock.monotonic();
      waits.back().last = pc.clock.monotonic();
    }
    op.see(pc.frontend, s);
  });
  const plat::Date startDate = pc.clock.date();
  testing_support::runRelaxationMenu(b.a, pc.frontend, op);
  const plat::Date endDate = pc.clock.date();
  EXPECT_EQ(endDate.day - startDate.day, 2) << "two midnights passed in the waits";
  ASSERT_EQ(waits.size(), 2u);
  for (const Span& w : waits) EXPECT_NEAR(w.last - w.first, kDelayS, 1.0);
  testing_support::checkSeriesOfThree(b.a, countdown);
}

}  // namespace
