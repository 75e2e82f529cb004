// The simulated instrument as the program meets it: bytes over the in-process serial link and
// the parallel registers, checked against the byte sequences and timings of the wire protocol.
#include <gtest/gtest.h>

#include <cstdlib>
#include <array>
#include <vector>

#include "platform/clock.h"
#include "sim/bench.h"
#include "sim/transport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The power-on status block: time base 1E-4 s/div (code 5), slope up, level 0 (128), DC, 1 V/div
// (code 7), position 0 (128), NORMAL trigger mode and holding (0x42), averaging count 2.
const Bytes kPowerOnBlock = {0x05, 0x80, 0x80, 0x00, 0x07, 0x80, 0x42, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0xC0, 0x05, 0x07, 0x00, 0x00, 0x02, 0x00};

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SerialRig {
  plat::VirtualClock clock{1000.0};
  sim::Bench bench{clock, [] {
                     sim::BenchOptions o;
                     o.physics = false;
                     return o;
                   }()};
  sim::SimSerialPort port{bench, 1};

  void send(const Bytes& bytes) {
    for (auto b : bytes) port.write(b);
  }
  // Advances the clock event by event, as the pump does, until n bytes are pending or the time
  // limit passes; returns what was read.
  Bytes receive(std::size_t n, double limitS = 5.0) {
    double end = clock.monotonic() + limitS;
    while (port.pending() < n && clock.monotonic() < end) {
      double next = port.nextEventTime();
      clock.advanceTo(next > clock.monotonic() ? std::min(next, end) : end);
    }
    Bytes out(port.pending());
    out.resize(port.read(out.data(), out.size()));
    return out;
  }
  Bytes exchange(const Bytes& bytes, std::size_t n) {
    send(bytes);
    return receive(n);
  }
};

TEST(SimSerial, RepliesByteByByte) {
  struct Case {
    const char* what;
    Bytes sent;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"synchronise: echo and ready byte", {0x82}, {0x82, 0x00}},
      {"status request: echo and block", {0xE0}, concat({0xE0}, kPowerOnBlock)},
      {"send the status again", {0xF8}, concat({0xF8}, kPowerOnBlock)},
      {"connect over serial: 23 bytes", {0xF0}, concat({0xF0}, kPowerOnBlock)},
      {"reset: its echo", {0x83}, {0x83}},
      {"picture query with none asked: echo and state 0", {0x84}, {0x84, 0x00}},
      {"a front-panel key: its echo", {0x63}, {0x63}},
      {"an unknown byte: still echoed", {0x99}, {0x99}},
      {"frame start: echo and 0x00", {0xF9}, {0xF9, 0x00}},
  };
  for (const auto& c : cases) {
    SerialRig rig;
    EXPECT_EQ(rig.exchange(c.sent, c.expected.size() + 1), c.expected) << c.what;
  }
}

TEST(SimSerial, BytesTakeTheirTimeOnTheLine) {
  SerialRig rig;
  double start = rig.clock.monotonic();
  rig.send({0xF0});
  // 23 reply bytes at 9600 baud after the request's own byte time: about 25 ms, not sooner.
  rig.clock.advanceTo(start + 0.020);
  EXPECT_LT(rig.port.pending(), 23u);
  Bytes got = rig.receive(23);
  ASSERT_EQ(got.size(), 23u);
  double took = rig.clock.monotonic() - start;
  EXPECT_NEAR(took, 24 * sim::ByteTimeS + sim::ReplyDelayS, 1e-6);
}

TEST(SimSerial, NextEventTimeIsTheNextByteOnTheLine) {
  SerialRig rig;
  double start = rig.clock.monotonic();
  EXPECT_LT(rig.port.nextEventTime(), 0);  // nothing under way
  rig.port.write(0x82);
  // First the byte must reach the instrument, then its echo comes back.
  EXPECT_NEAR(rig.port.nextEventTime(), start + sim::ByteTimeS, 1e-9);
  rig.clock.advanceTo(start + sim::ByteTimeS);
  EXPECT_NEAR(rig.port.nextEventTime(), start + 2 * sim::ByteTimeS + sim::ReplyDelayS, 1e-9);
}

TEST(SimSerial, BytesBeyondTheReceiveBufferAreLost) {
  SerialRig rig;
  // 100 status requests answer 2300 bytes; nobody reads meanwhile.
  for (int i = 0; i < 100; ++i) rig.port.write(0xE0);
  rig.clock.advance(10.0);
  EXPECT_EQ(rig.port.pending(), plat::SerialPort::kReceiveBufferBytes);
  EXPECT_EQ(rig.port.overrunBytes(), 2300u - plat::SerialPort::kReceiveBufferBytes);
}

