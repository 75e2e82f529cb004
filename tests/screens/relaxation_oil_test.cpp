// T1 of oil (data/oil.smp, T1 0.100 s) by inversion recovery through the relaxation menu's keys,
// on the virtual clock: the method's sequence file holds a delay of its own (D2 0.1 s) and a wait
// of 25 s, and the program plays the sequence on from the adjust key until the run. Every scan of
// every point has to be taken at that point's delay with the spins at its steady state: the
// table rises monotonically, the program's own fit finds 0.100 s within 2 % with 64 averages, and
// nmr-fit's inversion recovery fit of the table finds it within three of its own sigma with 4.
#include <gtest/gtest.h>

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "core/app.h"
#include "processing/state.h"
#include "pulse/state.h"
#include "sim/pulse_programmer.h"
#include "tests/support/relaxation_run.h"
#include "tests/support/run_command.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::keysOf;
using testing_support::Operator;

constexpr double kOilT1 = 0.100;

struct OilRun {
  std::vector<double> delays, signals;
  double own = 0;           // the program's fit
  double fit = 0, sigma = 0;  // nmr-fit ir
};

OilRun measureOil(int averages) {
  testing_support::TestPc pc;
  testing_support::RelaxationBench b(*pc.app, pc.clock, "oil.smp");
  Operator op;
  op.steps = {{"SELECT A FUNCTION", {key::F3}},
              {"", {key::Esc}},  // the pulse program monitor
              {"SELECT A FUNCTION", {key::F4}},
              {"DO YOU WANT TO CHANGE", keysOf("Y.1\r" + std::to_string(averages) + "\r8\r1\r")},
              {"Expected Value", {key::Esc}},
              {"SELECT A FUNCTION", {key::Esc}}};
  op.watch(pc.frontend);
  OilRun r;
  r.own = testing_support::runRelaxationMenu(b.a, pc.frontend, op);
  // The sequence's own wait time back after the run, in the pulse table and in the programmer.
  EXPECT_FLOAT_EQ(b.a.pulse->table.WT, 25.0f);
  EXPECT_GT(b.bench->unit(1).programmer().plan().durationS, 25.0);
  const std::string res = pc.readFile("TEMP.RES");
  for (const std::string& line : testing_support::linesOf(res)) {
    double v[4];
    size_t used = 0;
    std::string rest = line;
    for (double& x : v) {
      x = std::stod(rest, &used);
      rest = rest.substr(used);
    }
    r.delays.push_back(v[0]);
    r.signals.push_back(v[2]);
  }
  const std::string json = testing_support::commandOutput(std::string(NMR_BINARY_DIR) + "/nmr-fit ir --json " +
                                                          (pc.dir / "TEMP.RES").string() + " 2>&1");
  std::smatch m;
  if (std::regex_search(json, m, std::regex(R"("T1": \{"value": ([0-9.e+-]+), "sigma": ([0-9.e+-]+)[,}])"))) {
    r.fit = std::stod(m[1]);
    r.sigma = std::stod(m[2]);
  } else {
    ADD_FAILURE() << json;
  }
  std::printf("oil, %d averages: program %.4f s, nmr-fit ir %.4f +- %.4f s (%+.2f sigma)\n%s", averages, r.own,
              r.fit, r.sigma, (r.fit - kOilT1) / r.sigma, res.c_str());
  return r;
}

TEST(RelaxationOil, EveryPointAtItsOwnDelayFromTheFirstOn) {
  for (int averages : {64, 4}) {
    SCOPED_TRACE(averages);
    const OilRun r = measureOil(averages);
    ASSERT_EQ(r.delays.size(), 9u) << "eight delays and the final one";
    EXPECT_NEAR(r.delays[0], 0.012, 0.0005);
    // Inversion recovery of a positive signal read below zero: the integrals rise from the
    // first delay on (the last, 10 T1, is the plateau).
    for (size_t i = 1; i < r.signals.size(); ++i) {
      EXPECT_GT(r.signals[i], r.signals[i - 1]) << "point " << i + 1 << " against point " << i;
    }
    if (averages == 64) {
      EXPECT_NEAR(r.own, kOilT1, 0.02 * kOilT1);
    }
    EXPECT_GT(r.sigma, 0);
    EXPECT_LE(std::abs(r.fit - kOilT1), 3 * r.sigma);
  }
}

