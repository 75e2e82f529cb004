// The relaxation fit screens: the direct fit of a spin-echo run with its factor 2, the
// comparison with the expected time, the interactive analysis up to a full result list and its
// saved table, point deletion down to the least a fit needs, the save of the points, and the
// messages of files and ranges that give no result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/frontend.h"
#include "platform/frontend/headless.h"
#include "processing/relaxation_fit.h"
#include "processing/state.h"
#include "signal/state.h"
#include "tests/support/golden.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;

struct FitPc {
  TestPc pc;
  app::App& a;
  FitPc() : a(*pc.app) {
    a.config.screenMode = 9;
    a.relaxation.T = 0.1f;
  }
  // Runs the analysis; false when it stopped waiting for a key the script does not have.
  // alphaMode and reportMode by their numbers: 1 the stretched models; 0 the results table, 1 no
  // table, 2 no table and no key waits.
  bool run(const char* name, int multiplier, int alphaMode, int reportMode) {
    return testing_support::runs([&] {
      processing::ExponentialAnalysis(a, name, multiplier, alphaMode == 1, static_cast<app::FitReport>(reportMode));
    });
  }
  void keys(std::initializer_list<KeyCode> ks) { pc.frontend.type(ks); }
  void text(const std::string& t) { pc.frontend.typeText(t); }
};

// A result file of the runner's form from (t, s) pairs.
std::string resFile(const std::vector<std::pair<double, double>>& pts) {
  std::string out;
  char buf[96];
  for (auto [t, s] : pts) {
    std::snprintf(buf, sizeof buf, " %.7g  0  %.7g      1E-05\r\n", t, s);
    out += buf;
  }
  return out;
}

// A spin-echo run: delays tau, echoes at 2 tau, T2 0.1 s; the last delay long enough for no echo.
std::string spinEchoRun(double T2 = 0.1) {
  std::vector<std::pair<double, double>> pts;
  for (double tau : {0.004, 0.009, 0.015, 0.022, 0.031, 0.042, 0.058, 0.085}) pts.push_back({tau, 3.2e-4 * std::exp(-2 * tau / T2)});
  pts.push_back({0.75, 0.0});
  return resFile(pts);
}

TEST(RelaxationFitScreen, DirectSpinEchoFitCarriesTheFactorTwoAndDrawsOnce) {
  FitPc p;
  p.pc.writeFile("TEMP.RES", spinEchoRun());
  p.a.signalCursors = {0, 7, 9};
  p.a.signal->cursorMode = 2;
  p.a.signal->integralResult = 2.5e-4f;
  p.a.processing->RelaxationRoot = "RELAXT2.";
  ASSERT_TRUE(p.run("TEMP", 2, 0, 2));  // no key is waited for
  EXPECT_NEAR(p.a.processing->LastRelaxationTime, 0.1, 1e-4);
  EXPECT_EQ(p.pc.at(23, 22, 56), "  T =  1.00E-01 [s],  Expected Value =  1.00E-01 [s]    ");
  EXPECT_EQ(p.pc.at(23, 1, 13), "1-r² = 0.0000");
  EXPECT_EQ(p.pc.at(24, 1, 13), "  σ  = 0.0000");
  // The screen says which time T is: twice the listed tau here, the listed times as they are in
  // the fit of the data processing menu, where a spin-echo table's T is half its T2.
  EXPECT_EQ(p.pc.at(24, 22, 50), "T on 2 x the times as listed (spin echo: at 2 tau)");
  {
    FitPc asListed;
    asListed.pc.writeFile("TEMP.RES", spinEchoRun());
    ASSERT_TRUE(asListed.run("TEMP", 1, 0, 2));
    EXPECT_NEAR(asListed.a.processing->LastRelaxationTime, 0.05, 1e-4);
    EXPECT_EQ(asListed.pc.at(24, 22, 56), "T on the times as listed (spin echo lists tau: T2 = 2 T)");
  }
  EXPECT_EQ(p.pc.at(16, 1, 20), "EXPERIMENT: RELAXT2.");
  EXPECT_EQ(p.pc.at(18, 1, 19), "INTG: 25.00E-05  Vs");
  EXPECT_EQ(p.pc.at(12, 21, 1) + p.pc.at(13, 21, 1) + p.pc.at(14, 21, 1), "LOG");
  EXPECT_EQ(p.pc.at(6, 1, 11), "POINT  :  4");
  EXPECT_EQ(p.pc.row(15).find("VARIES"), std::string::npos);
  EXPECT_EQ(p.pc.frontend.beeps(), 0);
  // The measuring cursors and their mode are given back.
  EXPECT_EQ(p.a.signalCursors[1], 7);
  EXPECT_EQ(p.a.signalCursors[2], 9);
  EXPECT_EQ(p.a.signal->cursorMode, 2);
  // The plot: the first and last of the eight points at the frame's inner corners (left + 10,
  // bottom - 10 and right - 10, top + 10), the fitted line through them.
  EXPECT_EQ(p.pc.screen.point(185, 30), 15);
  EXPECT_EQ(p.pc.screen.point(590, 290), 15);
  // Ten ticks 5 pixels below the bottom and 5 pixels left of the left side.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(p.pc.screen.point(175 + i * 425 / 10, 305), 7) << i;
    EXPECT_EQ(p.pc.screen.point(170, 300 - i * 28), 7) << i;
  }
  testing_support::expectGoldenScreen(p.pc.screen, "relaxation_fit_screen.png");
}