TEST(SimSerial, TheLogHoldsEveryByteInOrder) {
  SerialRig rig;
  rig.exchange({0x82, 0xE0, 0x11, 0x73, 0x71}, 2 + 23 + 3);
  EXPECT_EQ(rig.bench.log().bytes(1), (Bytes{0x82, 0xE0, 0x11, 0x73, 0x71}));
  EXPECT_EQ(rig.bench.log().texts(sim::LogKind::Setting, 1),
            (std::vector<std::string>{"HR RD", "select VB", "VB 8"}));
}

TEST(SimSerial, ExternalUnitSettingsAreEchoedAndKept) {
  SerialRig rig;
  const Bytes sent = {0xF6, 0x11, 0, 0, 0, 0, 135, 50, 30};
  EXPECT_EQ(rig.exchange(sent, sent.size()), sent);
  rig.bench.advance();
  const std::array<std::uint8_t, 8> expected = {0x11, 0, 0, 0, 0, 135, 50, 30};
  EXPECT_EQ(rig.bench.unit(1).externalUnit(), expected);
  EXPECT_TRUE(rig.bench.log().has(sim::LogKind::Setting, "external unit 17 0 0 0 0 135 50 30", 1));
  // The eight bytes are settings, not keys: the 0x11 among them leaves hold alone.
  EXPECT_TRUE(rig.bench.unit(1).panel().hold);
  EXPECT_EQ(rig.exchange({0x82}, 2), (Bytes{0x82, 0x00}));
}

TEST(SimSerial, TwoInstrumentsAnswerOnTheirOwnLinks) {
  plat::VirtualClock clock{0};
  sim::BenchOptions o;
  o.physics = false;
  sim::Bench bench{clock, o};
  sim::SimSerialPort link1{bench, 1}, link2{bench, 2};
  link2.write(0x11);  // ready, then select VB and turn, on instrument 2 only
  link2.write(0x73);
  link2.write(0x71);
  link1.write(0xE0);
  link2.write(0xE0);
  clock.advance(0.1);
  Bytes a(link1.pending()), b(link2.pending());
  link1.read(a.data(), a.size());
  link2.read(b.data(), b.size());
  ASSERT_EQ(a.size(), 23u);
  ASSERT_EQ(b.size(), 3u + 23u);
  EXPECT_EQ(a[5], 7);      // instrument 1 still at 1 V/div
  EXPECT_EQ(b[3 + 5], 8);  // instrument 2 moved one range up
}

// --- parallel -------------------------------------------------------------------------------

struct ParallelRig {
  plat::VirtualClock clock{1000.0};
  sim::Bench bench{clock, [] {
                     sim::BenchOptions o;
                     o.physics = false;
                     return o;
                   }()};
  sim::SimParallelPort port{bench};
  std::uint8_t shadow = 0x06;

  void select(int unit) {
    shadow = static_cast<std::uint8_t>(unit == 1 ? (shadow | 0x08) : (shadow & ~0x08));
    port.writeControl(shadow);
  }
  void sendRaw(int unit, std::uint8_t b) {
    select(unit);
    port.writeData(b);
    port.writeControl(shadow | 0x01);
    port.writeControl(shadow & 0xFE);
  }
  // The program's byte read: nibble select low, high nibble, select high, low nibble, back low,
  // then the acknowledge pulse. Returns -1 when no byte became ready within the polls.
  int readByte(int polls = 100000) {
    while (port.readStatus() & 0x08)
      if (--polls <= 0) return -1;
    port.writeControl(shadow & ~0x02);
    std::uint8_t s1 = port.readStatus();
    port.writeControl(shadow | 0x02);
    std::uint8_t s2 = port.readStatus();
    port.writeControl(shadow & ~0x02);
    port.writeControl(shadow & ~0x04);
    port.writeControl(shadow | 0x04);
    return ((s1 & 0xF0) | ((s2 & 0xF0) >> 4)) ^ 0x88;
  }
  Bytes read(int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) {
      int b = readByte();
      if (b < 0) break;
      out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
  }
};

