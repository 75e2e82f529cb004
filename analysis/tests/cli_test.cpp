// The command line: output forms, plots, exit status of the built program.
#include "analysis/cli.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <regex>
#include <sstream>

namespace fit {
namespace {

using testing::linearTimes;
using testing::logTimes;
using testing::resultTable;
using testing::ScratchDir;
using testing::synthetic;

// Holds what one in-process run left behind, with the two streams kept apart so that a test can
// match results and messages separately.
struct Ran {
  int status;
  std::string out, err;
};

// The arguments go to runCli without a program name, so the first one is already the model. No
// process is started here; ExitStatusOfTheBuiltProgram covers that side.
Ran cli(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = runCli(args, out, err);
  return {status, out.str(), err.str()};
}

// The 64 points reach 0.4 s, four times the decay time of 0.1 s. The same start gives the same
// table, while another start gives the same curve with other noise.
std::string t2Table(std::uint64_t start = 3) {
  std::mt19937_64 rng(start);
  return resultTable(synthetic(linearTimes(64, 0.4 / 64), [](double x) { return std::exp(-x / 0.1); }, 0.01, rng));
}

TEST(FitCli, JsonAndCsvForScripts) {
  ScratchDir dir;
  const std::string a = dir.write("A.RES", t2Table()), b = dir.write("B.RES", t2Table(4));
  Ran one = cli({"t2", "--json", a});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"(^\{"file": ".*A.RES", "kind": "result table", "n_points": 64,)")));
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"("model": "t2")")));
  // The pattern takes only estimates printed as 0.1 or more, with a sigma below 0.01, so it
  // depends on the noise drawn from start 3: a value of 0.0998 would be a good fit and still fail
  // here.
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"("T2": \{"value": 0\.1[0-9]*, "sigma": 0\.00[0-9]*\})")));
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"("chi2_reduced": [0-9.e-]+)")));
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"("converged": true)")));
  // Several files: one object each, in an array.
  Ran two = cli({"t2", "--json", a, b});
  EXPECT_EQ(two.out.front(), '[');
  EXPECT_NE(two.out.find("B.RES"), std::string::npos);

  Ran csv = cli({"multi", "--csv", a});
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "file,model,parameter,value,sigma,bootstrap_low,bootstrap_high");
  // The data hold a single decay, so only a number in the value column of the second component is
  // asked for; its sigma is left open.
  EXPECT_TRUE(std::regex_search(csv.out, std::regex(R"(A.RES,multi,T2_2,[0-9.e-]+,)")));

  Ran text = cli({"t2", "--loglinear", "--bootstrap", "50", a});
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(T2 += 0\.1[0-9]* +\+- 0\.00[0-9]* +s +\([0-9.]+ %\) +bootstrap 95 %: 0\.09[0-9]* \.\. 0\.10)")))
      << text.out;
  EXPECT_NE(text.out.find("operator program's log-linear fit"), std::string::npos);
}

TEST(FitCli, UsageErrors) {
  ScratchDir dir;
  const std::string a = dir.write("A.RES", t2Table());
  // In order: no arguments, an unknown model, no file, an unknown option, an option without its
  // value, a component count out of range, and two output forms at once.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"t3", a}, {"t2"}, {"t2", "--bogus", a}, {"t2", a, "--bootstrap"}, {"multi", "--components", "4", a}, {"t2", "--json", "--csv", a}}) {
    Ran r = cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: nmr-fit MODEL"), std::string::npos);
  }
}

TEST(FitCli, PlotsArePngFiles) {
  ScratchDir dir;
  std::mt19937_64 rng(5);
  const std::string ir = dir.write("IR.RES", resultTable(synthetic(logTimes(24, 0.005, 1.6),
                                                                  [](double x) { return std::abs(1 - 1.9 * std::exp(-x / 0.2)); }, 0.01, rng)));
  const std::string t2 = dir.write("T2.RES", t2Table());
  // Only the first entry spells out std::pair, which fixes the element type for the braced ones
  // after it. The model is therefore a const char*, and has to become a std::string before ".png"
  // can be added.
  for (auto [model, file] : {std::pair{"t2", t2}, {"ir", ir}, {"ilt", t2}}) {
    const std::string png = (dir.path / (std::string(model) + ".png")).string();
    Ran r = cli({model, "--plot", png, file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(png, std::ios::binary);
    // Zeroed so that a missing or short file fails the comparison instead of leaving the bytes
    // indeterminate.
    char magic[8] = {};
    in.read(magic, 8);
    // The first byte of a PNG signature is not a letter, so the comparison starts at the second.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG") << model;
  }
  // The directory "no" is never created, and the input is the table that plotted above, so the
  // status can only come from the plot path.
  Ran bad = cli({"t2", "--plot", (dir.path / "no" / "such.png").string(), t2});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("such.png: cannot be written"), std::string::npos);
}

TEST(FitCli, ExitStatusOfTheBuiltProgram) {
  ScratchDir dir;
  const std::string good = dir.write("GOOD.RES", t2Table());
  // A recovery that has hardly begun: T1 does not converge to a value.
  std::string flat;
  // The signal climbs by 1e-4 per step, and odd points are lifted by 1e-6, the smallest step that
  // the six decimals of std::to_string keep: 0.000101, 0.000200, 0.000301.
  for (int k = 1; k <= 10; ++k) flat += " " + std::to_string(k * 0.001) + " 0 " + std::to_string(k * 1e-4 + (k % 2) * 1e-6) + " 0\n";
  const std::string early = dir.write("EARLY.RES", flat);
  auto run = [&](const std::string& args) {
    // 2>&1 has to follow the redirection to the file, so that messages and results both land in
    // it. Each run overwrites the file of the one before.
    const std::string cmd = std::string(NMR_FIT_PROGRAM) + " " + args + " >" + (dir.path / "out").string() + " 2>&1";
    const int s = std::system(cmd.c_str());
    std::ifstream in(dir.path / "out");
    std::stringstream text;
    text << in.rdbuf();
    // std::system returns a wait status and not the exit code itself, so WEXITSTATUS has to
    // extract it before it is compared with 0, 1 or 2.
    return std::pair<int, std::string>{WEXITSTATUS(s), text.str()};
  };
  auto [help, helpText] = run("--help");
  EXPECT_EQ(help, 0);
  EXPECT_NE(helpText.find("example:"), std::string::npos);
  EXPECT_EQ(run("t2 " + good).first, 0);
  auto [notConverged, why] = run("sr " + early);
  // Status 1 means that the file was read but the fit did not converge; 2 is kept for usage and
  // input errors.
  EXPECT_EQ(notConverged, 1) << why;
  EXPECT_NE(why.find("NOT CONVERGED: T1 ran to the limit"), std::string::npos) << why;
  EXPECT_EQ(run("t2 " + (dir.path / "none.res").string()).first, 2);
}

}  // namespace
}  // namespace fit
