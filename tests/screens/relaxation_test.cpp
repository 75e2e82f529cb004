// The relaxation menu and its parameter dialog: the delay lists and the averages rule, the
// dialog's refusal and table file on the headless PC, and whole measurements through the menu's
// keys on the in-process simulator with water in the probe, on the virtual clock (the same
// scripts run in the fast simulated mode in relaxation_fast_test.cpp).
#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "experiment/relaxation.h"
#include "experiment/state.h"
#include "platform/frontend/headless.h"
#include "processing/state.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "tests/support/relaxation_run.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::keysOf;
using testing_support::Operator;

// The expected texts follow delay i of n = -T ln(1 - i/(n+1)), which spaces the points evenly
// along the recovery. With T = 0.015 and n = 8 the first is 0.015 x ln(9/8) = 0.00177, written
// .18E-02, and the eighth is 0.015 x ln 9 = 0.033. The ninth entry is the final delay, 10 x T1' =
// 0.15. The parameters follow their heading in the same block, so a comparison of the whole vector
// also fixes their order.
TEST(RelaxationRules, DelayListsOfBothMethodsAndTheFinalDelay) {
  experiment::RelaxationValues v;
  v.T = 0.015;
  v.T1p = 0.015;
  v.averages = 64;
  v.points = 8;
  const std::vector<std::string> t1 = {".18E-02", ".38E-02", ".61E-02", ".88E-02", ".12E-01", ".16E-01",
                                       ".23E-01", ".33E-01", ".15E+00", "RELAXATION PARAMETERS",
                                       " .015",   " 64",     " 8",      " .015",   " 0",      " 0"};
  EXPECT_EQ(experiment::relaxationBlock(1, 1, false, v), t1);
  // Spin echo: every delay of the list halved, the final delay and the block as they were.
  const std::vector<std::string> t2 = experiment::relaxationBlock(1, 3, false, v);
  // Checked with ASSERT because the loops below index both vectors up to this size.
  ASSERT_EQ(t2.size(), t1.size());
  // The halving comes before the rounding to two digits: 0.00177 / 2 gives .88E-03, while half of
  // the printed .18E-02 would be .90E-03.
  const char* halved[] = {".88E-03", ".19E-02", ".30E-02", ".44E-02", ".61E-02", ".82E-02", ".11E-01", ".16E-01"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t2[i], halved[i]) << i;
  for (size_t i = 8; i < t1.size(); ++i) EXPECT_EQ(t2[i], t1[i]) << i;
  // Answer "3": a second list with T1' after the first.
  v.T1p = 0.03;
  const std::vector<std::string> two = experiment::relaxationBlock(1, 1, true, v);
  // Eight more entries and still one final delay: 0 to 7 hold the list for T, 8 to 15 the list for
  // T1', and 16 the final delay. The doubled T1' doubles the second list (0.03 x ln(9/8) = 0.0035)
  // and the final delay, now 10 x 0.03 = 0.30.
  ASSERT_EQ(two.size(), t1.size() + 8);
  EXPECT_EQ(two[8], ".35E-02");
  EXPECT_EQ(two[15], ".66E-01");
  EXPECT_EQ(two[16], ".30E+00");
  // The logarithmic list runs from the start to the stop delay.
  const std::vector<double> log = experiment::relaxationDelays(2, 0, 3, 0.001, 0.1);
  // Three points from 0.001 to 0.1 have a constant ratio of 10, so the middle one is 0.01; both
  // ends belong to the list.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NEAR(log[0], 0.001, 1e-12);
  EXPECT_NEAR(log[1], 0.01, 1e-12);
  EXPECT_NEAR(log[2], 0.1, 1e-12);
}

// An entry is rounded down to a power of two, not to the nearest one, and then held between 2 and
// 8192: 100 gives 64 although 128 is closer, 20000 stops at 8192, and 1 or a negative entry gives
// 2.
TEST(RelaxationRules, AveragesArePowersOfTwoFromTwoTo8192) {
  const struct {
    double typed;
    int averages;
  } cases[] = {{100, 64}, {3, 2}, {1, 2}, {20000, 8192}, {64, 64}, {8192, 8192}, {-5, 2}};
  for (const auto& c : cases) EXPECT_EQ(experiment::averagesFromEntry(c.typed), c.averages) << c.typed;
}

