#pragma once
// The program connected to the simulated bench with a sample from data/ in the probe, on the
// virtual clock: the instruments answered, the status read, the start-up sequence in the pulse
// programmer, the screen in mode 9 and the signal context set, as the signal screens find it.
// A BenchSetup changes what differs (no download, the menus' context, text mode, a bench of
// test voltages, ...). command() and set() are the parameter commands and scope settings a test
// types.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/commands.h"
#include "pulse/download.h"
#include "platform/clock.h"
#include "pulse/state.h"
#include "sim/bench.h"
#include "sim/pulse_programmer.h"
#include "sim/sample.h"
#include "tests/support/sim_link.h"
#include "tests/support/testpc.h"

namespace testing_support {

struct BenchSetup {
  int instruments = 1;
  // Changes the sample before the bench is built.
  std::function<void(sim::Sample&)> adjust = nullptr;
  // The bench's further options (test voltages, faults, physics off); its instruments and sample
  // are the fields above and the sample file.
  sim::BenchOptions bench = {};
  // Connected as at start-up (the second instrument first) and the status read; false: the
  // bench and the links only, for a test that connects itself.
  bool connect = true;
  // The start-up sequence sent to the pulse programmer.
  bool download = true;
  // The screen in graphics mode 9; false: the text screen the menus find.
  bool graphics = true;
  // The context left set at the end.
  pulse::ScreenContextCode context = pulse::ContextSignal;
  // Each scan instrument 1 plays is kept in plans.
  bool keepScans = false;
};

// The set-up of SampleBench on a program of the caller's: on the virtual clock of a TestPc, or
// on the real clock of the fast simulated mode. The bench runs on `clock`.
struct BenchConnection {
  app::App& a;
  sim::Sample sample;
  bool loaded = false;  // the sample file was read
  std::vector<sim::ScanPlan> plans;  // with BenchSetup::keepScans
  std::unique_ptr<sim::Bench> bench;
  std::unique_ptr<SimLink> link;

  // sampleFile empty: no sample file (the default sample, or test voltages in its place).
  BenchConnection(app::App& app, plat::Clock& clock, const std::string& sampleFile, BenchSetup setup) : a(app) {
    if (!sampleFile.empty()) {
      std::string error;
      loaded = sim::loadSample(std::string(NMR_SOURCE_DIR) + "/data/" + sampleFile, sample, error);
      EXPECT_TRUE(loaded) << error;
    }
    if (setup.adjust) setup.adjust(sample);
    const int instruments = setup.instruments;
    sim::BenchOptions& o = setup.bench;
    o.instruments = instruments;
    if (!sampleFile.empty()) o.sample = sample;
    if (setup.keepScans) {
      o.onScan = [this](int unit, double, const sim::ScanPlan& scan) {
        if (unit == 1) plans.push_back(scan);
      };
    }
    bench = std::make_unique<sim::Bench>(clock, std::move(o));
    link = std::make_unique<SimLink>(a, *bench, instruments);
    a.config.instruments = instruments;
    a.config.screenMode = 9;
    for (auto& block : a.device->link.ReceiveBuffer) block.assign(plat::SerialPort::kReceiveBufferBytes, '\0');
    if (setup.graphics) {
      a.pc.screen.setMode(9);
      a.graphicsActive = true;
    }
    if (setup.connect) {
      if (instruments == 2) device::connectInstrument(a, 1);
      device::connectInstrument(a, 0);
      device::waitSeconds(a, 0.5);
      EXPECT_TRUE(device::readStatus(a, 1));
    }
    a.pulse->ScreenContext = pulse::ContextMenus;
    if (setup.download) pulse::downloadSequence(a, false);
    a.pulse->ScreenContext = setup.context;
  }
  BenchConnection(const BenchConnection&) = delete;
  BenchConnection& operator=(const BenchConnection&) = delete;

  // A parameter command as an experiment step gives it; the stored value, or the message.
  std::string command(const char* function, const std::string& argument) {
    std::string f = function, arg = argument;
    pulse::applyParameterCommand(a, f, arg);
    EXPECT_NE(f, "ERROR") << function << " " << argument << ": " << arg;
    return arg;
  }
  // Asks for a picture (device::wire::PictureLong, ...) until it has come, a quarter of a second
  // between the asks: the instrument gives the first record completed after the request. False
  // when none came within giveUpS.
  bool fetchPicture(std::uint8_t kind, double giveUpS) {
    auto& scope = a.device->scope;
    a.AcquisitionStartTime = a.pc.clock.timeOfDay();
    scope.pictureNotReady = true;
    const double giveUp = a.pc.clock.monotonic() + giveUpS;
    while (scope.pictureNotReady && a.pc.clock.monotonic() < giveUp) {
      device::fetchPicture(a, kind);
      if (scope.pictureNotReady) device::waitSeconds(a, 0.25);
    }
    return !scope.pictureNotReady;
  }
  // The scope at a time base (s/div) and a vertical base (V/div) with its zero line moved by
  // `position` steps; trigger mode NORMAL, record mode NO, DC coupling.
  void scope(const char* timeBase, const char* voltsPerDiv, const char* position) {
    set("HB", timeBase);
    set("VB", voltsPerDiv);
    set("VP", position);
    set("TM", "NO");
    set("RM", "NO");
    set("SC", "DC");
  }
  // A scope setting; the value set, or "ERROR".
  std::string set(const char* name, const char* value) {
    std::string v = value;
    device::setScopeParameter(a, name, v);
    EXPECT_NE(v, "ERROR") << name << " " << value;
    return v;
  }
};

// The virtual PC of a SampleBench, made before the connection that uses it.
struct SampleBenchPc {
  TestPc pc;
};

struct SampleBench : SampleBenchPc, BenchConnection {
  SampleBench(const std::string& sampleFile, BenchSetup setup)
      : BenchConnection(*pc.app, pc.clock, sampleFile, std::move(setup)) {}
  // adjust changes the sample before the bench is built.
  template <class Adjust>
  SampleBench(const std::string& sampleFile, int instruments, Adjust adjust)
      : SampleBench(sampleFile, BenchSetup{.instruments = instruments, .adjust = adjust}) {}
  SampleBench(const std::string& sampleFile, int instruments)
      : SampleBench(sampleFile, BenchSetup{.instruments = instruments}) {}
};

}  // namespace testing_support