// The editions that give relaxation times in milliseconds: T and the expected value in [ms].
TEST(RelaxationFitScreen, MillisecondEditionsShowTInMilliseconds) {
  for (int edition : {0, 2}) {
    FitPc p;
    p.a.edition.relaxationEdition = edition;
    p.pc.writeFile("TEMP.RES", spinEchoRun(0.0625));
    ASSERT_TRUE(p.run("TEMP", 2, 0, 2));
    EXPECT_NEAR(p.a.processing->LastRelaxationTime, 0.0625, 1e-5) << "kept in seconds";
    EXPECT_EQ(p.pc.at(23, 22, 54), "  T =     62.50 [ms],  Expected Value =    100.00 [ms]")
        << edition;
  }
}

TEST(RelaxationFitScreen, CgaFrameIsLower) {
  FitPc p;
  p.a.config.screenMode = 2;
  p.pc.writeFile("TEMP.RES", spinEchoRun());
  ASSERT_TRUE(p.run("TEMP", 2, 0, 2));
  ASSERT_EQ(p.pc.screen.mode(), 2);
  // Bottom 165, top 15: the first point at (185, 25), the last at (590, 155).
  EXPECT_NE(p.pc.screen.point(185, 25), 0);
  EXPECT_NE(p.pc.screen.point(590, 155), 0);
  EXPECT_NE(p.pc.screen.point(300, 165), 0);  // the bottom edge
}

TEST(RelaxationFitScreen, TimeOutsideThirtyPercentOfTheExpectedOneIsFlagged) {
  for (float expected : {0.07f, 0.14f}) {
    FitPc p;
    p.a.relaxation.T = expected;
    p.pc.writeFile("TEMP.RES", spinEchoRun());
    ASSERT_TRUE(p.run("TEMP", 2, 0, 2));
    EXPECT_EQ(p.pc.at(15, 30, 40), "Relaxation time VARIES more than 30% !!!") << expected;
    EXPECT_EQ(p.pc.frontend.beeps(), 2) << expected;
  }
}

// F4, then four repeats on the cursor screen (cursor 1 on the first point, cursor 2 on the last):
// five fits of one range.
void fiveFits(FitPc& p) {
  p.pc.writeFile("DECAY.RES", spinEchoRun());
  p.keys({key::F4, key::F2});
  for (int r = 0; r < 4; ++r) p.keys({key::F1, key::Home, key::F1, key::End, key::F2, key::Enter, key::F2});
}

