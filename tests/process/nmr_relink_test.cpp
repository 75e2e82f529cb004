// The built nmr on a serial line to orbsim (--pty --link), the instrument killed in the middle
// of a T2 run and started again on the same link: the run must go on with the instrument set up
// again, and keep in TEMP.RES only points measured wholly with the run's sequence and settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_terminal.h"
#include "tests/support/workdir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::PtyProcess;

const std::string kNmr = std::string(NMR_BINARY_DIR) + "/nmr";
const std::string kOrbsim = std::string(NMR_BINARY_DIR) + "/orbsim";
const std::string kF5 = "\x1b[15~", kF6 = "\x1b[17~", kEsc = "\x1b";

// orbsim --pty --link LINK as a child process, until killed or destroyed.
struct Orbsim {
  pid_t pid = -1;
  int out = -1;
  std::string path;

  explicit Orbsim(std::string link) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    char arg0[] = "orbsim", arg1[] = "--pty", arg2[] = "--link";
    char* argv[] = {arg0, arg1, arg2, link.data(), nullptr};
    if (posix_spawn(&pid, kOrbsim.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
    char c;
    while (pid > 0) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0 || ::read(out, &c, 1) != 1 || c == '\n') break;
      path.push_back(c);
    }
  }
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Orbsim() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (out >= 0) ::close(out);
  }
  Orbsim(const Orbsim&) = delete;
  Orbsim& operator=(const Orbsim&) = delete;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// TEMP.RES: per line the delay and the X integral.
std::vector<std::pair<double, double>> results(const fs::path& file) {
  std::vector<std::pair<double, double>> points;
  std::istringstream in(readAll(file));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double value = 0, zero = 0, x = 0;
    if (fields >> value >> zero >> x) points.emplace_back(value, x);
  }
  return points;
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The relaxation edition's T2 method with new parameters, from its menu to the fit.
void startARun(PtyProcess& nmr) {
  nmr.send(kF5);
  nmr.waitFor([](const testing_support::VirtualTerminal&) { return false; }, 200ms);
  nmr.send(kEsc);
  nmr.waitForText("SELECT A FUNCTION", 5s);
  nmr.send(kF6);
  nmr.waitForText("DO YOU WANT TO CHANGE", 5s);
  // Expected T2 50 ms, 2 averages, 5 points, T2, expected T1 0.1 s: a scan every second.
  nmr.send("Y.05\r2\r5\r2\r.1\r");
}

struct Rig {
  testing_support::WorkDir dir{"nmrrelink-"};
  std::string link;
  Rig() {
    fs::copy(fs::path(NMR_SOURCE_DIR) / "data", dir.path, fs::copy_options::recursive);
    link = (dir.path / "orb-link").string();
  }
  std::vector<std::string> env() const {
    return {"NMR_DISPLAY=tty", "TERM=xterm", "ESCDELAY=25", "NMR_EDITION=openingMenu=0", "NMR_COM1=" + link};
  }
};

// One T2 run to its fit; with killAt, the instrument is killed that long after the run began and
// started again on the same link 7 s later (past the time after which the link counts as lost).
// The dead link is left standing, as after a crash. Returns the run's seconds.
double runOnce(Rig& rig, double killAt = -1) {
  auto sim = std::make_unique<Orbsim>(rig.link);
  EXPECT_GT(sim->pid, 0);
  PtyProcess nmr({kNmr}, rig.dir.path.string(), rig.env());
  EXPECT_TRUE(nmr.waitForText("SELECT A FUNCTION", 20s)) << nmr.terminal().text();
  const auto t0 = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  startARun(nmr);
  if (killAt > 0) {
    nmr.waitFor([&](const testing_support::VirtualTerminal&) { return seconds() >= killAt; },
                std::chrono::milliseconds(static_cast<int>(killAt * 1000) + 500));
    sim->kill();
    nmr.waitFor([](const testing_support::VirtualTerminal&) { return false; }, 7s);
    sim = std::make_unique<Orbsim>(rig.link);
    EXPECT_GT(sim->pid, 0);
  }
  EXPECT_TRUE(nmr.waitForText("Expected Value", 120s)) << nmr.terminal().text();
  const double took = seconds();
  nmr.send(kEsc);
  ::kill(nmr.pid(), SIGTERM);
  nmr.waitExit(5s);
  return took;
}

TEST(NmrRelink, AnInstrumentStartedAgainInTheMiddleOfARunIsSetUpAgainAndTheRunKeepsOnlyWholePoints) {
  ASSERT_TRUE(fs::exists(kNmr) && fs::exists(kOrbsim));
  Rig reference;
  const double runS = runOnce(reference);
  const auto expected = results(reference.dir.path / "TEMP.RES");
  // The five delays and the wait time last.
  ASSERT_EQ(expected.size(), 6u) << readAll(reference.dir.path / "TEMP.RES");

  Rig rig;
  const double killAt = runS * 0.4;
  const double tookS = runOnce(rig, killAt);
  std::printf("run %.1f s; killed at %.1f s, the run with the instrument away and back %.1f s\n", runS, killAt, tookS);
  const auto got = results(rig.dir.path / "TEMP.RES");
  // Every point of the run, each the value of the uninterrupted run within the sample's noise:
  // a point taken in part before the restart, or with the power-on settings, is far off.
  ASSERT_EQ(got.size(), expected.size()) << readAll(rig.dir.path / "TEMP.RES");
  const double first = std::fabs(expected.front().second);
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_FLOAT_EQ(got[k].first, expected[k].first) << "point " << k + 1;
    EXPECT_NEAR(got[k].second, expected[k].second, 0.05 * first) << "point " << k + 1;
  }
  const std::string diary = readAll(rig.dir.path / "diary.chk");
  EXPECT_EQ(occurrences(diary, "Link lost: "), 1) << diary;
  EXPECT_EQ(occurrences(diary, "Link back: "), 1) << diary;
  EXPECT_LE(occurrences(diary, "Measured again: "), 1) << diary;
  std::printf("%s", diary.c_str());
}

}  // namespace
