// The program's serial path end to end: the simulator runs as its own process (orbsim --pty)
// behind a pseudo-terminal, and the program's termios link, transport and scope protocol talk
// to it on the real clock, as they would to an instrument on a serial port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend/headless.h"
#include "platform/pump.h"
#include "platform/screen.h"
#include "tests/support/realpc.h"

extern char** environ;

namespace {

// orbsim --pty as a child process; the slave path is the first line it prints.
struct Orbsim {
  pid_t pid = -1;
  int out = -1;
  std::string path;

  explicit Orbsim(const std::string& binary) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string b = binary;
    char arg0[] = "orbsim", arg1[] = "--pty";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawn(&pid, b.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
    // The path line, within 10 s (the simulator has nothing to compute before it).
    char c;
    while (pid > 0) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0 || ::read(out, &c, 1) != 1 || c == '\n') break;
      path.push_back(c);
    }
  }
  ~Orbsim() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (out >= 0) ::close(out);
  }
};

}  // namespace

TEST(SerialPty, ProgramConnectsToTheSimulatorReadsItsStatusAndChangesASetting) {
  const std::string binary = std::string(NMR_BINARY_DIR) + "/orbsim";
  if (!std::filesystem::exists(binary)) GTEST_SKIP() << "orbsim is not built";
  Orbsim sim(binary);
  ASSERT_GT(sim.pid, 0);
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
