// The command line: output forms, plots, exit status of the built program.
#include "analysis/cli.h"
#include "analysis/fits.h"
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
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"("T2": \{"value": 0\.1[0-9]*, "sigma": 0\.00[0-9]*, "unit": "s")")));
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"("chi2_reduced": [0-9.e-]+)")));
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"("converged": true)")));
  // Several files: one object each, in an array.
  Ran two = cli({"t2", "--json", a, b});
  EXPECT_EQ(two.out.front(), '[');
  EXPECT_NE(two.out.find("B.RES"), std::string::npos);

  Ran csv = cli({"multi", "--csv", a});
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), "file,model,parameter,value,sigma,bootstrap_low,bootstrap_high,unit");
  EXPECT_TRUE(std::regex_search(csv.out, std::regex(R"(A.RES,multi,T2_2,[0-9.e-]+,[0-9.e-]+,,,s\n)"))) << csv.out;
  EXPECT_TRUE(std::regex_search(csv.out, std::regex(R"(A.RES,multi,A_1,[0-9.e-]+,[0-9.e-]+,,,V s\n)"))) << csv.out;
  EXPECT_TRUE(std::regex_search(csv.out, std::regex(R"(A.RES,multi,fraction_1,[0-9.e-]+,[0-9.e-]+,,,1\n)"))) << csv.out;

  // Units beside every value, the 95 % interval from Student's t (2.0 for 61 degrees of
  // freedom), the points and the curve as named arrays.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(one.out, m, std::regex(R"("T2": \{"value": ([0-9.e-]+), "sigma": ([0-9.e-]+), "unit": "s", "interval_95": \[([0-9.e-]+), ([0-9.e-]+)\]\})")))
      << one.out;
  EXPECT_NEAR((std::stod(m[4]) - std::stod(m[1])) / std::stod(m[2]), 1.9996, 1e-3);
  EXPECT_NEAR(std::stod(m[1]) - std::stod(m[3]), std::stod(m[4]) - std::stod(m[1]), 1e-12);
  EXPECT_NE(one.out.find(R"("A": {"value": )"), std::string::npos);
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"("A": \{[^}]*"unit": "V s")")));
  EXPECT_NE(one.out.find(R"("units": {"t": "s", "signal": "V s"})"), std::string::npos);
  EXPECT_TRUE(std::regex_search(one.out, std::regex(R"("residuals": \{"t": \[[^\]]*\],\s*"signal": \[[^\]]*\],\s*"fit": \[[^\]]*\],\s*"residual": \[)")));

  // The residual rows are the points as read (t, signal), the curve there, and signal - fit.
  auto jsonNumbers = [&](const std::string& name) {
    std::smatch arr;
    EXPECT_TRUE(std::regex_search(one.out, arr, std::regex("\"" + name + "\": \\[([^\\]]*)\\]"))) << name;
    std::vector<double> v;
    std::istringstream in(std::regex_replace(arr[1].str(), std::regex(","), " "));
    for (double x; in >> x;) v.push_back(x);
    return v;
  };
  const std::vector<double> rt = jsonNumbers("t"), ry = jsonNumbers("signal"), rf = jsonNumbers("fit"),
                            rr = jsonNumbers("residual");
  const Dataset read = readDataset(a, ReadOptions{});
  ASSERT_EQ(rt.size(), 64u);
  ASSERT_EQ(ry.size(), 64u);
  ASSERT_EQ(rf.size(), 64u);
  ASSERT_EQ(rr.size(), 64u);
  for (std::size_t i = 0; i < 64; i += 21) {
    EXPECT_NEAR(rt[i], read.t[i], 1e-12) << i;
    EXPECT_NEAR(ry[i], read.y[i], 1e-12) << i;
    EXPECT_NEAR(rr[i], ry[i] - rf[i], 1e-9) << i;
    EXPECT_NEAR(rf[i], std::exp(-rt[i] / 0.1), 0.02) << i;
  }

  // The percentage after a time is its relative uncertainty.
  Ran plain = cli({"t2", a});
  ASSERT_TRUE(std::regex_search(plain.out, m, std::regex(R"(T2 += ([0-9.e-]+) +\+- ([0-9.e-]+) +s +\(([0-9.]+) %\))"))) << plain.out;
  EXPECT_NEAR(std::stod(m[3]), 100 * std::stod(m[2]) / std::stod(m[1]), 0.006);

  Ran text = cli({"t2", "--loglinear", "--bootstrap", "50", a});
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(T2 += 0\.1[0-9]* +\+- 0\.00[0-9]* +s +\([0-9.]+ %\) +bootstrap 95 %: 0\.09[0-9]* \.\. 0\.10)")))
      << text.out;
  EXPECT_NE(text.out.find("operator program's log-linear fit"), std::string::npos);
}

