// Operator commands to a running bench: another sample or mass in the probe, the field knob.
#include "sim/control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "platform/clock.h"
#include "sim/bench.h"

namespace {

std::string dataFile(const char* name) { return std::string(NMR_SOURCE_DIR) + "/data/" + name; }

// The FID after a 90-degree pulse from equilibrium, its points every dtS (the first ones hold
// the probe's ring-down).
std::vector<sim::Signal> fid(sim::Bench& bench, std::size_t n, double dtS) {
  sim::SpinSystem& spins = *bench.spins();
  spins.equilibrium();
  spins.pulse(bench.sample().pulse90Us, 0);
  std::vector<sim::Signal> out(n);
  spins.sample(dtS, n, out.data());
  return out;
}

// Past the receiver's dead time: the spins' signal alone.
double fidAt50us(sim::Bench& bench) { return std::abs(fid(bench, 6, 10e-6)[5]); }

TEST(Control, SampleAndMassScaleTheSignal) {
  plat::VirtualClock clock;
  sim::BenchOptions o;
  o.instruments = 1;
  sim::Bench bench(clock, o);
  std::string reply;
  ASSERT_TRUE(sim::applyControlCommand(bench, "sample " + dataFile("water.smp") + " mass=1", reply)) << reply;
  const double oneGram = fidAt50us(bench);
  ASSERT_GT(oneGram, 0.5);
  struct Case {
    std::string command;
    double expectedRatio;
  };
  const Case cases[] = {
      {"mass 4", 4.0},
      {"mass 0.5", 0.5},
      {"sample " + dataFile("water.smp") + " mass=2.0", 2.0},
      {"sample " + dataFile("water.smp") + " mass=0", 0.0},
      {"mass 1000", 1000.0},
      {"mass 0", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(sim::applyControlCommand(bench, c.command, reply)) << reply;
    EXPECT_NEAR(fidAt50us(bench) / oneGram, c.expectedRatio, 1e-3);
  }
  // Bad commands are refused and leave the sample as it was.
  const std::string bad[] = {"mass", "mass -1", "mass 4 g", "sample", "sample /no/such.smp",
                             "sample x mass=4", "field 1e9", "fields 10", "mass nan", "mass 1000.5",
                             "sample " + dataFile("water.smp") + " mass=1001"};
  for (const std::string& b : bad) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(sim::applyControlCommand(bench, b, reply));
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ(bench.sample().massG, 0.0);
  }
  EXPECT_TRUE(sim::applyControlCommand(bench, "# a comment", reply));
}

// Off resonance the FID's phase turns at the offset: its real part beats at that frequency.
TEST(Control, FieldOffsetMakesTheFidBeat) {
  plat::VirtualClock clock;
  sim::BenchOptions o;
  o.instruments = 1;
  sim::Bench bench(clock, o);
  std::string reply;
  ASSERT_TRUE(sim::applyControlCommand(bench, "sample " + dataFile("water.smp"), reply)) << reply;
  for (double hz : {0.0, 120.0, -500.0, 2000.0}) {
    SCOPED_TRACE(hz);
    ASSERT_TRUE(sim::applyControlCommand(bench, "field " + std::to_string(hz), reply)) << reply;
    const double dt = 10e-6;
    std::vector<sim::Signal> s = fid(bench, 100, dt);
    // The phase advance over the picture, unwrapped point to point.
    double turned = 0;
    for (std::size_t i = 6; i < s.size(); ++i) turned += std::arg(s[i] / s[i - 1]);
    const double measuredHz = std::fabs(turned) / (2 * std::numbers::pi * dt * 94);
    EXPECT_NEAR(measuredHz, std::fabs(hz), 1.0);
  }
}

TEST(Control, PipeCommandsReachARunningBench) {
  const std::string path = std::filesystem::temp_directory_path() / ("nmr-control-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  plat::VirtualClock clock;
  sim::BenchOptions o;
  o.instruments = 1;
  sim::Bench bench(clock, o);
  std::string error;
  ASSERT_TRUE(sim::attachControlPipe(bench, path, error)) << error;
  {
    std::ofstream w(path);
    w << "mass 3\nfield 120\nnonsense\nmass 1";  // the last line is not complete yet
  }
  clock.advance(1);
  bench.advance();
  EXPECT_EQ(bench.sample().massG, 3.0);
  EXPECT_EQ(bench.fieldOffsetHz(), 120.0);
  auto events = bench.log().texts(sim::LogKind::Event);
  EXPECT_NE(std::find_if(events.begin(), events.end(),
                         [](const std::string& t) { return t.find("control refused: unknown command") == 0; }),
            events.end());
  // Lines ended by CR LF, as a DOS editor or a terminal writes them.
  {
    std::ofstream w(path, std::ios::binary);
    w << "\r\nsample " << dataFile("oil.smp") << " mass=2\r\nfield -40\r\nmass 5\r\n";
  }
  clock.advance(1);
  bench.advance();
  EXPECT_EQ(bench.sample().massG, 5.0);
  EXPECT_EQ(bench.fieldOffsetHz(), -40.0);
  events = bench.log().texts(sim::LogKind::Event);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& t) { return t.find("control refused") == 0; }), 1)
      << "only the nonsense line";
  // A file that is not a pipe is refused.
  std::filesystem::remove(path);
  { std::ofstream f(path); }
  sim::Bench other(clock, o);
  EXPECT_FALSE(sim::attachControlPipe(other, path, error));
  std::filesystem::remove(path);
}

}  // namespace
