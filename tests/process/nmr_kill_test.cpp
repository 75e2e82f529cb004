// The built nmr killed (SIGKILL) at random moments of its saves and runs, and started again in
// the same working directory: every start must reach the menu, no file the program writes may be
// left partial, none of the starter files may go missing, and the scratch files a kill leaves
// are gone once the program has started again. Bounded in kills and in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process_terminal.h"
#include "tests/support/workdir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::PtyProcess;

const std::string kNmr = std::string(NMR_BINARY_DIR) + "/nmr";
// The relaxation edition without its opening menu: the relaxation menu comes first. The
// simulated instrument in its fast mode, so that a run takes a second or two.
const std::vector<std::string> kEnv = {"NMR_DISPLAY=tty", "TERM=xterm", "ESCDELAY=25", "NMR_SIM_FAST=1",
                                       "NMR_EDITION=openingMenu=0"};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The program's own files are text with CR LF line ends: one cut off by a kill ends elsewhere.
std::vector<std::string> partialFiles(const fs::path& dir) {
  std::vector<std::string> bad;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    // Not the program's: the starter notes, the samples, the library log (lines end in LF).
    if (!e.is_regular_file() || n.front() == '.' || n == "README.md" || n == "nmr.log" || e.path().extension() == ".smp")
      continue;
    const std::string text = readAll(e.path());
    if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)) bad.push_back(n);
  }
  return bad;
}

std::vector<std::string> scratchFiles(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.front() == '.' && e.path().extension() == ".new") left.push_back(n);
  }
  return left;
}

bool startsToTheMenu(PtyProcess& nmr) { return nmr.waitForText("SELECT A FUNCTION", 15s); }

// The T2 method with new parameters: the pulse program monitor and back, then the run with
// the table written anew (tempRT.tab renamed over RELAXT2.TAB), the sequence saved, a signal
// file and a result line per point, and the fit.
void startARun(PtyProcess& nmr) { testing_support::startT2Run(nmr, "Y2\r4\r8\r2\r3\r"); }

TEST(NmrKill, KilledAtRandomMomentsOfRunsItStartsAgainWithEveryFileWhole) {
  ASSERT_TRUE(fs::exists(kNmr)) << kNmr;
  testing_support::WorkDir dir("nmrkill-");
  fs::copy(fs::path(NMR_SOURCE_DIR) / "data", dir.path, fs::copy_options::recursive);
  std::vector<std::string> starters;
  for (const auto& e : fs::directory_iterator(dir.path)) starters.push_back(e.path().filename().string());

  // One whole run first: how long a run takes here, so that the kills fall within runs.
  double runS = 0;
  {
    PtyProcess nmr({kNmr, "/SIM"}, dir.path.string(), kEnv);
    ASSERT_TRUE(startsToTheMenu(nmr)) << nmr.terminal().text();
    const auto t0 = std::chrono::steady_clock::now();
    startARun(nmr);
    ASSERT_TRUE(nmr.waitForText("Expected Value", 30s)) << nmr.terminal().text();
    runS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::kill(nmr.pid(), SIGKILL);
    nmr.waitExit(5s);
  }

  constexpr int kMaxKills = 30;
  constexpr auto kMaxTime = 60s;
  std::mt19937 random(20270104);
  std::uniform_real_distribution<double> moment(0.0, runS + 0.5);
  const auto begin = std::chrono::steady_clock::now();
  int kills = 0, cleanStarts = 0, midSave = 0;
  while (kills < kMaxKills && std::chrono::steady_clock::now() - begin < kMaxTime) {
    PtyProcess nmr({kNmr, "/SIM"}, dir.path.string(), kEnv);
    if (!startsToTheMenu(nmr)) {
      ADD_FAILURE() << "no start after kill " << kills << "\n" << nmr.terminal().text();
      break;
    }
    ++cleanStarts;
    EXPECT_EQ(scratchFiles(dir.path), std::vector<std::string>{}) << "left by kill " << kills;
    const double at = moment(random);
    const auto t0 = std::chrono::steady_clock::now();
    startARun(nmr);
    nmr.waitFor([&](const testing_support::VirtualTerminal&) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= at;
    }, std::chrono::milliseconds(static_cast<int>(at * 1000) + 100));
    ::kill(nmr.pid(), SIGKILL);
    nmr.waitExit(5s);
    ++kills;
    if (!scratchFiles(dir.path).empty()) ++midSave;  // the kill fell into a save
    EXPECT_EQ(partialFiles(dir.path), std::vector<std::string>{}) << "after kill " << kills << " at " << at << " s";
    for (const std::string& n : starters) EXPECT_TRUE(fs::exists(dir.path / n)) << n << " after kill " << kills;
  }
  // The last start after the last kill, and an orderly end.
  PtyProcess nmr({kNmr, "/SIM"}, dir.path.string(), kEnv);
  ASSERT_TRUE(startsToTheMenu(nmr)) << nmr.terminal().text();
  ++cleanStarts;
  EXPECT_EQ(scratchFiles(dir.path), std::vector<std::string>{});
  std::printf("run %.2f s; %d kills (%d in the middle of a save), %d clean starts of %d, in %.1f s\n", runS, kills,
              midSave, cleanStarts, kills + 1,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  EXPECT_GE(kills, 10) << "too few kills to say much";
  // The runs wrote what a run writes.
  for (const char* written : {"TEMP.RES", "TEMP.PLS", "temp.tab", "TEMP001.dat"})
    EXPECT_TRUE(fs::exists(dir.path / written)) << written;
  EXPECT_EQ(cleanStarts, kills + 1);
}

}  // namespace