// A fit the data cannot carry says so in the exit status; inputs with fewer distinct times than
// the model has parameters are refused before any fit.
TEST(FitCli, FitsThatCannotBeTrustedSaySo) {
  ScratchDir dir;
  std::mt19937_64 rng(1);
  const std::string one = dir.write(
      "ONE.RES", resultTable(synthetic(linearTimes(16, 0.4 / 16), [](double x) { return std::exp(-x / 0.1); }, 0.01, rng)));
  Ran three = cli({"multi", "--components", "3", one});
  EXPECT_EQ(three.status, 1) << three.out;
  EXPECT_TRUE(std::regex_search(three.out, std::regex(R"(NOT DETERMINED: .*)"))) << three.out;
  Ran json = cli({"multi", "--components", "3", "--json", one});
  EXPECT_NE(json.out.find("\"determined\": false"), std::string::npos);

  // The single decay itself: its search is said as it ran.
  Ran t2 = cli({"t2", one});
  EXPECT_EQ(t2.status, 0);
  EXPECT_TRUE(std::regex_search(t2.out, std::regex(R"(converged after [0-9]+ iterations \(refined from the best of [0-9]+ grid starts\))")))
      << t2.out;

  // The automatic choice names what it compared: no candidate below the lowest it quotes
  // unless it says that one was left out.
  Ran a = cli({"auto", one});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(a.out, m, std::regex(R"(automatic choice: ([^\n]*))"))) << a.out;
  const std::string reason = m[1];
  const std::string leftOut = reason.find("left out:") == std::string::npos ? "" : reason.substr(reason.find("left out:"));
  const std::regex candidate(R"(candidate (\w+(?: [23])?) +AICc +(-?[0-9.]+))");
  double chosen = NAN;
  ASSERT_TRUE(std::regex_search(reason, m, std::regex(R"(AICc (-?[0-9.]+))")));
  chosen = std::stod(m[1]);
  for (auto it = std::sregex_iterator(a.out.begin(), a.out.end(), candidate); it != std::sregex_iterator(); ++it)
    if (std::stod((*it)[2]) < chosen - 2) {
      EXPECT_NE(leftOut.find((*it)[1].str() + " (AICc"), std::string::npos) << a.out;
    }

  // An FID with the pulse's ring-down in its first microseconds: a single decay fits the
  // ring-down and misses the rest, and the report says so.
  std::string fid;
  std::normal_distribution<double> noise(0, 0.01);
  for (int i = 0; i < 400; ++i) {
    const double t = i * 5e-7;
    char line[64];
    std::snprintf(line, sizeof line, "%.9g,%.9g\n", t, 1.5 * std::exp(-t / 15e-6) + 0.8 * std::exp(-t / 2e-3) + noise(rng));
    fid += line;
  }
  Ran ring = cli({"t2", dir.write("fid.csv", fid)});
  ASSERT_EQ(ring.status, 0) << ring.err;
  EXPECT_NE(ring.out.find("WARNING: the curve misses the data"), std::string::npos) << ring.out;
  EXPECT_EQ(t2.out.find("misses"), std::string::npos) << t2.out;

  // Repeated times add points, not shapes.
  const std::string few = dir.write("few.csv", "0,0\n0,0\n6,6\n0,0\n0,0\n0,0\n");
  Ran r = cli({"multi", "--repeats", few});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("few.csv: 2 distinct times: the model multi needs at least 5"), std::string::npos) << r.err;
}