// A table with a single measuring delay, .12E+00, before the final .25E+02. The parameters after
// the heading are T = 2, 4 averages, 8 points and T1' = 2.5, so a list computed from them has
// eight delays and cannot be mistaken for this one.
const char kTable[] = "PROG B\r\nD2\r\n 4 \r\n 49 \r\n.12E+00\r\n.25E+02\r\nRELAXATION PARAMETERS\r\n 2\r\n 4\r\n 8\r\n 2.5\r\n 0\r\n 0\r\n";

TEST(RelaxationDialog, T1BelowT2IsRefusedAndTheTableKept) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  a.config.demo = 1;
  pc.writeFile("RELAXT1.TAB", kTable);
  pc.frontend.typeText("Y.02\r64\r8\r2\r.01\r ");
  experiment::RelaxationParameters(a, "RELAXT1.TAB", 1);
  EXPECT_EQ(a.AbortStatus, 1);
  EXPECT_NE(pc.text().find("T1 is shorter than T2 !!!"), std::string::npos) << pc.text();
  EXPECT_EQ(pc.frontend.keysLeft(), 0u) << "the refusal stays until a key";
  EXPECT_EQ(pc.frontend.beeps(), 1 + 2) << "the question's bell and the refusal's two";
  EXPECT_EQ(pc.readFile("RELAXT1.TAB"), kTable);
  EXPECT_FLOAT_EQ(a.relaxation.T1p, 0.02f);
}

// Keeping the values with N still computes the delay list anew from the stored parameters, so the
// one-delay table grows to eight delays. The final delay of 10 x 2.5 = 25 s then becomes the wait
// time.
TEST(RelaxationDialog, NewListReplacesTheTableAndSetsTheWaitTime) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  a.config.demo = 1;
  pc.writeFile("RELAXT2.TAB", kTable);
  // The values of the file are shown; "N" keeps them.
  pc.frontend.typeText("N");
  experiment::RelaxationParameters(a, "RELAXT2.TAB", 3);
  EXPECT_EQ(a.AbortStatus, 0);
  EXPECT_NE(pc.row(10).find("Expected measured relaxation time:   2"), std::string::npos) << pc.row(10);
  EXPECT_NE(pc.row(13).find("Wait time between two measurements:    25.000"), std::string::npos) << pc.row(13);
  EXPECT_EQ(pc.at(23, 20, 21), "EXPERIMENT STARTED !!");
  const std::string tab = pc.readFile("RELAXT2.TAB");
  // The header is unchanged, and the first delay matches the old one by calculation: 2 x ln(9/8) /
  // 2 = 0.118, the last division being the spin echo halving of method 3.
  EXPECT_EQ(tab.substr(0, 32), "PROG B\r\nD2\r\n 4 \r\n 49 \r\n.12E+00\r\n");
  EXPECT_NE(tab.find(".25E+02\r\nRELAXATION PARAMETERS\r\n 2\r\n 4\r\n 8\r\n 2.5\r\n"), std::string::npos) << tab;
  // The new table is built in this scratch file, which must not remain once the table has been
  // replaced.
  EXPECT_FALSE(pc.hasFile("tempRT.tab"));
  EXPECT_FLOAT_EQ(a.pulse->table.WT, 25.0f);
  // No table file: message 42, nothing starts.
  pc.frontend.typeText(" ");
  experiment::RelaxationParameters(a, "RELAXT1P.TAB", 2);
  EXPECT_EQ(a.AbortStatus, 1);
}

