// The fast simulated mode: a real clock whose waits the pump skips while the operator has
// nothing pending, so that the instrument's time runs as fast as the program can follow it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/frontend/headless.h"
#include "platform/keys.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "sim/bench.h"
#include "sim/transport.h"

namespace {

struct FastPc {
  plat::RealClock clock;
  plat::HeadlessFrontend frontend;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump{clock, frontend, keyboard, screen};
  FastPc() {
    clock.setSkipsWaits(true);
    frontend.setClock(&clock);
    pump.setWatchdog([] {});
  }
};

// Each wait would take ten minutes of real time if it were slept: the test's time-out fails it.
TEST(FastClock, LongWaitsOfTheProgramAreSkipped) {
  FastPc pc;
  double start = pc.clock.monotonic();
  // The program's wait loop: as long as its end lies ahead.
  while (pc.clock.monotonic() < start + 600) pc.pump.idleUntil(start + 600);
  EXPECT_LT(pc.clock.monotonic() - start, 601);

  start = pc.clock.monotonic();
  pc.pump.sleepFor(600);
  EXPECT_GE(pc.clock.monotonic() - start, 600);

  // A key the operator types at a time: the key wait runs on to it.
  start = pc.clock.monotonic();
  pc.frontend.typeAt(start + 600, key::Enter);
  EXPECT_EQ(pc.pump.waitKey(), key::Enter);
  EXPECT_GE(pc.clock.monotonic() - start, 600);
}

// The pace of a live picture is real time also in the fast mode, and a key ends it.
TEST(FastClock, ALivePicturesPaceIsRealTimeAndAKeyEndsIt) {
  FastPc pc;
  auto realS = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  double start = realS();
  pc.pump.paceFor(0.05);
  EXPECT_GE(realS() - start, 0.045);
  EXPECT_FALSE(pc.keyboard.hit());

  start = realS();
  pc.frontend.typeAt(pc.clock.monotonic() + 0.03, key::Enter);
  pc.pump.paceFor(10);
  EXPECT_LT(realS() - start, 2.0) << "the key ends the pace";
  EXPECT_TRUE(pc.keyboard.hit());
  start = realS();
  pc.pump.paceFor(10);
  EXPECT_LT(realS() - start, 1.0) << "a key already waiting: no pace at all";
}

TEST(FastClock, APendingKeyOrAnUnskippedClockKeepsRealTime) {
  FastPc pc;
  pc.keyboard.push(key::Esc);
  double start = pc.clock.monotonic();
  pc.pump.idleUntil(start + 600);
  EXPECT_LT(pc.clock.monotonic() - start, 1);
  EXPECT_TRUE(pc.keyboard.hit());

  plat::RealClock plain;
  plain.skipTo(plain.monotonic() + 600);
  EXPECT_FALSE(plain.skipsWaits());
  EXPECT_LT(std::fabs(plain.monotonic() - plat::RealClock().monotonic()), 1);
}

// Waiting for the instrument: the clock goes to the reply, not on to the caller's deadline.
TEST(FastClock, AWaitForTheInstrumentEndsAtItsReply) {
  FastPc pc;
  sim::BenchOptions o;
  o.instruments = 1;
  o.physics = false;
  sim::Bench bench(pc.clock, o);
  sim::SimSerialPort port(bench, 1);
  double start = pc.clock.monotonic();
  const std::uint8_t byte = 0x82;
  port.write(byte);
  while (port.pending() == 0 && pc.clock.monotonic() - start < 600) pc.pump.idleOnUntil(start + 600, {&port});
  EXPECT_GT(port.pending(), 0u);
  EXPECT_LT(pc.clock.monotonic() - start, 1);
}

// A frontend whose keys come through a descriptor, as the terminal's do.
class PipeFrontend final : public plat::Frontend {
 public:
  PipeFrontend() {
    if (::pipe(fds_) == 0) ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~PipeFrontend() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void present(const plat::Screen& s) override {
    ++presents;
    shownVersion = s.version();
  }
  double frameIntervalS() const override { return frameInterval; }
  void pollInput(plat::Keyboard& keyboard) override {
    char c;
    while (::read(fds_[0], &c, 1) == 1) keyboard.push(static_cast<unsigned char>(c));
  }
  int inputFd() const override { return fds_[0]; }
  void beep() override {}
  void tone(double, double) override {}
  std::string name() const override { return "pipe"; }
  void typeNow(char c) { (void)!::write(fds_[1], &c, 1); }
  double frameInterval = 0;
  long presents = 0;
  std::uint64_t shownVersion = 0;

 private:
  int fds_[2] = {-1, -1};
};

// The fast mode looks at the terminal less often than the pump turns: a key typed while the
// program's waits are skipped is still taken at once.
TEST(FastClock, AKeyFromTheTerminalIsTakenWhileTheWaitsAreSkipped) {
  plat::RealClock clock;
  clock.setSkipsWaits(true);
  PipeFrontend frontend;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump(clock, frontend, keyboard, screen);
  pump.setWatchdog([] {}, 0.001);  // a turn of the pump for each millisecond of skipped time
  using Steady = std::chrono::steady_clock;
  Steady::time_point typed{};
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    typed = Steady::now();
    frontend.typeNow('x');
  });
  const auto start = Steady::now();
  const double end = clock.monotonic() + 3000;
  while (!keyboard.hit() && Steady::now() - start < std::chrono::seconds(5)) pump.idleUntil(end);
  const auto taken = Steady::now();
  typist.join();
  ASSERT_TRUE(keyboard.hit()) << "the key was never taken";
  EXPECT_EQ(keyboard.take(), 'x');
  EXPECT_LT(std::chrono::duration<double>(taken - typed).count(), 0.1) << "taken a tenth of a second late or more";
}

// A terminal draws the whole screen each time it is shown: while the fast mode skips a day of
// the series countdown (a new number every half second) it is drawn at its frame rate of real
// time, not at every turn, and the last picture is drawn before the program waits in real time.
TEST(FastClock, ASkippedWaitIsShownAtTheFrontendsFrameRate) {
  plat::RealClock clock;
  clock.setSkipsWaits(true);
  PipeFrontend frontend;
  frontend.frameInterval = 0.02;
  plat::Keyboard keyboard;
  plat::Screen screen;
  plat::Pump pump(clock, frontend, keyboard, screen);
  pump.setWatchdog([] {});
  using Steady = std::chrono::steady_clock;
  const auto start = Steady::now();
  const double t0 = clock.monotonic();
  double t = t0;
  for (int left = 2 * 86400; left > 0; --left) {
    screen.printAt(21, 47, std::to_string(left / 2) + "     ");
    t = pump.sleepForAt(t, 0.5);
  }
  const double realS = std::chrono::duration<double>(Steady::now() - start).count();
  EXPECT_LE(frontend.presents, 2 + static_cast<long>(realS / 0.02)) << "in " << realS << " s of real time";
  EXPECT_GE(clock.monotonic() - t0, 86400.0);

  // The key wait in real time shows the countdown's last number.
  screen.printAt(21, 47, "     0");
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    frontend.typeNow('x');
  });
  EXPECT_EQ(pump.waitKey(), 'x');
  typist.join();
  EXPECT_EQ(frontend.shownVersion, screen.version()) << "the last picture was drawn";
}

}  // namespace