// A run that could not measure its table is not fitted: the disk is full when the run begins its
// result table, so TEMP.RES still holds an older run's table (T 1.99 s), and the fit screen
// must not show that as the measurement just made.
TEST(RelaxationOil, ARunThatDidNotCompleteIsNotFitted) {
  testing_support::TestPc pc;
  testing_support::RelaxationBench b(*pc.app, pc.clock, "oil.smp");
  std::string older;
  for (int i = 1; i <= 5; ++i) older += " " + std::to_string(i) + "  0 -" + std::to_string(1.0 / i).substr(0, 4) + "E-03   0 \r\n";
  pc.writeFile("TEMP.RES", older);
  pc.app->pc.fs.setFaults({{.mask = "TEMP.RES", .err = ENOSPC}});
  Operator op;
  op.steps = {{"SELECT A FUNCTION", {key::F3}},
              {"", {key::Esc}},
              {"SELECT A FUNCTION", {key::F4}},
              {"DO YOU WANT TO CHANGE", keysOf("Y.1\r4\r8\r1\r")},
              {"DISK FULL", keysOf(" ")},  // the failed write of TEMP.RES
              {"DISK FULL, RUN ENDED - NO FIT, PRESS ANY KEY", keysOf(" ")},
              {"SELECT A FUNCTION", {key::Esc}}};
  bool fitShown = false;
  auto& fe = pc.frontend;
  fe.onFrame([&](const plat::Screen& s) {
    if (plat::screenText(s).find("Expected Value") != std::string::npos) fitShown = true;
    op.see(fe, s);
  });
  testing_support::runRelaxationMenu(b.a, fe, op);
  EXPECT_FALSE(fitShown);
  EXPECT_EQ(b.a.processing->LastRelaxationTime, 0.0f);
  EXPECT_EQ(pc.readFile("TEMP.RES"), older);
}

// A series measures every experiment at the wait time of the parameter dialog (10 x 0.1 s), not
// at the 25 s that the method's sequence file was saved with and that the menu puts back into
// the pulse table after each experiment.
TEST(RelaxationOil, EveryExperimentOfASeriesRunsAtTheDialogsWaitTime) {
  testing_support::TestPc pc;
  testing_support::RelaxationBench b(*pc.app, pc.clock, "oil.smp");
  Operator op;
  op.steps = testing_support::seriesSteps();
  op.steps[5].keys = keysOf("Y.1\r2\r4\r1\r");  // expected 0.1 s, 2 averages, 4 points
  // The longest scan the programmer's memory describes while the runner shows a measurement,
  // for each experiment (a new one begins at "measurement: 1"): 1 s of wait and at most the
  // final delay of 1 s.
  std::vector<double> longest;
  auto& fe = pc.frontend;
  std::uint64_t seen = ~std::uint64_t{0};
  bool atFirst = false;
  fe.onFrame([&](const plat::Screen& s) {
    if (s.version() != seen && s.graphics()) {
      seen = s.version();
      const std::string r1 = plat::screenRowText(s, 1);
      const bool first = r1.find("measurement: 1 ") != std::string::npos;
      if (first && !atFirst) longest.push_back(0);
      atFirst = first;
      if (r1.find("measurement:") != std::string::npos && !longest.empty())
        longest.back() = std::max(longest.back(), b.bench->unit(1).programmer().plan().durationS);
    }
    op.see(fe, s);
  });
  testing_support::runRelaxationMenu(b.a, fe, op);
  ASSERT_EQ(longest.size(), 3u);
  for (size_t u = 0; u < longest.size(); ++u) EXPECT_LT(longest[u], 2.5) << "experiment " << u + 1;
  EXPECT_FLOAT_EQ(b.a.pulse->table.WT, 25.0f) << "the sequence's own wait time back after the series";
  EXPECT_GT(b.bench->unit(1).programmer().plan().durationS, 25.0) << "in the programmer too";
}

}  // namespace