// Answers the dialog holds to a limit or cannot use: what is taken is written after the entry.
TEST(RelaxationDialog, WhatIsTakenInPlaceOfATypedValueIsShown) {
  const struct {
    int edition;
    const char* keys;
    int row;
    const char* shown;  // at the end of the row
  } cases[] = {
      {0, "Y.02\r64\r700\r1\r", 18, "? 700  299"},
      {0, "Y-1\r64\r8\r1\r", 16, "? -1  2"},
      {2, "Y.001\r.1\r64\r8\r1\r1e9\r", 22, "? 1e9  8388.608"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    testing_support::TestPc pc;
    app::App& a = *pc.app;
    a.config.demo = 1;
    a.edition.relaxationEdition = c.edition;
    pc.writeFile("RELAXT1.TAB", kTable);
    pc.frontend.typeText(c.keys);
    experiment::RelaxationParameters(a, "RELAXT1.TAB", 1);
    std::string row = testing_support::rowOf(pc, c.row);
    EXPECT_EQ(row.substr(row.size() - std::min(row.size(), std::strlen(c.shown))), c.shown) << row;
  }
  testing_support::TestPc pc;
  pc.app->config.demo = 1;
  pc.writeFile("RELAXT1.TAB", kTable);
  pc.frontend.typeText(cases[0].keys);
  experiment::RelaxationParameters(*pc.app, "RELAXT1.TAB", 1);
  EXPECT_EQ(pc.app->relaxation.points, 299);
}

// A series whose summary could not be written (a folder, which this directory does not lead to)
// measures nothing.
TEST(RelaxationSeries, AResultsNameInAFolderThatIsNotThereIsRefusedFirst) {
  testing_support::TestPc pc;
  testing_support::RelaxationBench b(*pc.app, pc.clock);
  Operator op;
  op.steps = testing_support::seriesSteps();
  op.steps[4].keys = keysOf("Y3\r10\rNODIR\\SER\r");
  op.steps[5] = {"BAD FILE NAME : NODIR\\SER.RES", {' '}};
  op.watch(pc.frontend);
  testing_support::runRelaxationMenu(b.a, pc.frontend, op);
  EXPECT_FALSE(pc.hasFile("TEMP.RES")) << "nothing was measured";
  EXPECT_FALSE(pc.hasFile("TEMP001.dat"));
}

TEST(RelaxationMenu, StartBeforeAdjustOnlyRings) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  a.config.demo = 1;
  pc.writeFile("RELAXT1.TAB", kTable);
  // Five keys that need an adjusted method first, then Esc to leave. Each of the five rings once
  // and Esc is silent, hence the count of 5 below.
  pc.frontend.type({key::F2, key::F4, key::F6, key::F8, key::F9, key::Esc});
  experiment::RelaxationMenu(a);
  EXPECT_EQ(pc.frontend.beeps(), 5);
  EXPECT_EQ(pc.readFile("RELAXT1.TAB"), kTable);
  EXPECT_EQ(pc.at(4, 25, 27), "Relaxation measurement menu");
  EXPECT_EQ(pc.at(12, 20, 42), "F5 - SELECT T2 EXPERIMENT, SPIN ECHO DECAY");
  EXPECT_EQ(pc.at(6, 20, 5), "     ") << "the T1 lines are hidden in this edition";
}

// Shift with a method's select key copies its two backups back: .PBK over .PLS and .IBK over .INI.
// The tuned .PLS shows that an existing file is overwritten; the test writes no .INI, so the text
// found there comes from the backup.
TEST(RelaxationMenu, ShiftKeysRestoreTheMethodFilesFromTheirBackups) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  a.config.demo = 1;
  pc.writeFile("RELAXT2.PBK", "sequence backup\r\n");
  pc.writeFile("RELAXT2.IBK", "scope backup\r\n");
  pc.writeFile("RELAXT2.PLS", "tuned\r\n");
  pc.frontend.type({key::ShiftF5, key::Esc});
  experiment::RelaxationMenu(a);
  EXPECT_EQ(pc.readFile("RELAXT2.PLS"), "sequence backup\r\n");
  EXPECT_EQ(pc.readFile("RELAXT2.INI"), "scope backup\r\n");
  EXPECT_EQ(pc.frontend.beeps(), 1);
}

TEST(RelaxationMenu, EscInTheSequenceChooserTunesNothing) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  a.config.demo = 1;
  testing_support::copyDataFiles(pc, {"RELAXT1.PLS"});
  int monitors = 0;
  a.screens.pulseProgramMonitor = [&monitors](app::App&) { ++monitors; };
  // F7 opens the chooser, the first Esc leaves it and the second leaves the menu. The replaced
  // monitor screen only counts its calls, so tuning that started in spite of the Esc would show as
  // a count above 0.
  pc.frontend.type({key::F7, key::Esc, key::Esc});
  experiment::RelaxationMenu(a);
  EXPECT_EQ(monitors, 0);
  EXPECT_EQ(a.processing->RelaxationRoot, "");
}