TEST(RelaxationFitScreen, FifthResultIsNotStoredAndTheTableIsSaved) {
  {
    FitPc p;
    fiveFits(p);
    ASSERT_FALSE(p.run("DECAY", 0, 0, 0));  // waits on the message of the fifth result
    EXPECT_EQ(p.pc.at(21, 22, 43), "THE RESULT LIST HOLDS 4 RESULTS, NOT STORED");
  }
  {
    FitPc p;
    fiveFits(p);
    p.keys({'x', key::Esc});
    ASSERT_FALSE(p.run("DECAY", 0, 0, 0));  // waits on the results table
    EXPECT_EQ(p.pc.at(7, 30, 20), "EXPONENTIAL ANALYSIS");
    EXPECT_EQ(p.pc.at(11, 13, 40), "No     Relaxation Time    Rel. Amplitude");
    EXPECT_EQ(p.pc.at(12, 22, 24), "  [s]                [%]");
    for (int r = 1; r <= 4; ++r)
      EXPECT_EQ(p.pc.at(13 + r, 13, 34), "# " + std::to_string(r) + "   T= .05        25 %          ") << r;
    EXPECT_EQ(p.pc.row(18).find_first_not_of(' '), std::string::npos);  // no fifth row
    EXPECT_EQ(p.pc.at(25, 1, 42), " F1 - save                    ESC - exit  ");
    testing_support::expectGoldenScreen(p.pc.screen, "relaxation_fit_results.png");
  }
  FitPc p;
  fiveFits(p);
  p.keys({'x', key::Esc, key::F1});
  p.text("FITS.TXT");
  p.keys({key::Enter, key::Esc});
  ASSERT_TRUE(p.run("DECAY", 0, 0, 0));
  EXPECT_EQ(p.pc.readFile("FITS.TXT"), "# 1   T .05     25  1 \r\n# 2   T .05     25  1 \r\n"
                                       "# 3   T .05     25  1 \r\n# 4   T .05     25  1 \r\n");
  EXPECT_FALSE(p.pc.screen.graphics());
}

TEST(RelaxationFitScreen, DeletingStopsAtTwoPointsAndSigmaNeedsThree) {
  FitPc p;
  p.pc.writeFile("FOUR.RES", resFile({{0.01, 8}, {0.02, 4}, {0.03, 2}, {1, 0}}));
  p.keys({key::F1, key::F1});
  ASSERT_FALSE(p.run("FOUR", 1, 0, 1));
  EXPECT_EQ(p.pc.at(24, 1, 17), "  σ  = (3 points)");
  EXPECT_EQ(p.pc.at(21, 22, 34), "A FIT NEEDS 2 POINTS, NONE DELETED");
  EXPECT_EQ(p.pc.at(6, 1, 11), "POINT  :  2");
  EXPECT_NE(p.pc.row(23).find("T ="), std::string::npos);
  // The point cursor on the last point (590, 290): its cross and its line down to the bottom.
  EXPECT_EQ(p.pc.screen.point(593, 290), 15);
  EXPECT_EQ(p.pc.screen.point(590, 296), 15);
  EXPECT_EQ(p.pc.screen.point(587, 295), 15);  // the arrow head
}

TEST(RelaxationFitScreen, PointsWithoutLogarithmAreLeftOutAndCounted) {
  FitPc p;
  // Reference 0.5: the points at 0.03 (equal) and 0.04 (below) have nothing left.
  p.pc.writeFile("NOISY.RES", resFile({{0.01, 8.5}, {0.02, 4.5}, {0.03, 0.5}, {0.04, 0.3}, {0.05, 2.5}, {1, 0.5}}));
  ASSERT_TRUE(p.run("NOISY", 1, 0, 2));
  EXPECT_EQ(p.pc.at(20, 22, 56), " 2 POINTS WITHOUT LOGARITHM (SIGNAL 0 OR BELOW) LEFT OUT");
  EXPECT_NE(p.pc.row(23).find("T ="), std::string::npos);
}

