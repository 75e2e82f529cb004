// T1-T2 maps from sets of signal files: the inversion time of each from its stored pulse table,
// one phase for the whole set with the signs kept, the two-dimensional inversion and its peaks,
// the sets that cannot make a map refused, and the report, JSON and picture.
#include "analysis/cli.h"
#include "analysis/map.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

namespace fit {
namespace {

using testing::ScratchDir;

struct Component {
  double volume, T1, T2;
};

// The table of an inversion recovery read by an echo train: pulse 1 the 20 us inversion on RF 1
// (its delay the return time, 5 ms), pulse 2 the 10 us excitation with the scope trigger D2 ms
// after it, pulse 3 the 20 us refocusing pulse on RF 2 2.5 ms later, looped every 5 ms (RP 3)
// N times more.
std::string irTable(double d2ms, int N = 999) {
  char b[200];
  std::snprintf(b, sizeof b, "0\r\n0\r\n%d,20,3,80,73\r\n5,20,1,16,0\r\n%.9g,10,1,21,0\r\n2.5,20,1,32,0\r\n", N, d2ms);
  return b;
}

// A two-channel Average picture of 2048 points, 2.5 ms a point (5E-2 s/div), 0.5 V/div, zero
// line at 128, summed over 1000 scans: every second point from the second on an echo centre
// of the 1000 the table plays (5.01 ms + 5 ms k after the excitation), holding the echo of the
// components turned by `phase` with Gaussian noise on both channels.
std::string signalFile(const std::string& table, double tau, const std::vector<Component>& comps, double phase, double noise,
                       std::mt19937_64& rng, int echoes = 1000) {
  const int n = 2048, scans = 1000;
  const double step = 0.5 / 30, zero = 128;
  std::normal_distribution<double> gauss(0, noise);
  std::ostringstream s;
  s << "0\r\n 5E-02 \r\n .5 \r\n " << n << " \r\n " << scans << "             49            2 \r\n";
  for (int c = 1; c <= 29; ++c) s << " " << (c == 9 ? 128 : 0) << " \r\n";
  s << " " << n << " \r\n";
  for (int i = 0; i < n; ++i) {
    double v = 0;
    const int k = (i - 2) / 2;
    if (i >= 2 && i % 2 == 0 && k < echoes) {
      const double t = 0.00501 + 0.005 * k;
      for (const Component& c : comps) v += c.volume * (1 - 2 * std::exp(-tau / c.T1)) * std::exp(-t / c.T2);
    }
    const double x = v * std::cos(phase) + gauss(rng), y = v * std::sin(phase) + gauss(rng);
    s << " " << std::llround((x / step + zero) * scans) << "  " << std::llround((y / step + zero) * scans) << " \r\n";
  }
  s << " IRCPMG\r\nPULSE TABLE\r\n" << table;
  return s.str();
}

// D2 for an inversion time: the centres are 10 us into pulse 1 and 5 us into pulse 2.
double d2For(double tau) { return (tau + 5e-6) * 1e3; }

std::vector<std::string> writeSet(const ScratchDir& dir, const std::vector<double>& taus, const std::vector<Component>& comps,
                                  double phase, double noise, std::uint64_t start) {
  std::mt19937_64 rng(start);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < taus.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "TEMP%03zu.DAT", i + 1);
    paths.push_back(dir.write(name, signalFile(irTable(d2For(taus[i])), taus[i], comps, phase, noise, rng)));
  }
  return paths;
}

const std::vector<Component> kOilWater = {{0.3, 0.12, 0.09}, {0.7, 2.0, 1.5}};

int run(const std::vector<std::string>& args, std::string& out, std::string& err) {
  std::ostringstream o, e;
  const int status = runCli(args, o, e);
  out = o.str(), err = e.str();
  return status;
}

bool warnsOfMisfit(const T1T2Map& map) {
  for (const std::string& w : map.warnings)
    if (w.find("the model does not describe the data within their uncertainties") != std::string::npos) return true;
  return false;
}

