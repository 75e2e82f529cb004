// The timer watchdog: a wait that spans midnight is freed; ordinary waits are left alone.
#include "core/watchdog.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;

// A wait that ends only on the time of day: loop while the deadline lies ahead of the clock,
// re-reading the deadline each turn so that the watchdog can free it.
double waitOnTheTimeOfDay(TestPc& pc, double seconds) {
  app::App& a = *pc.app;
  a.WaitDeadline = pc.clock.timeOfDay() + seconds;
  double startMono = pc.clock.monotonic();
  while (pc.clock.timeOfDay() < a.WaitDeadline)
    pc.pump.idleUntil(pc.clock.monotonic() + (a.WaitDeadline - pc.clock.timeOfDay()));
  return pc.clock.monotonic() - startMono;
}

TEST(Watchdog, FreesAWaitAcrossMidnight) {
  TestPc pc(86398.0);  // 23:59:58
  app::installWatchdog(*pc.app);
  double waited = waitOnTheTimeOfDay(pc, 5.0);  // deadline 86403 can never come
  // Calls at 2 s (23:59:60 = 00:00:00), 4 s and 6 s: the third call after midnight that sees the
  // deadline unchanged for three calls gives it up.
  EXPECT_NEAR(waited, 6.0, 1e-9);
  EXPECT_EQ(pc.app->WaitDeadline, 0);
  EXPECT_EQ(pc.readFile("diary.chk"), "00:00:04 12-24-2026 Timer:  86403  0  0 \r\n");
  EXPECT_NEAR(pc.app->AcquisitionStartTime, 4.0, 1e-9);
}

TEST(Watchdog, OrdinaryWaitsRunTheirCourse) {
  struct Case {
    double startTod, seconds, scanTime;
  };
  // Short waits, a wait just before midnight that ends before it, and a long wait covered by a
  // long scan time.
  const Case cases[] = {{12 * 3600.0, 5.0, 0}, {86390.0, 6.0, 0}, {12 * 3600.0, 40.0, 40.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    TestPc pc(c.startTod);
    pc.app->ScanTime = c.scanTime;
    app::installWatchdog(*pc.app);
    EXPECT_NEAR(waitOnTheTimeOfDay(pc, c.seconds), c.seconds, 1e-6);
    EXPECT_FALSE(pc.hasFile("diary.chk"));
  }
}

TEST(Watchdog, TickRules) {
  TestPc pc(1000.0);
  app::App& a = *pc.app;
  a.ScanTime = 0.5;
  a.averageCountOfRun = 4;
  // No wait pending: the history is cleared and the acquisition start follows the clock.
  a.watchdogHistory = {7, 7, 7, 7};
  app::watchdogTick(a);
  EXPECT_EQ(a.watchdogHistory, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(a.AcquisitionStartTime, 1000.0);

  // A far deadline is given up at the third call that sees it unchanged.
  a.WaitDeadline = 2000;
  app::watchdogTick(a);
  app::watchdogTick(a);
  EXPECT_EQ(a.WaitDeadline, 2000);
  a.watchdogHistory[3] = 5;
  app::watchdogTick(a);
  EXPECT_EQ(a.WaitDeadline, 0);
  EXPECT_EQ(a.watchdogHistory, (std::array<double, 4>{0, 0, 0, 5}));
  EXPECT_DOUBLE_EQ(a.AverageEndTime, 1000.0 + 4 * 0.5 + 7);

  // A deadline that moves between calls is a wait in progress.
  for (int i = 0; i < 5; ++i) {
    a.WaitDeadline = 2000 + i;
    app::watchdogTick(a);
  }
  EXPECT_EQ(a.WaitDeadline, 2004);
}

}  // namespace
