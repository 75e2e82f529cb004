#include <gtest/gtest.h>

#include "tests/support/testpc.h"

using testing_support::TestPc;

TEST(Pump, DeadlineAdvancesVirtualTimeWithoutSleeping) {
  TestPc pc(100.0);
  double deadline = pc.clock.timeOfDay() + 5.0;
  int turns = 0;
  while (pc.clock.timeOfDay() < deadline) {
    pc.pump.idle(deadline);
    ++turns;
  }
  EXPECT_NEAR(pc.clock.timeOfDay(), 105.0, 1e-9);
  EXPECT_LT(turns, 5);
}

TEST(Pump, WatchdogRunsEveryTwoSecondsDuringAWait) {
  TestPc pc(100.0);
  int calls = 0;
  pc.pump.setWatchdog([&] { ++calls; });
  double deadline = pc.clock.timeOfDay() + 10.0;
  while (pc.clock.timeOfDay() < deadline) pc.pump.idle(deadline);
  EXPECT_EQ(calls, 5);
}

TEST(Pump, KeyWaitWithEmptyScriptEndsTheTest) {
  TestPc pc;
  pc.frontend.type('A');
  EXPECT_EQ(pc.pump.waitKey(), 'A');
  EXPECT_THROW(pc.pump.waitKey(), plat::ScriptExhausted);
}

TEST(Pump, ScriptedKeyAtATimeWakesAKeyWait) {
  TestPc pc(0);
  pc.frontend.typeAt(30.0, key::F3);
  EXPECT_EQ(pc.pump.waitKey(), key::F3);
  EXPECT_NEAR(pc.clock.monotonic(), 30.0, 1e-9);
}

TEST(Clock, TimeOfDayWrapsAtMidnightAndTheDateAdvances) {
  plat::VirtualClock c(86398.0, {2026, 12, 31});
  EXPECT_EQ(c.timeText(), "23:59:58");
  EXPECT_EQ(c.dateText(), "12-31-2026");
  c.advance(3.0);
  EXPECT_NEAR(c.timeOfDay(), 1.0, 1e-9);
  EXPECT_EQ(c.dateText(), "01-01-2027");
}
