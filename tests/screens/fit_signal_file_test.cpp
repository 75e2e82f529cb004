// From the instrument to nmr-fit, on the simulated bench on the virtual clock: the FID of a
// sample with a Lorentzian line (data/lorentz.smp, one exponential of T2*) is acquired as an
// Average of long pictures and stored as the program stores it; nmr-fit reads the signal file
// and must give the sample's T2* within the uncertainty it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/commands.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "signal/acquire.h"
#include "signal/scope_panel.h"
#include "signal/signal_file.h"
#include "signal/state.h"
#include "sim/bench.h"
#include "sim/sample.h"
#include "tests/support/sim_link.h"
#include "tests/support/testpc.h"

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(FitSignalFile, LorentzianFidFittedFromItsSignalFileGivesTheSampleT2Star) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  sim::Sample sample;
  std::string error;
  ASSERT_TRUE(sim::loadSample(std::string(NMR_SOURCE_DIR) + "/data/lorentz.smp", sample, error)) << error;
  sim::BenchOptions o;
  o.instruments = 1;
  o.sample = sample;
  sim::Bench bench(pc.clock, o);
  testing_support::SimLink link(a, bench, 1);
  a.config.instruments = 1;
  a.config.screenMode = 9;
  for (auto& block : a.device->link.ReceiveBuffer) block.assign(plat::SerialPort::kReceiveBufferBytes, '\0');
  pc.screen.setMode(9);
  a.graphicsActive = 1;
  device::connectInstrument(a, 0);
  device::waitSeconds(a, 0.5);
  ASSERT_TRUE(device::readStatus(a, 1));
  a.pulse->ScreenContext = pulse::ContextMenus;
  pulse::downloadSequence(a, 0);
  a.pulse->ScreenContext = pulse::ContextSignal;

  // A 90-degree pulse, a second between scans, 1E-4 s per division (10.24 ms, almost seven
  // T2*), 0.2 V per division with the zero line 90 steps below the middle; 16 scans.
  auto command = [&](const char* function, const std::string& argument) {
    std::string f = function, arg = argument;
    pulse::applyParameterCommand(a, f, arg);
    EXPECT_NE(f, "ERROR") << function << " " << argument;
  };
  auto set = [&](const char* name, const char* value) {
    std::string v = value;
    device::setScopeParameter(a, name, v);
    EXPECT_NE(v, "ERROR") << name << " " << value;
  };
  char width[32];
  std::snprintf(width, sizeof width, "WI%g", sample.pulse90Us);
  command("I1", width);
  command("WT", "1");
  set("HB", "1E-4");
  set("VB", ".2");
  set("VP", "-90");
  set("TM", "NO");
  set("RM", "NO");
  set("SC", "DC");
  a.signal->averageBlockLimit = 1;
  float i1 = 0, i2 = 0;
  sig::acquireAverage(a, 16, sig::LongPicture, i1, i2);
  std::string name = "LOR001.DAT";
  sig::SaveSignalFile(a, name, 0, 16, sig::ModeAverage, 0, 1, "lorentzian FID", 1);
  ASSERT_TRUE(pc.hasFile(name));

  // Past the pulse and the receiver's dead time (100 us).
  const std::string program = std::string(NMR_BINARY_DIR) + "/nmr-fit";
  const std::string json = run(program + " t2 --from 1e-4 --json " + (pc.dir / name).string() + " 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex(R"("T2": \{"value": ([0-9.e+-]+), "sigma": ([0-9.e+-]+)\})"))) << json;
  const double T2 = std::stod(m[1]), sigma = std::stod(m[2]);
  const double truth = sample.components[0].t2StarS;
  std::printf("T2* of the sample %.5g s; nmr-fit %.5g +- %.2g s (%.1f sigma off)\n", truth, T2, sigma, std::abs(T2 - truth) / sigma);
  EXPECT_NE(json.find("\"converged\": true"), std::string::npos);
  EXPECT_LT(sigma, 0.02 * truth);
  EXPECT_LE(std::abs(T2 - truth), 3 * sigma);
}

}  // namespace
