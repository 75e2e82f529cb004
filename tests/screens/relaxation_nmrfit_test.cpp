// From the relaxation menu to nmr-fit, on the in-process simulator with water in the probe, on
// the virtual clock: each method's run (the operator's keys of tests/support/relaxation_run.h)
// writes its result table (TEMP.RES) through the program's runner, nmr-fit fits the table with
// the method's model, and the fitted time must be the sample's own within the uncertainty
// nmr-fit reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

#include "core/app.h"
#include "tests/support/relaxation_run.h"
#include "tests/support/run_command.h"
#include "tests/support/testpc.h"

namespace {

// Three standard uncertainties: the fits have six degrees of freedom, so the reported sigma is
// itself uncertain by about 30 %; the time of a sound fit lies within 3 sigma in more than 99 %
// of runs (Student's t with 6 degrees of freedom: 97.6 %), while a model that does not fit the
// table (a wrong time axis, a recovery that does not reach its end) is off by far more.
constexpr double kSigmas = 3;

TEST(RelaxationTableFit, EachMethodsTableGivesTheSampleTimeWithinItsUncertainty) {
  for (const testing_support::MethodRun& m : testing_support::waterMethods()) {
    SCOPED_TRACE(m.name);
    testing_support::TestPc pc;
    testing_support::RelaxationBench b(*pc.app, pc.clock);
    testing_support::Operator op;
    op.steps = testing_support::methodSteps(m);
    op.watch(pc.frontend);
    const double own = testing_support::runRelaxationMenu(b.a, pc.frontend, op);
    ASSERT_TRUE(pc.hasFile("TEMP.RES"));

    const std::string program = std::string(NMR_BINARY_DIR) + "/nmr-fit";
    const std::string json = testing_support::commandOutput(program + " " + m.fitModel + " --json " +
                                                            (pc.dir / "TEMP.RES").string() + " 2>&1");
    std::smatch v;
    ASSERT_TRUE(std::regex_search(
        json, v, std::regex("\"" + std::string(m.fitTime) + R"(": \{"value": ([0-9.e+-]+), "sigma": ([0-9.e+-]+)[,}])")))
        << json;
    EXPECT_NE(json.find("\"converged\": true"), std::string::npos) << json;
    // The files the run leaves beside its table tell a spin echo from the recoveries.
    const bool echo = std::string(m.fitModel).find("--spin-echo") != std::string::npos;
    EXPECT_NE(json.find(std::string("\"spin_echo_table\": ") + (echo ? "true" : "false")), std::string::npos) << json;
    const double T = std::stod(v[1]) * m.fitTimeScale, sigma = std::stod(v[2]) * m.fitTimeScale;
    std::printf("%s: nmr-fit %s %.4f +- %.4f s, truth %.4f s (%+.2f sigma, sigma %.2f %% of it); the program's own fit %.4f s\n",
                m.name, m.fitModel, T, sigma, m.truth, (T - m.truth) / sigma, 100 * sigma / m.truth, own);
    EXPECT_GT(sigma, 0);
    EXPECT_LT(sigma, 0.05 * m.truth) << "a table this clean determines the time to a few per cent";
    EXPECT_LE(std::abs(T - m.truth), kSigmas * sigma) << json;
  }
}

}  // namespace
