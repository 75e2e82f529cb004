#pragma once
// The relaxation measurements as an operator makes them through the menu keys alone: the program
// connected to the simulated bench with a sample in the probe and the delivered method files in
// its working directory, the operator's key scripts (each step waits until its text is on the
// screen, Operator of screen_helpers.h), and the checks of what a run leaves. The same scripts
// run on the tests' virtual clock and on the real clock of the fast simulated mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/clock.h"
#include "platform/frontend/headless.h"
#include "sim/bench.h"
#include "sim/sample.h"
#include "tests/support/sample_bench.h"
#include "tests/support/screen_helpers.h"

namespace testing_support {

// The program connected to a bench on `clock` with data/<sampleFile> in the probe, as at
// start-up; the method files RELAXT1, RELAXT1P and RELAXT2 (.PLS .INI .TAB .PBK .IBK) as
// delivered in data/ copied into the working directory; the menus' context; the screen cleared.
struct RelaxationBench : BenchConnection {
  RelaxationBench(app::App& app, plat::Clock& clock, const std::string& sampleFile = "water.smp");
};

// A relaxation method of the menu, adjusted and started, with the parameter dialog's answers.
struct MethodRun {
  const char* name;
  KeyCode adjust, start;
  const char* answers;     // "Y", expected time, averages, points, T1 or T2, T1' (each with Enter)
  double truth;            // the relaxation time of data/water.smp the fit should find
  const char* finalDelay;  // 10 x T1' at the end of the written list
  // The method's result table (TEMP.RES) as nmr-fit fits it: the model with its options (the
  // spin echo table lists half the echo time: --spin-echo), the fitted time's name in its
  // output, and a factor on the fitted time.
  const char* fitModel;
  const char* fitTime;
  double fitTimeScale;
  // What the fit screen says under T about the times it is on.
  const char* timesLine;
};
// T2 by spin echo (F5, F6), T1 by PI/2 - PI/2 (F1, F2) and by PI - PI/2 (F3, F4) on water:
// eight points of four averages each, as an operator answers the dialog.
const std::vector<MethodRun>& waterMethods();

// F-adjust, Esc out of the pulse program monitor, F-start, the dialog's answers, Esc on the fit
// screen, Esc out of the menu.
std::vector<Operator::Step> methodSteps(const MethodRun& m);
// F7 with RELAXT1.PLS chosen, Esc out of the monitor, F9, a series of 3 experiments 10 s apart
// named TEMP, the dialog's values kept ("N"), Esc out of the menu at the end.
std::vector<Operator::Step> seriesSteps();

// The relaxation menu run with the operator watching; a script that runs out on the virtual
// clock is a failure with the screen shown. Returns the relaxation time the fit found.
double runRelaxationMenu(app::App& a, plat::HeadlessFrontend& fe, Operator& op);

// What a method run leaves: the fit within 3 % of the truth, the table file with its final
// delay, the method's own WT (25 s) back in the pulse table. NMR_RELAX_RES_OUT=DIR keeps each
// run's result table (for fitting it outside the program).
void checkMethodRun(app::App& a, const MethodRun& m);

// The series' countdown: row 20 each time it shows another text.
struct CountdownWatch {
  std::vector<std::string> shown;
  std::uint64_t lastVersion = ~std::uint64_t{0};
  void note(const plat::Screen& screen);
};

// What a series of three leaves: TEMP001.res..TEMP003.res of eight delays and the final one
// each, three summary lines in TEMP.RES, the countdown before the second and the third
// experiment only. Prints the summary.
void checkSeriesOfThree(app::App& a, const CountdownWatch& countdown);

}  // namespace testing_support
