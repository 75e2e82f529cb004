#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

#include "platform/ports.h"
#include "platform/clock.h"
#include "platform/frontend/headless.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "platform/serial.h"

#include "tests/support/testpc.h"

using testing_support::TestPc;

TEST(Pump, DeadlineAdvancesVirtualTimeWithoutSleeping) {
  TestPc pc(100.0);
  double end = pc.clock.monotonic() + 5.0;
  int turns = 0;
  while (pc.clock.monotonic() < end) {
    pc.pump.idleUntil(end);
    ++turns;
  }
  EXPECT_NEAR(pc.clock.timeOfDay(), 105.0, 1e-9);
  EXPECT_LT(turns, 5);
}

TEST(Pump, WatchdogRunsEveryTwoSecondsDuringAWait) {
  TestPc pc(100.0);
  int calls = 0;
  pc.pump.setWatchdog([&] { ++calls; });
  double end = pc.clock.monotonic() + 10.0;
  while (pc.clock.monotonic() < end) pc.pump.idleUntil(end);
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

// The instrument link's wait on a real line: a byte the kernel holds and nobody reads yet (an
// echo arriving during waitSeconds) must not wake the wait turn after turn until its deadline.
TEST(Pump, LinkWaitSleepsWhileALineHoldsUnreadInput) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios raw{};
  ::tcgetattr(master, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(master, TCSANOW, &raw);
  std::string error;
  auto port = plat::PortOpener().openSerial(name, error);
  ASSERT_TRUE(port) << error;
  const unsigned char echo = 0x82;
  ASSERT_EQ(::write(master, &echo, 1), 1);
  pollfd p{port->pollFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1) << "the byte reached the line";

  plat::RealClock clock;
  plat::HeadlessFrontend frontend;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump(clock, frontend, keyboard, screen);
  const double endMono = clock.monotonic() + 0.1;
  long turns = 0;
  while (clock.monotonic() < endMono && turns < 100000) {
    pump.idleOnUntil(endMono, {port.get()});
    ++turns;
  }
  // The headless frontend is looked at every 20 ms; a busy wait would turn thousands of times.
  EXPECT_LT(turns, 30);
  EXPECT_EQ(port->pending(), 1u) << "the byte is kept for the reader";
  port.reset();
  ::close(slave);
  ::close(master);
}

// The real clock starts at the local time of day, to the fraction of a second, and its date is
// the local date.
TEST(Clock, RealClockShowsTheLocalTimeOfDayAndDate) {
  for (int turn = 0; turn < 50; ++turn) {
    plat::RealClock c;
    double sub = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(std::floor(sub));
    std::tm lt{};
    localtime_r(&t, &lt);
    double expected = lt.tm_hour * 3600.0 + lt.tm_min * 60.0 + lt.tm_sec + (sub - std::floor(sub));
    double diff = std::remainder(c.timeOfDay() - expected, 86400.0);
    EXPECT_LT(std::abs(diff), 0.05) << "clock " << c.timeOfDay() << ", system " << expected;
    if (expected > 1 && expected < 86399) {
      plat::Date d = c.date();
      EXPECT_EQ(d.year, lt.tm_year + 1900);
      EXPECT_EQ(d.month, lt.tm_mon + 1);
      EXPECT_EQ(d.day, lt.tm_mday);
    }
  }
}