// Where no start of the grid gives a finite sum of squares, every model ends as not converged
// with its parameters unknown, instead of indexing parameters that were never found.
TEST(FitCli, NoFiniteStartEndsAsNotConverged) {
  Dataset d;
  d.file = "huge";
  for (int i = 1; i <= 12; ++i) d.t.push_back(i), d.y.push_back(1e200 * std::exp(-i / 4.0) * (i == 3 ? -1 : 1)), d.line.push_back(i);
  for (const char* model : {"t2", "sr", "ir", "multi", "stretched"}) {
    SCOPED_TRACE(model);
    const Fit f = fitModel(model, d, FitSettings{});
    EXPECT_FALSE(f.converged);
    EXPECT_FALSE(f.why.empty());
    EXPECT_EQ(f.params.size(), f.form.paramNames.size());
  }
  const AutoChoice c = fitAuto(d, FitSettings{});
  EXPECT_EQ(c.chosen, -1);
}

TEST(FitCli, UsageErrors) {
  ScratchDir dir;
  const std::string a = dir.write("A.RES", t2Table());
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {}, {"t3", a}, {"t2"}, {"t2", "--bogus", a}, {"t2", a, "--bootstrap"}, {"multi", "--components", "4", a}, {"multi", "--components", "1", a}, {"t2", "--json", "--csv", a}}) {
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
  for (auto [model, file] : {std::pair{"t2", t2}, {"ir", ir}, {"ilt", t2}}) {
    const std::string png = (dir.path / (std::string(model) + ".png")).string();
    Ran r = cli({model, "--plot", png, file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(png, std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG") << model;
  }
  Ran bad = cli({"t2", "--plot", (dir.path / "no" / "such.png").string(), t2});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("such.png: cannot be written"), std::string::npos);
  // A device that takes no bytes: the failed write is said, not passed over.
  Ran full = cli({"t2", "--plot", "/dev/full", t2});
  EXPECT_EQ(full.status, 2);
  EXPECT_NE(full.err.find("/dev/full: cannot be written: No space left on device"), std::string::npos) << full.err;
}

TEST(FitCli, ExitStatusOfTheBuiltProgram) {
  ScratchDir dir;
  const std::string good = dir.write("GOOD.RES", t2Table());
  // A recovery that has hardly begun: T1 does not converge to a value.
  std::string flat;
  for (int k = 1; k <= 10; ++k) flat += " " + std::to_string(k * 0.001) + " 0 " + std::to_string(k * 1e-4 + (k % 2) * 1e-6) + " 0\n";
  const std::string early = dir.write("EARLY.RES", flat);
  auto run = [&](const std::string& args) {
    const std::string cmd = std::string(NMR_FIT_PROGRAM) + " " + args + " >" + (dir.path / "out").string() + " 2>&1";
    const int s = std::system(cmd.c_str());
    std::ifstream in(dir.path / "out");
    std::stringstream text;
    text << in.rdbuf();
    return std::pair<int, std::string>{WEXITSTATUS(s), text.str()};
  };
  auto [help, helpText] = run("--help");
  EXPECT_EQ(help, 0);
  EXPECT_NE(helpText.find("example:"), std::string::npos);
  EXPECT_EQ(run("t2 " + good).first, 0);
  auto [notConverged, why] = run("sr " + early);
  EXPECT_EQ(notConverged, 1) << why;
  EXPECT_NE(why.find("NOT CONVERGED: T1 ran to the limit"), std::string::npos) << why;
  EXPECT_EQ(run("t2 " + (dir.path / "none.res").string()).first, 2);
  // An endless device is refused within its limit, not read until the memory runs out.
  auto [endless, said] = run("map /dev/zero " + good + " " + good);
  EXPECT_EQ(endless, 2) << said;
  EXPECT_NE(said.find("/dev/zero: is larger than 64 MiB"), std::string::npos) << said;
}

}  // namespace
}  // namespace fit
