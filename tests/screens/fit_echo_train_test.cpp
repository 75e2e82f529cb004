// A CPMG echo train from the delivered method file (data/CPMG.PLS, .INI) on the simulated bench
// on the virtual clock: long pictures of both channels averaged (four; sixteen of the emulsion)
// and stored as the program stores them, then nmr-fit reading the echoes from the stored pulse
// table and time base.
// Water in a weak static gradient in the probe (data/watergrad.smp) must give the water's T2
// within 2 %, while the series of Hahn echoes of the relaxation menu (RELAXT2 as delivered,
// 2 tau from 0.24 to 4.4 s) on the same sample comes out short by 10 % or more. The emulsion
// (data/oilwater.smp) must give two peaks in its T2 distribution, each within 10 % of its
// component's T2 and within 3 % (absolute) of its share of the signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "pulse/files.h"
#include "signal/acquire.h"
#include "signal/signal_file.h"
#include "signal/state.h"
#include "sim/sample.h"
#include "tests/support/relaxation_run.h"
#include "tests/support/run_command.h"
#include "tests/support/sample_bench.h"

namespace {

std::string dataFile(const std::string& name) {
  std::ifstream in(std::filesystem::path(NMR_SOURCE_DIR) / "data" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double jsonValue(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + R"(": \{"value": ([0-9.e+-]+))"))) return NAN;
  return std::stod(m[1]);
}

// Four scans: the T2 of one would be uncertain by 1.7 %.
constexpr int kScans = 4;
// The oil's T2 rests on the first 60 echoes or so: with four scans the noise alone leaves it
// uncertain by 6.7 % (the two-component fit's own uncertainty), so a tenth would be 1.5 of
// those; sixteen halve it.
constexpr int kEmulsionScans = 16;

// The train of the bench's sample taken with the delivered method files and saved as
// CPMG001.DAT in the bench's directory; returns the file's path.
std::string measureTrain(testing_support::SampleBench& b, const char* comment, int scans = kScans) {
  app::App& a = b.a;
  for (const char* name : {"CPMG.PLS", "CPMG.INI"}) b.pc.writeFile(name, dataFile(name));
  pulse::loadPulseFile(a, "CPMG.PLS", false);
  EXPECT_EQ(a.LastError, 0);
  a.signal->averageBlockLimit = 1;
  float i1 = 0, i2 = 0;
  sig::acquireAverage(a, scans, sig::LongPicture, i1, i2);
  std::string name = "CPMG001.DAT";
  sig::SaveSignalFile(a, name, scans, sig::ModeAverage, {.useGivenComment = true, .comment = comment});
  EXPECT_TRUE(b.pc.hasFile(name));
  return (b.pc.dir / name).string();
}

const std::string program = std::string(NMR_BINARY_DIR) + "/nmr-fit";

TEST(FitEchoTrain, InAGradientTheCpmgTrainGivesWatersT2WhereTheHahnSeriesComesOutShort) {
  testing_support::SampleBench b("watergrad.smp", 2);
  ASSERT_TRUE(b.loaded);
  const std::string file = measureTrain(b, "water CPMG");
  const std::string json = testing_support::commandOutput(program + " t2 --json " + file + " 2>&1");
  const double T2 = jsonValue(json, "T2"), truth = b.sample.components[0].t2S;
  std::printf("CPMG T2 of the sample %.4g s; nmr-fit %.4g s (%+.2f %%)\n", truth, T2, 100 * (T2 / truth - 1));
  EXPECT_NEAR(T2, truth, 0.02 * truth) << json;
  // The report names the echoes read and their times.
  const std::string text = testing_support::commandOutput(program + " t2 " + file + " 2>&1");
  EXPECT_NE(text.find("1023 echoes from 0.00501 to 5.115 s, every 0.005 s"), std::string::npos) << text;

  // The relaxation menu's spin-echo method on the same sample, its table fitted alike.
  testing_support::TestPc pc;
  testing_support::RelaxationBench hahn(*pc.app, pc.clock, "watergrad.smp");
  testing_support::Operator op;
  op.steps = testing_support::methodSteps(testing_support::waterMethods()[0]);
  op.watch(pc.frontend);
  const double own = testing_support::runRelaxationMenu(hahn.a, pc.frontend, op);
  ASSERT_TRUE(pc.hasFile("TEMP.RES"));
  const std::string series = testing_support::commandOutput(program + " t2 --spin-echo --json " + (pc.dir / "TEMP.RES").string() + " 2>&1");
  const double hahnT2 = jsonValue(series, "T2");
  std::printf("Hahn-echo series T2: nmr-fit %.4g s (%+.1f %%), the program's own fit %.4g s (%+.1f %%)\n", hahnT2,
              100 * (hahnT2 / truth - 1), own, 100 * (own / truth - 1));
  EXPECT_LT(hahnT2, 0.9 * truth) << series;
  EXPECT_LT(own, 0.9 * truth);
}

// The peaks of `nmr-fit ilt --json`: each peak's time and fraction.
std::vector<std::pair<double, double>> peaksOf(const std::string& json) {
  std::vector<std::pair<double, double>> peaks;
  const std::regex peak(R"(\{"T2": ([0-9.e+-]+), "area": [0-9.e+-]+, "fraction": ([0-9.e+-]+))");
  for (auto m = std::sregex_iterator(json.begin(), json.end(), peak); m != std::sregex_iterator(); ++m)
    peaks.emplace_back(std::stod((*m)[1]), std::stod((*m)[2]));
  return peaks;
}

TEST(FitEchoTrain, TheEmulsionsTrainGivesTwoPeaksAtItsComponentsT2sAndShares) {
  testing_support::SampleBench b("oilwater.smp", 2);
  ASSERT_TRUE(b.loaded);
  const std::string file = measureTrain(b, "oil in water CPMG", kEmulsionScans);
  const std::string json = testing_support::commandOutput(program + " ilt --json " + file + " 2>&1");
  const auto peaks = peaksOf(json);
  ASSERT_EQ(peaks.size(), 2u) << json;
  double total = 0;
  for (const auto& c : b.sample.components) total += c.fraction;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& c = b.sample.components[i];
    const double share = c.fraction / total;
    std::printf("peak %zu: T2 %.4g s of the sample's %.4g s (%+.1f %%), fraction %.2f %% of %.0f %% (%+.2f)\n", i + 1, peaks[i].first, c.t2S,
                100 * (peaks[i].first / c.t2S - 1), 100 * peaks[i].second, 100 * share, 100 * (peaks[i].second - share));
    EXPECT_NEAR(peaks[i].first, c.t2S, 0.1 * c.t2S) << json;
    EXPECT_NEAR(peaks[i].second, share, 0.03) << json;
  }
}

}  // namespace
