#pragma once
// The program connected to the simulated bench with a sample from data/ in the probe, on the
// virtual clock: the instruments answered, the status read, the start-up sequence in the pulse
// programmer, the screen in mode 9 and the signal context set, as the signal screens find it.
// command() and set() are the parameter commands and scope settings a test types.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/commands.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "sim/bench.h"
#include "sim/sample.h"
#include "tests/support/sim_link.h"
#include "tests/support/testpc.h"

namespace testing_support {

struct SampleBench {
  TestPc pc;
  app::App& a;
  sim::Sample sample;
  std::unique_ptr<sim::Bench> bench;
  std::unique_ptr<SimLink> link;

  // adjust changes the sample before the bench is built.
  template <class Adjust>
  SampleBench(const std::string& sampleFile, int instruments, Adjust adjust) : a(*pc.app) {
    std::string error;
    EXPECT_TRUE(sim::loadSample(std::string(NMR_SOURCE_DIR) + "/data/" + sampleFile, sample, error)) << error;
    adjust(sample);
    sim::BenchOptions o;
    o.instruments = instruments;
    o.sample = sample;
    bench = std::make_unique<sim::Bench>(pc.clock, o);
    link = std::make_unique<SimLink>(a, *bench, instruments);
    a.config.instruments = instruments;
    a.config.screenMode = 9;
    for (auto& block : a.device->link.ReceiveBuffer) block.assign(plat::SerialPort::kReceiveBufferBytes, '\0');
    pc.screen.setMode(9);
    a.graphicsActive = 1;
    if (instruments == 2) device::connectInstrument(a, 1);
    device::connectInstrument(a, 0);
    device::waitSeconds(a, 0.5);
    EXPECT_TRUE(device::readStatus(a, 1));
    a.pulse->ScreenContext = pulse::ContextMenus;
    pulse::downloadSequence(a, 0);
    a.pulse->ScreenContext = pulse::ContextSignal;
  }
  SampleBench(const std::string& sampleFile, int instruments)
      : SampleBench(sampleFile, instruments, [](sim::Sample&) {}) {}

  void command(const char* function, const std::string& argument) {
    std::string f = function, arg = argument;
    pulse::applyParameterCommand(a, f, arg);
    EXPECT_NE(f, "ERROR") << function << " " << argument << ": " << arg;
  }
  void set(const char* name, const char* value) {
    std::string v = value;
    device::setScopeParameter(a, name, v);
    EXPECT_NE(v, "ERROR") << name << " " << value;
  }
};

}  // namespace testing_support