// Both choices of the smoothing, on sets of a few noise levels: the L-curve's corner must not
// smooth the two components into one.
TEST(FitMap, TwoComponentsGiveTwoPeaksAtTheirT1AndT2) {
  ScratchDir dir;
  const std::vector<double> taus = testing::logTimes(16, 0.01, 8);
  struct Case {
    std::uint64_t start;
    double noise;
  };
  for (const Case& c : {Case{1, 0.005}, Case{2, 0.005}, Case{3, 0.005}, Case{4, 0.015}, Case{5, 0.015}}) {
    const std::vector<std::string> paths = writeSet(dir, taus, kOilWater, 40 * std::numbers::pi / 180, c.noise, c.start);
    const MapData data = readMapFiles(paths);
    ASSERT_EQ(data.files.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(data.files[i].inversion, taus[i], 1e-8);
    ASSERT_EQ(data.t.size(), 1000);
    EXPECT_NEAR(data.t[0], 0.00501, 1e-12);
    EXPECT_NEAR(data.phase * 180 / std::numbers::pi, 40, 0.5);
    EXPECT_NEAR(data.noise / c.noise, 1, 0.1);
    for (const char* rule : {"gcv", "lcurve"}) {
      SCOPED_TRACE(std::to_string(c.start) + " " + rule);
      MapSettings set;
      set.rule = rule;
      const T1T2Map map = invertMap(data, set);
      EXPECT_FALSE(warnsOfMisfit(map)) << mapTextReport(data, map);
      ASSERT_EQ(map.peaks.size(), 2u) << mapTextReport(data, map);
      for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(map.peaks[k].T1 / kOilWater[k].T1, 1, 0.15) << mapTextReport(data, map);
        EXPECT_NEAR(map.peaks[k].T2 / kOilWater[k].T2, 1, 0.15) << mapTextReport(data, map);
        EXPECT_NEAR(map.peaks[k].fraction, kOilWater[k].volume, 0.03) << mapTextReport(data, map);
        EXPECT_NEAR(map.peaks[k].volume, kOilWater[k].volume, 0.03) << mapTextReport(data, map);
      }
    }
  }
}

// Nothing in the files tells the trains of two samples apart when the same table took them:
// the set of the emulsion's first nine inversion times and a water sample's last seven still
// makes a map, but one whose residual is far above the noise, which the map must say.
TEST(FitMap, FilesOfTwoSamplesMixedAreWarnedAboutAsAMisfit) {
  ScratchDir dir;
  const std::vector<double> taus = testing::logTimes(16, 0.01, 8);
  const std::vector<std::string> emulsion = writeSet(dir, taus, kOilWater, 0.3, 0.005, 11);
  ScratchDir other;
  const std::vector<std::string> water = writeSet(other, taus, {{1.0, 2.5, 2.0}}, 0.3, 0.005, 12);
  std::vector<std::string> mixed(emulsion.begin(), emulsion.begin() + 9);
  mixed.insert(mixed.end(), water.begin() + 9, water.end());
  const MapData data = readMapFiles(mixed);
  for (const char* rule : {"gcv", "lcurve"}) {
    SCOPED_TRACE(rule);
    MapSettings set;
    set.rule = rule;
    const T1T2Map map = invertMap(data, set);
    EXPECT_TRUE(warnsOfMisfit(map)) << mapTextReport(data, map);
  }
}

// The early files of an inversion recovery are negative: each file turned by its own phase
// would make them all positive. Whatever the receiver's phase, the set has one, the file
// recovered longest positive; the map's T1 is right only with the signs kept.
TEST(FitMap, OnePhaseForTheSetKeepsTheEarlyFilesNegative) {
  ScratchDir dir;
  const std::vector<double> taus = testing::logTimes(12, 0.02, 5);
  for (double degrees : {0.0, 100.0, 200.0, -60.0}) {
    SCOPED_TRACE(degrees);
    const std::vector<std::string> paths = writeSet(dir, taus, {{1.0, 0.5, 0.2}}, degrees * std::numbers::pi / 180, 0.005, 7);
    const MapData data = readMapFiles(paths);
    EXPECT_NEAR(std::remainder(data.phase * 180 / std::numbers::pi - degrees, 360), 0, 0.5);
    for (std::size_t i = 0; i < taus.size(); ++i) EXPECT_EQ(data.files[i].sum < 0, taus[i] < 0.5 * std::log(2)) << i;
    const T1T2Map map = invertMap(data, MapSettings{});
    ASSERT_EQ(map.peaks.size(), 1u) << mapTextReport(data, map);
    EXPECT_NEAR(map.peaks[0].T1 / 0.5, 1, 0.1);
    EXPECT_NEAR(map.peaks[0].T2 / 0.2, 1, 0.1);
  }
}

