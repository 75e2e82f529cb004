// The built nmr in a pseudo-terminal, as an operator uses it: demo start, the opening and main
// menus, the exit, and the diary it leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>

#include "tests/support/workdir.h"
#include "tests/support/process_terminal.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PtyProcess;
using testing_support::VirtualTerminal;

struct WorkDir : testing_support::WorkDir {
  WorkDir() : testing_support::WorkDir("nmrproc-") {}
};

const std::string kNmr = std::string(NMR_BINARY_DIR) + "/nmr";
const std::vector<std::string> kTerminal = {"NMR_DISPLAY=tty", "TERM=xterm", "ESCDELAY=25"};

// The keys as an xterm sends them.
const std::string kF3 = "\x1bOR";
const std::string kEsc = "\x1b";

TEST(NmrDemo, ATerminalTooSmallSaysSoAndTheScreenComesWhenItIsLargeEnough) {
  WorkDir dir;
  PtyProcess nmr({kNmr, "/DEMO"}, dir.path.string(), kTerminal, 24, 79);
  ASSERT_TRUE(nmr.started());
  ASSERT_TRUE(nmr.waitForText("Make the terminal larger to go on.", 10s)) << nmr.terminal().text();
  EXPECT_EQ(nmr.terminal().row(1), "This screen needs a terminal of at least 80 x 25,");
  EXPECT_EQ(nmr.terminal().row(2), "this one is 79 x 24.");
  nmr.send(kF3);  // not taken: the operator cannot see what it would do
  nmr.waitFor([](const VirtualTerminal&) { return false; }, 300ms);  // the program reads it first
  nmr.resize(25, 80);
  ASSERT_TRUE(nmr.waitForText("OPENING MENU", 10s)) << nmr.terminal().text();
  EXPECT_EQ(nmr.terminal().row(4), std::string(24, ' ') + "OPENING MENU");
  nmr.send(kEsc);
  nmr.send("Y");
  EXPECT_EQ(nmr.waitExit(10s), 0);
}

TEST(NmrDemo, OpeningMenuMainMenuAndExit) {
  ASSERT_TRUE(std::filesystem::exists(kNmr)) << kNmr;
  WorkDir dir;
  auto start = std::chrono::steady_clock::now();
  PtyProcess nmr({kNmr, "/DEMO"}, dir.path.string(), kTerminal);
  ASSERT_TRUE(nmr.started());

  ASSERT_TRUE(nmr.waitForText("OPENING MENU", 10s)) << nmr.terminal().text();
  auto shown = std::chrono::steady_clock::now();
  std::printf("start to the opening menu: %.1f ms\n",
              std::chrono::duration<double, std::milli>(shown - start).count());
  EXPECT_EQ(nmr.terminal().row(1), std::string(19, ' ') + "WELCOME TO THE WORLD OF");
  EXPECT_EQ(nmr.terminal().row(4), std::string(24, ' ') + "OPENING MENU");
  EXPECT_EQ(nmr.terminal().row(9), "");  // the oil/water line is not part of this edition

  nmr.send(kF3);
  // The terminal receives a screen in pieces: wait for its last line before reading it.
  ASSERT_TRUE(nmr.waitForText("ESC - EXIT TO OPENING MENU", 5s)) << nmr.terminal().text();
  EXPECT_TRUE(nmr.terminal().contains("MAIN MENU"));
  EXPECT_TRUE(nmr.terminal().contains("F3 - SIGNAL MONITOR"));
  EXPECT_EQ(nmr.terminal().row(20), std::string(19, ' ') + "ESC - EXIT TO OPENING MENU");

  nmr.send(kEsc);
  ASSERT_TRUE(nmr.waitForText("OPENING MENU", 5s)) << nmr.terminal().text();

  nmr.send(kEsc);
  ASSERT_TRUE(nmr.waitFor(
      [](const VirtualTerminal& t) {
        return t.contains("ARE YOU SURE ? [Y/N] :") && t.contains("EXIT FROM PROGRAM");
      },
      5s))
      << nmr.terminal().text();
  nmr.send("Y");
  EXPECT_EQ(nmr.waitExit(5s), 0);

  std::string diary = dir.read("diary.chk");
  std::regex lines(
      R"(\d\d:\d\d:\d\d \d\d-\d\d-\d\d\d\d - START - 0  0  0 \r\n)"
      R"(\d\d:\d\d:\d\d \d\d-\d\d-\d\d\d\d - STOP -  0  0  0 \r\n)");
  EXPECT_TRUE(std::regex_match(diary, lines)) << diary;
}

TEST(NmrDemo, AnswerOtherThanYesKeepsRunning) {
  WorkDir dir;
  PtyProcess nmr({kNmr, "/demo"}, dir.path.string(), kTerminal);
  ASSERT_TRUE(nmr.waitForText("OPENING MENU", 10s)) << nmr.terminal().text();
  nmr.send(kEsc);
  ASSERT_TRUE(nmr.waitForText("ARE YOU SURE", 5s));
  nmr.send("n");
  ASSERT_TRUE(nmr.waitFor([](const auto& t) { return !t.contains("ARE YOU SURE"); }, 5s));
  nmr.send(kEsc);
  ASSERT_TRUE(nmr.waitForText("ARE YOU SURE", 5s));
  nmr.send("y");
  EXPECT_EQ(nmr.waitExit(5s), 0);
}

// "/SIM": the same program against the built-in simulated instrument on the real clock; the
// link check, status read and start-up download run over the simulated serial link.
TEST(NmrSim, StartsAgainstTheSimulatedInstrument) {
  WorkDir dir;
  auto start = std::chrono::steady_clock::now();
  PtyProcess nmr({kNmr, "/SIM"}, dir.path.string(), kTerminal);
  ASSERT_TRUE(nmr.waitForText("OPENING MENU", 20s)) << nmr.terminal().text();
  std::printf("start to the opening menu with the simulated instrument: %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  nmr.send(kEsc);
  ASSERT_TRUE(nmr.waitForText("ARE YOU SURE", 5s)) << nmr.terminal().text();
  nmr.send("Y");
  EXPECT_EQ(nmr.waitExit(5s), 0);
  // Only the start and the stop: no echo or status trouble on the way.
  std::regex lines(
      R"(\d\d:\d\d:\d\d \d\d-\d\d-\d\d\d\d - START - 0  0  0 \r\n)"
      R"(\d\d:\d\d:\d\d \d\d-\d\d-\d\d\d\d - STOP -  0  0  0 \r\n)");
  std::string diary = dir.read("diary.chk");
  EXPECT_TRUE(std::regex_match(diary, lines)) << diary;
}

TEST(NmrSim, BadSampleFileIsReportedBeforeTheScreenStarts) {
  WorkDir dir;
  PtyProcess nmr({kNmr, "/SIM"}, dir.path.string(),
                 {"NMR_DISPLAY=tty", "TERM=xterm", "NMR_SAMPLE=/nonexistent/sample.smp"});
  EXPECT_EQ(nmr.waitExit(5s), 1);
  EXPECT_TRUE(nmr.terminal().contains("sample file")) << nmr.terminal().text();
}

}  // namespace