// The clock starts 4 s before midnight, so a 10 s wait ends about 6 s into the next day. A wait
// measured by plain differences of the time of day would jump by 86400 s on the way.
TEST(RelaxationSeries, TheWaitBetweenExperimentsLastsTheFullDelayAcrossMidnight) {
  testing_support::TestPc pc(86400 - 4);
  app::App& a = *pc.app;
  a.config.demo = 1;
  std::vector<std::string> shown;
  pc.frontend.onFrame([&shown](const plat::Screen& s) {
    // Columns 47 to 52 of row 21 hold the seconds left, right-aligned in six places. Only changes
    // are recorded, since many frames show the same number.
    const std::string left = plat::screenRowText(s, 21).substr(46, 6);
    if (shown.empty() || shown.back() != left) shown.push_back(left);
  });
  // The duration is taken from the monotonic clock, which does not wrap at midnight as the time of
  // day does.
  const double t0 = pc.clock.monotonic();
  experiment::waitSeriesDelay(a, 10);
  // The callback holds a reference to shown, which is destroyed before pc, so it is detached once
  // the wait is over.
  pc.frontend.onFrame(nullptr);
  EXPECT_GE(pc.clock.monotonic() - t0, 10.0);
  EXPECT_LT(pc.clock.monotonic() - t0, 10.6);
  EXPECT_LT(pc.clock.timeOfDay(), 7.0) << "past midnight";
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "    10"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "     2"), shown.end()) << "counted on after midnight";
}

// --- whole measurements on the simulator -------------------------------------------------------

TEST(RelaxationMeasurement, WaterThroughTheMenuKeysWithinThreePercent) {
  // Each method gets a new PC, bench and operator, so no table, result or setting carries over
  // from the method before.
  for (const testing_support::MethodRun& m : testing_support::waterMethods()) {
    testing_support::TestPc pc;
    testing_support::RelaxationBench b(*pc.app, pc.clock);
    Operator op;
    op.steps = testing_support::methodSteps(m);
    op.watch(pc.frontend);
    testing_support::runRelaxationMenu(b.a, pc.frontend, op);
    testing_support::checkMethodRun(b.a, m);
  }
}

TEST(RelaxationMeasurement, SeriesOfThreeKeepsEachResultTableAndASummaryLineEach) {
  testing_support::TestPc pc;
  testing_support::RelaxationBench b(*pc.app, pc.clock);
  Operator op;
  op.steps = testing_support::seriesSteps();
  testing_support::CountdownWatch countdown;
  auto& fe = pc.frontend;
  // Each experiment's fit screen, drawn once: RELAXT1 steps a recovery delay, no spin echo's tau.
  int timesLines = 0;
  fe.onFrame([&op, &fe, &countdown, &timesLines](const plat::Screen& s) {
    countdown.note(s);
    if (plat::screenRowText(s, 24).find("T on the times as listed (the sequence is no spin echo)") != std::string::npos)
      ++timesLines;
    op.see(fe, s);
  });
  testing_support::runRelaxationMenu(b.a, fe, op);
  testing_support::checkSeriesOfThree(b.a, countdown);
  EXPECT_GE(timesLines, 3);
}

// A spin-echo sequence chosen with F7 lists tau as RELAXT2 does: its fit and a series' summary
// give the sample's T2 (the time doubled to the echo's), not half of it, and the fit screen says
// which times T is on.
TEST(RelaxationMeasurement, ASpinEchoChosenWithF7GivesTheSamplesT2) {
  for (const bool series : {false, true}) {
    SCOPED_TRACE(series ? "series, F9" : "one run, F8");
    testing_support::TestPc pc;
    testing_support::RelaxationBench b(*pc.app, pc.clock);
    Operator op;
    op.steps = {{"LOAD PULSE TABLE", {key::Right, key::Right, key::Enter}},  // RELAXT2.PLS, the third
                {"", {key::Esc}},  // leaves the pulse program monitor
                {"SELECT A FUNCTION", {series ? key::F9 : key::F8}}};
    if (series) op.steps.push_back({"Parameters for series of experiments", keysOf("Y2\r10\rTEMP\r")});
    // The delays a chosen sequence gets are not halved as the T2 method's are: an expected time of
    // 1 s lists tau up to about 2 s, echoes up to about 2 x water's T2.
    op.steps.push_back({"DO YOU WANT TO CHANGE", keysOf("Y1\r4\r8\r2\r3\r")});
    if (!series) op.steps.push_back({"T on 2 x the times as listed", {key::Esc}});
    op.steps.push_back({"SELECT A FUNCTION", {key::Esc}});
    op.steps.insert(op.steps.begin(), {"SELECT A FUNCTION", {key::F7}});
    op.watch(pc.frontend);
    const double T = testing_support::runRelaxationMenu(b.a, pc.frontend, op);
    EXPECT_NEAR(T, 2.0, 0.06) << "water's T2 is 2.0 s";
    if (series) {
      std::string summary;
      b.a.pc.fs.readText("TEMP.RES", summary);
      ASSERT_EQ(std::count(summary.begin(), summary.end(), '\n'), 2) << summary;
      for (std::size_t at = 0; at < summary.size(); at = summary.find('\n', at) + 1)
        EXPECT_NEAR(std::stod(summary.substr(at + 42, 12)), 2.0, 0.06) << summary;
    }
  }
}