TEST(FitMap, SetsThatMakeNoMapAreRefusedWithExit2) {
  ScratchDir dir;
  std::mt19937_64 rng(3);
  const std::vector<Component> water = {{1.0, 2.0, 1.5}};
  auto file = [&](const std::string& name, const std::string& table, double tau, int echoes = 1000) {
    return dir.write(name, signalFile(table, tau, water, 0, 0.005, rng, echoes));
  };
  const std::string a = file("A.DAT", irTable(d2For(0.01)), 0.01), b = file("B.DAT", irTable(d2For(0.1)), 0.1),
                    c = file("C.DAT", irTable(d2For(1)), 1);
  // The CPMG train alone: the excitation is pulse 1, nothing before it.
  const std::string cpmg = file("CPMG.DAT", "0\r\n0\r\n999,20,2,80,73\r\n5,10,1,21,0\r\n2.5,20,1,32,0\r\n", 1);
  const std::string fid = file("FID.DAT", "0\r\n0\r\n0,20,0,80,73\r\n5,20,1,16,0\r\n10,10,1,21,0\r\n", 1);
  const std::string shorter = file("SHORT.DAT", irTable(d2For(3), 499), 3, 500);
  const std::string again = file("AGAIN.DAT", irTable(d2For(0.1)), 0.1);
  std::vector<std::string> empty;
  for (double tau : {0.01, 0.1, 1.0})
    empty.push_back(dir.write("ZERO" + std::to_string(empty.size()) + ".DAT", signalFile(irTable(d2For(tau)), tau, {}, 0, 0, rng)));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {"two files", {"map", a, b}, "map needs at least 3 signal files"},
      {"a file that is no train", {"map", a, b, fid}, "FID.DAT:2085: the stored pulse table is no echo train: it has no loop"},
      {"no inversion pulse", {"map", a, b, cpmg}, "CPMG.DAT: its stored pulse table has no RF pulse before the excitation"},
      {"trains that differ", {"map", a, b, shorter}, "SHORT.DAT: its train (500 echoes from 0.00501 to 2.50001 s, every 0.005 s) is not that of"},
      {"one inversion time twice", {"map", a, b, c, again}, "its inversion time 0.1 s is that of"},
      {"nothing but zeros", {"map", empty[0], empty[1], empty[2]}, "every echo of every file is 0: nothing relaxes"},
      {"a file that is not there", {"map", a, b, (dir.path / "NONE.DAT").string()}, "NONE.DAT: cannot be opened"},
      {"an option of the curve fits", {"map", "--column", "3", a, b, c}, "map does not take --column"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string out, err;
    EXPECT_EQ(run(k.args, out, err), 2);
    EXPECT_NE(err.find(k.reason), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
  }
}

TEST(FitMap, ReportJsonAndPicture) {
  ScratchDir dir;
  std::vector<std::string> args = writeSet(dir, testing::logTimes(8, 0.01, 8), kOilWater, 0.3, 0.005, 5);
  args.insert(args.begin(), "map");
  std::string out, err;
  ASSERT_EQ(run(args, out, err), 0) << err;
  for (const char* said : {"map: T1-T2 correlation of 8 echo trains", "echoes: 1000 from 0.00501 to 5.00001 s", "chosen by GCV", "peak 1: T1 = ",
                           "peak 2: T1 = ", "TEMP001.DAT"})
    EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;

  std::vector<std::string> json = args;
  json.insert(json.end(), {"--json", "--lambda", "lcurve", "--grid", "20", "--t1-range", "0.01", "10", "--grid-range", "0.004", "5"});
  ASSERT_EQ(run(json, out, err), 0) << err;
  EXPECT_NE(out.find("\"T1\": [0.01, "), std::string::npos) << out.substr(0, 3000);
  EXPECT_NE(out.find("\"T2\": [0.004, "), std::string::npos);
  EXPECT_NE(out.find(", 5],\n  \"amplitude\""), std::string::npos);
  for (const char* field : {"\"model\": \"map\"", "\"files\": [", "\"tau\": ", "\"peaks\": [{\"T1\": ", "\"T2\": ", "\"volume\": ", "\"fraction\": ",
                            "\"lambda\": ", "\"lambda_rule\": \"L-curve\"", "\"amplitude\": [", "\"kept_singular_values\""})
    EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out.substr(0, 2000);
  // 20 rows of 20 amplitudes.
  const std::size_t grid = out.find("\"amplitude\": [");
  const std::string rows = out.substr(grid, out.find("]],", grid) - grid);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '['), 21);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), ','), 20 * 19 + 19);

  std::vector<std::string> plot = args;
  const std::string png = (dir.path / "map.png").string();
  plot.insert(plot.end(), {"--plot", png});
  ASSERT_EQ(run(plot, out, err), 0) << err;
  std::ifstream in(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(bytes.size(), 10000u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");

  for (const char* where : {"/dev/full", "/nonexistent-dir/map.png"}) {
    SCOPED_TRACE(where);
    std::vector<std::string> bad = args;
    bad.insert(bad.end(), {"--plot", where});
    EXPECT_EQ(run(bad, out, err), 2);
    EXPECT_NE(err.find(std::string(where) + ": cannot be written: "), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace fit
