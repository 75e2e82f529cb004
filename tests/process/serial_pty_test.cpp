// The program's serial path end to end: the simulator runs as its own process (orbsim --pty)
// behind a pseudo-terminal, and the program's termios link, transport and scope protocol talk
// to it on the real clock, as they would to an instrument on a serial port.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend/headless.h"
#include "platform/keys.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "tests/support/child_process.h"
#include "tests/support/realpc.h"

namespace {

using testing_support::OrbsimPty;

}  // namespace

TEST(SerialPty, ProgramConnectsToTheSimulatorReadsItsStatusAndChangesASetting) {
  if (!std::filesystem::exists(testing_support::orbsimBinary())) GTEST_SKIP() << "orbsim is not built";
  OrbsimPty sim;
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(sim.path.rfind("/dev/pts/", 0), 0u) << "orbsim printed '" << sim.path << "'";

  testing_support::RealPc pc("serial-pty", 20.0);
  auto& a = *pc.app;
  a.config.instruments = 1;
  a.device->link.portName[0] = sim.path;
  device::openLinks(a);
  ASSERT_TRUE(a.device->link.serialLink[0]) << a.device->link.openError[0];

  ASSERT_NO_THROW(device::connectInstrument(a, 0));
  EXPECT_EQ(a.device->link.connectFailures, 0);
  EXPECT_FALSE(device::isDemo(a));

  // The connection resets the instrument to its power-on settings: holding, 1 V/div,
  // 1E-4 s/div.
  device::readStatus(a, 1);
  std::string value;
  device::getScopeParameter(a, "HR", value);
  EXPECT_EQ(value, "HD");
  device::getScopeParameter(a, "VB", value);
  EXPECT_EQ(value, " 1");
  device::getScopeParameter(a, "HB", value);
  EXPECT_EQ(value, " 1E-04");

  // Settings changed by front-panel keys and read back from the status block: out of hold,
  // then the time base.
  std::string ready = "RD";
  device::setScopeParameter(a, "HR", ready);
  device::getScopeParameter(a, "HR", value);
  EXPECT_EQ(value, "RD");
  std::string wanted = "2E-4";
  device::setScopeParameter(a, "HB", wanted);
  EXPECT_NE(wanted, "ERROR");
  device::readStatus(a, 1);
  device::getScopeParameter(a, "HB", value);
  EXPECT_EQ(value, " 2E-04");
  EXPECT_EQ(pc.fs->exists("diary.chk"), false) << "no echo or status went missing";
}

namespace {

// The descriptors of this process that lead to a terminal that is gone.
int deletedTerminals() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.rfind("/dev/pts/", 0) == 0 && target.find("(deleted)") != std::string::npos) ++n;
  }
  return n;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(SerialPty, TheLinkComesBackWhenTheInstrumentIsStartedAgainOnTheSamePath) {
  if (!std::filesystem::exists(testing_support::orbsimBinary())) GTEST_SKIP() << "orbsim is not built";
  testing_support::RealPc pc("serial-back", 0.0);
  const std::string link = (pc.dir / "orb-link").string();
  auto sim = std::make_unique<OrbsimPty>(link);
  ASSERT_TRUE(sim->started());
  ASSERT_TRUE(std::filesystem::is_symlink(link));

  auto& a = *pc.app;
  a.config.instruments = 1;
  a.device->link.portName[0] = link;
  device::openLinks(a);
  ASSERT_TRUE(a.device->link.serialLink[0]) << a.device->link.openError[0];
  device::readStatus(a, 1);
  std::string value;
  device::getScopeParameter(a, "HR", value);
  ASSERT_EQ(value, "HD");

  // The instrument goes away for good (kill -9) and another one is started on the same path
  // 7 s later, longer than the 5 s after which the link counts as lost.
  sim->kill();
  // The link a killed orbsim leaves names a terminal number the system gives to the next
  // pseudo-terminal opened anywhere (another test's): it goes, as whoever restarts the
  // instrument would take it away.
  std::filesystem::remove(link);
  const auto lostAt = std::chrono::steady_clock::now();
  std::unique_ptr<OrbsimPty> again;
  std::thread restart([&] {
    std::this_thread::sleep_for(std::chrono::seconds(7));
    again = std::make_unique<OrbsimPty>(link);
  });
  // The status request waits for its echo for as long as the instrument is away. Should the
  // link never come back, the operator's way out (Esc, then demo mode) ends the wait at 25 s.
  pc.frontend.typeAt(pc.clock.monotonic() + 25, key::Esc);
  pc.frontend.typeAt(pc.clock.monotonic() + 25.5, 'Y');
  device::readStatus(a, 1);
  restart.join();
  const double awayS = std::chrono::duration<double>(std::chrono::steady_clock::now() - lostAt).count();
  ASSERT_TRUE(again && again->started());
  EXPECT_GE(awayS, 7.0);
  EXPECT_LT(awayS, 12.0) << "the link was opened again soon after the instrument was back";
  EXPECT_FALSE(device::isDemo(a));
  EXPECT_EQ(deletedTerminals(), 0) << "the dead terminal is not kept";

  // The instrument that came back answers: its power-on status, then a change of setting. The
  // repetition that reached it first may have had its reply come late, after its time-out (on a
  // loaded machine): what is still on the line is let go before the status is read again.
  device::flushInput(a, 0.3);
  device::readStatus(a, 1);
  device::getScopeParameter(a, "HR", value);
  EXPECT_EQ(value, "HD");
  std::string ready = "RD";
  device::setScopeParameter(a, "HR", ready);
  device::getScopeParameter(a, "HR", value);
  EXPECT_EQ(value, "RD");

  // The loss and the return written once each, not a line a second.
  std::string diary;
  pc.fs->readText("diary.chk", diary);
  EXPECT_EQ(count(diary, "Link lost: "), 1) << diary;
  EXPECT_EQ(count(diary, "Link back: "), 1) << diary;
  EXPECT_LE(count(diary, "\n"), 8) << diary;
}
