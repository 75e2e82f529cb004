// The built nmr on a serial line to orbsim (--pty --link), the instrument killed in the middle
// of a T2 run and started again on the same link: the run must go on with the instrument set up
// again, and keep in TEMP.RES only points measured wholly with the run's sequence and settings.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/process_terminal.h"
#include "tests/support/workdir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::OrbsimPty;
using testing_support::PtyProcess;

const std::string kNmr = std::string(NMR_BINARY_DIR) + "/nmr";
const std::string kEsc = "\x1b";

// TEMP.RES: per line the delay and the X integral.
std::vector<std::pair<double, double>> results(const std::string& text) {
  std::vector<std::pair<double, double>> points;
  std::istringstream in(text);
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
  auto sim = std::make_unique<OrbsimPty>(rig.link);
  EXPECT_TRUE(sim->started());
  PtyProcess nmr({kNmr}, rig.dir.path.string(), rig.env());
  EXPECT_TRUE(nmr.waitForText("SELECT A FUNCTION", 20s)) << nmr.terminal().text();
  const auto t0 = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  // Expected T2 50 ms, 2 averages, 5 points, T2, expected T1 0.1 s: a scan every second.
  testing_support::startT2Run(nmr, "Y.05\r2\r5\r2\r.1\r");
  if (killAt > 0) {
    nmr.waitFor([&](const testing_support::VirtualTerminal&) { return seconds() >= killAt; },
                std::chrono::milliseconds(static_cast<int>(killAt * 1000) + 500));
    sim->kill();
    nmr.waitFor([](const testing_support::VirtualTerminal&) { return false; }, 7s);
    sim = std::make_unique<OrbsimPty>(rig.link);
    EXPECT_TRUE(sim->started());
  }
  EXPECT_TRUE(nmr.waitForText("Expected Value", 120s)) << nmr.terminal().text();
  const double took = seconds();
  nmr.send(kEsc);
  ::kill(nmr.pid(), SIGTERM);
  nmr.waitExit(5s);
  return took;
}

TEST(NmrRelink, AnInstrumentStartedAgainInTheMiddleOfARunIsSetUpAgainAndTheRunKeepsOnlyWholePoints) {
  ASSERT_TRUE(fs::exists(kNmr) && fs::exists(testing_support::orbsimBinary()));
  Rig reference;
  const double runS = runOnce(reference);
  const auto expected = results(reference.dir.read("TEMP.RES"));
  // The five delays and the wait time last.
  ASSERT_EQ(expected.size(), 6u) << reference.dir.read("TEMP.RES");

  Rig rig;
  const double killAt = runS * 0.4;
  const double tookS = runOnce(rig, killAt);
  std::printf("run %.1f s; killed at %.1f s, the run with the instrument away and back %.1f s\n", runS, killAt, tookS);
  const auto got = results(rig.dir.read("TEMP.RES"));
  // Every point of the run, each the value of the uninterrupted run within the sample's noise:
  // a point taken in part before the restart, or with the power-on settings, is far off.
  ASSERT_EQ(got.size(), expected.size()) << rig.dir.read("TEMP.RES");
  const double first = std::fabs(expected.front().second);
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_FLOAT_EQ(got[k].first, expected[k].first) << "point " << k + 1;
    EXPECT_NEAR(got[k].second, expected[k].second, 0.05 * first) << "point " << k + 1;
  }
  const std::string diary = rig.dir.read("diary.chk");
  EXPECT_EQ(occurrences(diary, "Link lost: "), 1) << diary;
  EXPECT_EQ(occurrences(diary, "Link back: "), 1) << diary;
  EXPECT_LE(occurrences(diary, "Measured again: "), 1) << diary;
  std::printf("%s", diary.c_str());
}

}  // namespace