// --- a full disk ---------------------------------------------------------------------------------

TEST(RelaxationDiskFull, TheOldTableIsKeptAndTheRunPlaysTheWaitTimeTheDialogSet) {
  testing_support::TestPc pc;
  testing_support::RelaxationBench b(*pc.app, pc.clock);
  pc.fs.setFaults({{.mask = "tempRT.tab", .steps = static_cast<unsigned>(plat::FileStep::Write), .err = ENOSPC}});
  Operator op;
  // T1' = T = 2 s: a wait time of 20 s, shorter than the method's own 25 s.
  op.steps = {{"SELECT A FUNCTION", {key::F5}},
              {"", {key::Esc}},
              {"SELECT A FUNCTION", {key::F6}},
              {"DO YOU WANT TO CHANGE", keysOf("Y2\r4\r8\r1\r")},
              {"DISK FULL, PRESS ANY KEY !", keysOf(" ")},
              {"Expected Value", {key::Esc}},
              {"SELECT A FUNCTION", {key::Esc}}};
  op.watch(pc.frontend);
  testing_support::runRelaxationMenu(b.a, pc.frontend, op);
  EXPECT_EQ(pc.readFile("RELAXT2.TAB"), testing_support::dataFile("RELAXT2.TAB"));
  EXPECT_FALSE(std::filesystem::is_symlink(pc.dir / "tempRT.tab") || pc.hasFile("tempRT.tab"));
  // The old table's eight delays and its final one were measured and fitted.
  EXPECT_EQ(testing_support::linesOf(pc.readFile("TEMP.RES")).size(), 9u);
  EXPECT_NEAR(b.a.processing->LastRelaxationTime, 2.0, 0.06);
  // The programmer played the dialog's wait time: no averaging block was given up.
  const std::string diary = pc.readFile("diary.chk");
  EXPECT_EQ(diary.find("Avg. block"), std::string::npos) << diary;
  EXPECT_FLOAT_EQ(b.a.pulse->table.WT, 25.0f);
  EXPECT_FALSE(pc.screen.graphics());
}

TEST(RelaxationDiskFull, TheSeriesSummaryKeepsItsLinesAndTheSeriesEnds) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  testing_support::TestPc pc;
  testing_support::RelaxationBench b(*pc.app, pc.clock);
  Operator op;
  op.steps = testing_support::seriesSteps();
  // Step 4 is changed by its index before the insertion below. The new step goes in front of the
  // last one, so the operator still ends the script with the same keys.
  op.steps[4].keys = keysOf("Y3\r10\rSER\r");  // the results name SER
  op.steps.insert(op.steps.end() - 1, Operator::Step{"DISK FULL, PRESS ANY KEY !", keysOf(" ")});
  // The disk is full from the countdown after the first experiment on: the scratch file of the
  // summary with the second experiment's line meets it.
  testing_support::CountdownWatch countdown;
  bool full = false;
  auto& fe = pc.frontend;
  fe.onFrame([&](const plat::Screen& s) {
    countdown.note(s);
    // The countdown stays at one entry for many frames, and create_symlink throws if the name
    // exists, so the flag lets the link be made only once. It is made before the operator sees the
    // frame.
    if (!full && countdown.shown.size() == 1) {
      std::filesystem::create_symlink("/dev/full", pc.dir / ".SER.RES.new");
      full = true;
    }
    op.see(fe, s);
  });
  testing_support::runRelaxationMenu(b.a, fe, op);
  EXPECT_EQ(testing_support::linesOf(pc.readFile("SER.RES")).size(), 1u) << "the first line, kept";
  EXPECT_TRUE(pc.hasFile("SER001.res"));
  EXPECT_TRUE(pc.hasFile("SER002.res")) << "the second experiment's table is kept before its summary line";
  EXPECT_FALSE(pc.hasFile("SER003.res")) << "no third experiment";
  // One countdown only, the one between experiments 1 and 2: the series ended before it could wait
  // for a third.
  EXPECT_EQ(countdown.shown.size(), 1u);
  EXPECT_EQ(b.a.AbortStatus, 0);
  EXPECT_FALSE(pc.screen.graphics());
}

}  // namespace
