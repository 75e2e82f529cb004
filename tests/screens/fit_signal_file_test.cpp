// From the instrument to nmr-fit, on the simulated bench on the virtual clock: the FID of a
// sample with a Lorentzian line (data/lorentz.smp, one exponential of T2*) is acquired as an
// Average of long pictures and stored as the program stores it; nmr-fit reads the signal file
// and must give the sample's T2* within the uncertainty it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "core/app.h"
#include "signal/acquire.h"
#include "signal/scope_panel.h"
#include "signal/signal_file.h"
#include "signal/state.h"
#include "sim/sample.h"
#include "tests/support/run_command.h"
#include "tests/support/sample_bench.h"

namespace {

TEST(FitSignalFile, LorentzianFidFittedFromItsSignalFileGivesTheSampleT2Star) {
  testing_support::SampleBench b("lorentz.smp", 1);
  ASSERT_TRUE(b.loaded);
  app::App& a = b.a;
  const sim::Sample& sample = b.sample;

  // A 90-degree pulse, a second between scans, 1E-4 s per division (10.24 ms, almost seven
  // T2*), 0.2 V per division with the zero line 90 steps below the middle; 16 scans.
  char width[32];
  std::snprintf(width, sizeof width, "WI%g", sample.pulse90Us);
  b.command("I1", width);
  b.command("WT", "1");
  b.scope("1E-4", ".2", "-90");
  a.signal->averageBlockLimit = 1;
  float i1 = 0, i2 = 0;
  sig::acquireAverage(a, 16, sig::LongPicture, i1, i2);
  std::string name = "LOR001.DAT";
  sig::SaveSignalFile(a, name, 16, sig::ModeAverage, {.useGivenComment = true, .comment = "lorentzian FID"});
  ASSERT_TRUE(b.pc.hasFile(name));

  // Past the pulse and the receiver's dead time (100 us).
  const std::string program = std::string(NMR_BINARY_DIR) + "/nmr-fit";
  const std::string json = testing_support::commandOutput(program + " t2 --from 1e-4 --json " + (b.pc.dir / name).string() + " 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex(R"("T2": \{"value": ([0-9.e+-]+), "sigma": ([0-9.e+-]+)[,}])"))) << json;
  const double T2 = std::stod(m[1]), sigma = std::stod(m[2]);
  const double truth = sample.components[0].t2StarS;
  std::printf("T2* of the sample %.5g s; nmr-fit %.5g +- %.2g s (%.1f sigma off)\n", truth, T2, sigma, std::abs(T2 - truth) / sigma);
  EXPECT_NE(json.find("\"converged\": true"), std::string::npos);
  EXPECT_LT(sigma, 0.02 * truth);
  EXPECT_LE(std::abs(T2 - truth), 3 * sigma);
}

}  // namespace