TEST(SimParallel, RepliesByteByByte) {
  struct Case {
    const char* what;
    std::uint8_t sent;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"connect over parallel: the block alone", 0xF0, kPowerOnBlock},
      {"synchronise", 0x82, {0x82, 0x00}},
      {"reset: one byte", 0x83, {0x83}},
      {"status request", 0xE0, concat({0xE0}, kPowerOnBlock)},
  };
  for (const auto& c : cases) {
    ParallelRig rig;
    rig.sendRaw(1, c.sent);
    EXPECT_EQ(rig.read(static_cast<int>(c.expected.size())), c.expected) << c.what;
    EXPECT_EQ(rig.readByte(1000), -1) << c.what << ": nothing more";
  }
}

// The PC cannot drain the parallel lines, so replies it never took must not stay in front of
// the next command's: the echo of the reset before a connection retry, of the two run/stop
// presses after a silent second instrument, or the rest of a block it gave up reading.
TEST(SimParallel, ANewByteReplacesRepliesThePcNeverTook) {
  struct Case {
    const char* what;
    Bytes before;       // sent without reading all of their replies
    int readBefore;     // how many of those replies the PC took
    std::uint8_t sent;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"reset, then the connect request", {0x83}, 0, 0xF0, kPowerOnBlock},
      {"run/stop twice, then a synchronisation", {0xFD, 0xFD}, 0, 0x82, {0x82, 0x00}},
      {"a status block half read, then a status request", {0xE0}, 10, 0xE0, concat({0xE0}, kPowerOnBlock)},
  };
  for (const auto& c : cases) {
    ParallelRig rig;
    for (auto b : c.before) rig.sendRaw(1, b);
    rig.clock.advance(0.06);
    ASSERT_EQ(rig.read(c.readBefore).size(), static_cast<std::size_t>(c.readBefore)) << c.what;
    rig.sendRaw(1, c.sent);
    EXPECT_EQ(rig.read(static_cast<int>(c.expected.size())), c.expected) << c.what;
    EXPECT_EQ(rig.readByte(1000), -1) << c.what << ": nothing more";
  }
}

TEST(SimParallel, StatusLinesCarryNibblesWithBit7Inverted) {
  ParallelRig rig;
  rig.sendRaw(1, 0xF0);  // the first reply byte is the time base code 0x05
  rig.select(1);
  while (rig.port.readStatus() & 0x08) {
  }
  rig.port.writeControl(rig.shadow & ~0x02);
  std::uint8_t high = rig.port.readStatus();
  rig.port.writeControl(rig.shadow | 0x02);
  std::uint8_t low = rig.port.readStatus();
  EXPECT_EQ(high & 0xF8, 0x80);  // nibble 0, BUSY inverted to 1, ready (bit 3) low
  EXPECT_EQ(low & 0xF8, 0xD0);   // nibble 5 with bit 7 inverted: 0xD
}

TEST(SimParallel, ControlBit3SelectsTheInstrument) {
  ParallelRig rig;
  rig.sendRaw(2, 0x11);  // instrument 2: ready, select VB, one range up
  rig.select(2);
  EXPECT_EQ(rig.read(1), Bytes{0x11});
  rig.sendRaw(2, 0x73);
  EXPECT_EQ(rig.read(1), Bytes{0x73});
  rig.sendRaw(2, 0x71);
  EXPECT_EQ(rig.read(1), Bytes{0x71});
  rig.select(1);
  EXPECT_EQ(rig.readByte(1000), -1) << "instrument 1 has nothing to say";
  EXPECT_EQ(rig.bench.log().bytes(2), (Bytes{0x11, 0x73, 0x71}));
  EXPECT_TRUE(rig.bench.log().bytes(1).empty());
  EXPECT_EQ(rig.bench.unit(2).panel().verticalBase, 8);
  EXPECT_EQ(rig.bench.unit(1).panel().verticalBase, 7);
}

TEST(SimParallel, EveryRegisterAccessTakesAMicrosecond) {
  ParallelRig rig;
  double start = rig.clock.monotonic();
  for (int i = 0; i < 1000; ++i) rig.port.readStatus();
  EXPECT_NEAR(rig.clock.monotonic() - start, 1000 * sim::RegisterAccessS, 1e-9);
}

TEST(SimParallel, ReadyLineTellsThePumpWhenTheNextByteComes) {
  ParallelRig rig;
  EXPECT_LT(rig.port.nextEventTime(), 0) << "nothing under way";
  rig.sendRaw(1, 0x82);
  // The strobe write itself took 1 us; the echo is on the lines 2 us after the strobe.
  double t = rig.port.nextEventTime();
  EXPECT_GT(t, rig.clock.monotonic());
  EXPECT_FALSE(rig.port.hasInput());
  rig.clock.advanceTo(t);
  EXPECT_TRUE(rig.port.hasInput());
  // A poll loop at 1 us a status read sees it within a few reads.
  ParallelRig polled;
  polled.sendRaw(1, 0xE0);
  int polls = 0;
  while (polled.port.readStatus() & 0x08) ++polls;
  EXPECT_LE(polls, 3);
}