TEST(RelaxationFitScreen, FilesAndRangesWithoutAResultSaySo) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file
    int reportMode;
    const char* message;
  };
  const Case cases[] = {
      {"missing file", "", 0, "NO SUCH FILE  'GONE.RES' - PRES ANY KEY"},
      {"text in a number place", "1 0 5 0\r\n2 0 five 0\r\n", 2, "NOT A RESULT FILE: GONE.RES, RECORD 2 - PRESS ANY KEY"},
      {"empty file", "\r\n", 2, "NO RESULTS IN GONE.RES - PRESS ANY KEY"},
      {"one point left", "1 0 5 0\r\n2 0 1 0\r\n", 2, "FIT NEEDS 2 POINTS WITH SIGNAL ABOVE 0 - PRESS ANY KEY"},
      {"flat signal", "1 0 5 0\r\n2 0 5 0\r\n3 0 5 0\r\n4 0 1 0\r\n", 2, "SIGNAL DOES NOT CHANGE, NO RELAXATION TIME - PRESS ANY KEY"},
  };
  for (const Case& c : cases) {
    FitPc p;
    p.a.processing->LastRelaxationTime = 7;
    if (!c.content.empty()) p.pc.writeFile("GONE.RES", c.content);
    // reportMode 2 waits for nothing; the others wait on the message.
    EXPECT_EQ(p.run("GONE", 1, 0, c.reportMode), c.reportMode == 2) << c.name;
    EXPECT_NE((p.pc.row(24) + p.pc.row(21)).find(c.message), std::string::npos) << c.name;
    EXPECT_EQ(p.a.processing->LastRelaxationTime, 7) << c.name;
  }
}

TEST(RelaxationFitScreen, SavingThePointsAsksBeforeOverwriting) {
  FitPc p;
  p.pc.writeFile("DECAY.RES", resFile({{0.01, 8}, {0.02, 4}, {0.03, 2}, {1, 0}}));
  p.keys({key::F4, key::F3});
  p.text("pts");
  p.keys({key::Enter, key::F3});
  p.text("  PTSFILE99");
  p.keys({key::Enter, key::F3});
  p.text("PTS");
  p.keys({key::Enter});
  ASSERT_FALSE(p.run("DECAY", 0, 0, 0));
  EXPECT_EQ(p.pc.readFile("pts.RES"), " .01   0   8  -1.15E-04 \r\n .02   0   4  -1.15E-04 \r\n"
                                      " .03   0   2  -1.15E-04 \r\n");
  EXPECT_TRUE(p.pc.hasFile("PTSFILE9.RES"));
  // The same name again asks message 14 first.
  EXPECT_EQ(p.pc.at(24, 25, 41), "FILE ALREADY EXISTS! OVERWRITE [Y/N] ? : ");
}

TEST(RelaxationFitScreen, AlphaSetOnTheFitScreenFitsTheStretchedModel) {
  FitPc p;
  std::vector<std::pair<double, double>> pts;
  for (double t : {0.01, 0.03, 0.06, 0.1, 0.2, 0.35, 0.5}) pts.push_back({t, 2e-4 * std::exp(-std::sqrt(t) / 0.3)});
  pts.push_back({20, 0});
  p.pc.writeFile("STR.RES", resFile(pts));
  p.keys({key::F4, key::F5});
  p.text("0.5");
  p.keys({key::Enter});
  ASSERT_FALSE(p.run("STR", 0, 1, 0));
  EXPECT_EQ(p.pc.at(13, 1, 10), "Alpha : .5");
  EXPECT_EQ(p.pc.at(23, 22, 19), "  T =  3.00E-01 [s]");
  EXPECT_EQ(p.pc.at(24, 1, 13), "  σ  = 0.0000");
  EXPECT_NEAR(p.a.processing->LastRelaxationTime, 0.3, 1e-4);
  EXPECT_EQ(p.pc.at(25, 3, 66), "move cursor   F1-delete point  F2-continue  F5-set alpha  ESC-exit");
}

}  // namespace