// --- the port schemes -----------------------------------------------------------------------------

TEST(SimPorts, SchemeSimOpensTheInstrumentsOfOneBench) {
  plat::VirtualClock clock{0};
  sim::BenchOptions o;
  o.physics = false;
  plat::PortOpener ports;
  auto bench = sim::addSimPorts(ports, clock, o);
  std::string error;
  auto first = ports.openSerial("sim:", error);
  auto second = ports.openSerial("sim:", error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_EQ(ports.openSerial("sim:", error), nullptr) << "both instruments are taken";
  EXPECT_FALSE(error.empty());
  second->close();
  auto again = ports.openSerial("sim:2", error);
  ASSERT_TRUE(again) << error;
  again->write(0x82);
  first->write(0x83);
  clock.advance(0.1);
  bench->advance();
  EXPECT_EQ(bench->log().bytes(2), Bytes{0x82});
  EXPECT_EQ(bench->log().bytes(1), Bytes{0x83});
  auto lpt = ports.openParallel("sim:", error);
  EXPECT_TRUE(lpt) << error;
}

}  // namespace

namespace {

TEST(SimPorts, OptionsFromTheEnvironment) {
  struct Case {
    const char* sample;
    const char* faults;
    bool ok;
  };
  const Case cases[] = {
      {nullptr, "--busy-syncs=1 --no-trigger", true},
      {nullptr, "--no-such-fault", false},
      {nullptr, "--lose-echoes=x", false},
      {"/nonexistent/water.smp", nullptr, false},
      {nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    if (c.sample) {
      ::setenv("NMR_SAMPLE", c.sample, 1);
    } else {
      ::unsetenv("NMR_SAMPLE");
    }
    if (c.faults) {
      ::setenv("NMR_SIM_FAULTS", c.faults, 1);
    } else {
      ::unsetenv("NMR_SIM_FAULTS");
    }
    sim::BenchOptions o;
    std::string error;
    EXPECT_EQ(sim::benchOptionsFromEnvironment(o, error), c.ok) << (c.faults ? c.faults : c.sample ? c.sample : "none");
    EXPECT_EQ(error.empty(), c.ok) << error;
    if (c.ok && c.faults) {
      EXPECT_EQ(o.faults.busySyncs, 1);
      EXPECT_TRUE(o.faults.noTrigger);
      plat::VirtualClock clock{0};
      o.physics = false;
      sim::Bench bench(clock, o);
      EXPECT_TRUE(bench.unit(2).faults().noTrigger) << "every instrument starts with them";
    }
    if (!c.ok) {
      EXPECT_FALSE(o.faults.noTrigger) << "options unchanged on failure";
    }
  }
  ::unsetenv("NMR_SAMPLE");
  ::unsetenv("NMR_SIM_FAULTS");
}

// Every start of /SIM measures fresh noise unless NMR_SIM_NOISE_START fixes where it starts.
TEST(SimPorts, TheNoiseStartsAfreshUnlessTheEnvironmentFixesIt) {
  auto startFrom = [](const char* value, bool& ok, std::string& error) {
    if (value) ::setenv("NMR_SIM_NOISE_START", value, 1);
    else ::unsetenv("NMR_SIM_NOISE_START");
    sim::BenchOptions o;
    o.noiseStart = 77;
    ok = sim::benchOptionsFromEnvironment(o, error);
    return o.noiseStart;
  };
  bool ok = false;
  std::string error;
  EXPECT_EQ(startFrom("12345", ok, error), 12345u);
  EXPECT_TRUE(ok) << error;
  const std::uint64_t a = startFrom(nullptr, ok, error), b = startFrom(nullptr, ok, error);
  EXPECT_TRUE(ok) << error;
  EXPECT_NE(a, b) << "two starts of the program, the same noise";
  for (const char* bad : {"x", "-1", "12x", " 5", "99999999999999999999999"}) {
    error.clear();
    EXPECT_EQ(startFrom(bad, ok, error), 77u) << bad;
    EXPECT_FALSE(ok) << bad;
    EXPECT_NE(error.find("NMR_SIM_NOISE_START"), std::string::npos) << error;
  }
  ::unsetenv("NMR_SIM_NOISE_START");
}

}  // namespace
