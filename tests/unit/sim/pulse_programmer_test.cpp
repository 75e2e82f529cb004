// The pulse programmer: records as the download encodes them, the scan they play, and the frames
// that write them over the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/pulse_programmer.h"
#include "tests/support/sim_rig.h"

namespace {

using testing_support::Bytes;
using testing_support::SimRig;

TEST(PulseRecord, WidthsTimesAndOutputsDecode) {
  struct Case {
    const char* what;
    Bytes record;
    double widthUs, followingUs;
  };
  const std::vector<Case> cases = {
      {"width 1.00 us: R2 0, R1 52", {52, 0, 48, 0}, 1.00, 50},
      {"width 0.25 us: R1 127", {127, 0, 48, 0}, 0.25, 50},
      {"width 99.99 us: R2 99, R1 53", {53, 99, 48, 0}, 99.99, 50},
      {"delay 500 us: exponent 1, mantissa 50", {52, 0, 128 + 50, 0}, 1.00, 500},
      {"delay 2 ms: exponent 2 in R2", {52, 128, 20, 0}, 1.00, 2000},
      {"delay 12 s: exponent 6 in R1 and R2", {128 + 52, 128, 12, 0}, 1.00, 12e6},
      {"header of WT 0.11 s: 110 000 us", {128 + 78, 0, 11, 0}, 0.74, 110000},
      {"header of WT 0.05 s: 49 000 us", {78, 128, 128 + 49, 0}, 0.74, 49000},
      {"header of WT 0.001 s: 5 us", {78, 0, 3, 0}, 0.74, 5},
  };
  for (const auto& c : cases) {
    auto f = sim::decodeRecord(c.record.data());
    EXPECT_NEAR(f.widthUs, c.widthUs, 1e-9) << c.what;
    EXPECT_NEAR(f.followingUs, c.followingUs, 1e-6) << c.what;
  }
}

TEST(PulseRecord, OutputByte) {
  // MC 2, AC 5, FA 1: 5 + 32 + 64 = 101.
  sim::PlayedOutput o{0, 1, 101, 0};
  EXPECT_TRUE(o.rf());
  EXPECT_EQ(o.rfChannel(), 2);
  EXPECT_DOUBLE_EQ(o.phaseDeg(), 90);
  EXPECT_TRUE(o.trigger());
  EXPECT_EQ(o.flags(), 1);
  for (auto [r4, ch, phase] : std::vector<std::tuple<int, int, double>>{{4, 1, 0}, {5, 2, 90}, {6, 3, 180}, {7, 4, 270}}) {
    sim::PlayedOutput p{0, 1, static_cast<std::uint8_t>(r4), 0};
    EXPECT_EQ(p.rfChannel(), ch);
    EXPECT_DOUBLE_EQ(p.phaseDeg(), phase);
    EXPECT_FALSE(p.trigger());
  }
  sim::PlayedOutput other{0, 1, 40, 0};  // AC 6: second group, not the trigger
  EXPECT_FALSE(other.trigger());
  EXPECT_FALSE(other.rf());
}

TEST(PulseRecord, PrescalerSelectsTheLongWait) {
  struct Case {
    int reg;
    double waitS;
  };
  for (auto c : {Case{16, 0}, Case{9, 131.072}, Case{15, 8388.608}}) {
    sim::PulseProgrammer p;
    std::uint8_t v = static_cast<std::uint8_t>(c.reg);
    p.write(0x3FF, &v, 1);
    EXPECT_NEAR(p.longWaitS(), c.waitS, 1e-9) << c.reg;
  }
}

// Three pulses: header at 240 with WT 0.05 s; pulse 1 10 us on RF 1 with the scope trigger,
// 500 us to pulse 2 (20 us, RF 2), 2 ms to pulse 3 (20 us, RF 2), RT 500 us back to pulse 2,
// N = 2 (counter 3), RP = 2.
const Bytes kMemory = {78, 128, 128 + 49, 0,  52, 9, 128 + 50, 36,
                       52, 128 + 19, 20, 5,   52, 19, 128 + 50, 5};

void loadThreePulses(sim::PulseProgrammer& p) {
  p.write(240, kMemory.data(), kMemory.size());
  Bytes counter = {0x00, 0x03, 239};
  p.write(0x300, counter.data(), counter.size());
  std::uint8_t prescaler = 16, loop = 247;
  p.write(0x3FF, &prescaler, 1);
  p.write(0x1FF, &loop, 1);
}

TEST(PulseProgrammer, PlaysHeaderRecordsUpwardAndTheLoop) {
  sim::PulseProgrammer p;
  loadThreePulses(p);
  auto scan = p.plan();
  struct Want {
    double tMs, widthUs;
    int channel;
    bool trigger;
  };
  const std::vector<Want> want = {{50.0, 10, 1, true},  {50.5, 20, 2, false}, {52.5, 20, 2, false},
                                  {53.0, 20, 2, false}, {55.0, 20, 2, false}, {55.5, 20, 2, false},
                                  {57.5, 20, 2, false}};
  ASSERT_EQ(scan.outputs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(scan.outputs[i].startS * 1e3, want[i].tMs, 1e-9) << i;
    EXPECT_NEAR(scan.outputs[i].widthUs, want[i].widthUs, 1e-9) << i;
    EXPECT_EQ(scan.outputs[i].rfChannel(), want[i].channel) << i;
    EXPECT_EQ(scan.outputs[i].trigger(), want[i].trigger) << i;
  }
  EXPECT_NEAR(scan.durationS * 1e3, 58.0, 1e-9);
  EXPECT_EQ(scan.recordsPlayed, 4u + 2u * 2u);
}

TEST(PulseProgrammer, WithoutLoopTheScanEndsAfterTheLastPulse) {
  // RP 0: counter 1, the last pulse's time round(width + 0.499) + 1 = 12 us (b 0: mantissa 10).
  sim::PulseProgrammer p;
  Bytes mem = {78, 0, 3, 0, 52, 9, 10, 36};
  p.write(248, mem.data(), mem.size());
  Bytes counter = {0, 1, 247};
  p.write(0x300, counter.data(), counter.size());
  auto scan = p.plan();
  ASSERT_EQ(scan.outputs.size(), 1u);
  EXPECT_NEAR(scan.outputs[0].startS, (1000 + 5) * 1e-6, 1e-12);
  EXPECT_NEAR(scan.durationS, (1000 + 5 + 12) * 1e-6, 1e-12);
}

TEST(PulseProgrammer, AnEmptyMemoryPlaysNothingButStillTakesTime) {
  sim::PulseProgrammer p;
  auto scan = p.plan();
  EXPECT_TRUE(scan.outputs.empty());
  EXPECT_GT(scan.durationS, 1e-3);
  EXPECT_EQ(scan.recordsPlayed, 64u);
}

TEST(PulseFrames, ChecksumAnswerAndStore) {
  SimRig rig;
  // The memory frame of the three pulses: L = 18, 16 data bytes.
  EXPECT_EQ(rig.frame(0x00F0, kMemory), 0x60);
  for (std::size_t i = 0; i < kMemory.size(); ++i) EXPECT_EQ(rig.unit(1).programmer().memory(240 + static_cast<int>(i)), kMemory[i]);
  EXPECT_EQ(rig.frame(0x0300, {0x00, 0x03, 239}), (0x03 + 0x00 + 0x00 + 0x03 + 239) & 0xFF);
  EXPECT_EQ(rig.unit(1).programmer().repetitionCounter(), 3);
  EXPECT_EQ(rig.unit(1).programmer().startAddress(), 240);
  EXPECT_EQ(rig.frame(0x03FF, {16}), (3 + 0xFF + 16) & 0xFF);
  EXPECT_EQ(rig.frame(0x01FF, {247}), (1 + 0xFF + 247) & 0xFF);
  EXPECT_EQ(rig.unit(1).programmer().loopAddress(), 248);
  auto frames = rig.bench.log().texts(sim::LogKind::Frame, 1);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1], "frame 0300 00 03 EF ok");
}

TEST(PulseFrames, EveryByteIsEchoedAndF9AlsoAnswersReady) {
  SimRig rig;
  Bytes sent = {0xF9, 6, 0x00, 0xFC, 52, 9, 48, 36, 0x00};
  unsigned sum = 0;
  for (std::size_t i = 2; i < 8; ++i) sum += sent[i];
  sent[8] = static_cast<std::uint8_t>(sum);
  Bytes expected = {0xF9, 0x00, 6, 0x00, 0xFC, 52, 9, 48, 36, static_cast<std::uint8_t>(sum)};
  EXPECT_EQ(rig.exchange(sent, expected.size()), expected);
}

TEST(PulseFrames, AWrongChecksumIsAnsweredWithTheRightSumAndNotStored) {
  SimRig rig;
  Bytes sent = {0xF9, 3, 0x03, 0xFF, 9, 0x00};  // prescaler 9, checksum should be 0x0B
  Bytes r = rig.exchange(sent, 7);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r.back(), 0x0B);
  EXPECT_EQ(rig.unit(1).programmer().reg(0x3FF), 16) << "not stored: still the power-on value";
  EXPECT_TRUE(rig.bench.log().has(sim::LogKind::Frame, "frame 03FF 09 bad checksum 00"));
}

TEST(PulseFrames, AFrameThatStallsIsAbandoned) {
  SimRig rig;
  rig.exchange({0xF9, 6, 0x00}, 4);
  rig.wait(2.0);
  // After the pause the next byte is a command again: a status request gets its block.
  EXPECT_EQ(rig.status().size(), 22u);
  EXPECT_TRUE(rig.bench.log().has(sim::LogKind::Event, "frame abandoned"));
}

// When an echo inside a frame is lost, the program waits its 1 s for it and then sends the rest
// of the same frame. The instrument must still be in that frame: taken as keys, the rest would
// reset or freeze the scope, and the checksum byte's echo would look like an accepted frame.
TEST(PulseFrames, AFrameGoesOnAfterTheProgramsWaitForALostEcho) {
  struct Case {
    const char* what;
    std::size_t lostAt;  // index into the frame of the byte whose echo is lost
  };
  // A record at 0xFC whose bytes are keys as well: R1 0x83 would reset the instrument, R2 0x03
  // select the averaging count and R3 0x11 press hold/ready.
  const Bytes frame = {0xF9, 6, 0x00, 0xFC, 0x83, 0x03, 0x11, 0x24};
  const std::vector<Case> cases = {
      {"echo of L lost", 1},
      {"echo of the address low byte lost", 3},
      {"echo of R1 (0x83) lost", 4},
      {"echo of R2 (0x03) lost", 5},
  };
  unsigned sum = 0;
  for (std::size_t i = 2; i < frame.size(); ++i) sum += frame[i];
  const std::uint8_t checksum = static_cast<std::uint8_t>(sum);
  for (const auto& c : cases) {
    SimRig rig;
    auto& unit = rig.unit(1);
    const bool holdBefore = unit.panel().hold;
    unit.faults().loseEchoes = 1;
    unit.faults().loseEchoesOf = frame[c.lostAt];
    // 0xF9 answers echo and ready; every later byte its echo, one of them lost.
    rig.exchange(Bytes(frame.begin(), frame.begin() + static_cast<long>(c.lostAt) + 1),
                 c.lostAt + 1, 1);
    rig.wait(1.0 + 2 * sim::ByteTimeS);  // awaitReply gives up, the program goes on
    Bytes rest(frame.begin() + static_cast<long>(c.lostAt) + 1, frame.end());
    rest.push_back(checksum);
    Bytes r = rig.exchange(rest, rest.size());
    ASSERT_EQ(r.size(), rest.size()) << c.what;
    EXPECT_EQ(r.back(), checksum) << c.what << ": the answer is the instrument's own sum";
    EXPECT_EQ(unit.programmer().memory(0xFC), 0x83) << c.what << ": the record is stored";
    EXPECT_EQ(unit.programmer().memory(0xFF), 0x24) << c.what;
    EXPECT_FALSE(rig.bench.log().has(sim::LogKind::Event, "frame abandoned")) << c.what;
    EXPECT_FALSE(rig.bench.log().has(sim::LogKind::Event, "reset")) << c.what;
    EXPECT_EQ(unit.panel().hold, holdBefore) << c.what << ": no frame byte pressed hold/ready";
    EXPECT_EQ(unit.panel().knob, sim::Knob::None) << c.what << ": nor selected the averaging count";
  }
}

TEST(PulsePlaying, RunStopStartsAndEndsScansAndAChangeCountsFromTheNextScan) {
  std::vector<std::pair<double, sim::ScanPlan>> scans;
  auto o = testing_support::protocolOnly();
  o.onScan = [&scans](int unit, double startS, const sim::ScanPlan& plan) {
    if (unit == 1) scans.emplace_back(startS, plan);
  };
  SimRig rig(o);
  loadThreePulses(rig.unit(1).programmer());
  double t0 = rig.clock.monotonic();
  rig.exchange({0xFD}, 1);  // run
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_NEAR(scans[0].first, t0 + sim::ByteTimeS, 1e-9);
  // Mid-scan (pulse 2 plays first at 50.5 ms), pulse 2 becomes 30 us wide: record frame of pulse 2 at 248.
  rig.clock.advanceTo(scans[0].first + 0.040);  // the frame's 9 bytes end before 58 ms
  EXPECT_EQ(rig.frame(248, {52, 128 + 29, 20, 5}), (248 + 52 + 128 + 29 + 20 + 5) & 0xFF);
  rig.wait(0.2);
  ASSERT_GE(scans.size(), 3u);
  EXPECT_NEAR(scans[0].second.outputs[1].widthUs, 20, 1e-9) << "the scan under way keeps its pulses";
  EXPECT_NEAR(scans[1].second.outputs[1].widthUs, 30, 1e-9);
  EXPECT_NEAR(scans[1].first - scans[0].first, 0.058, 1e-9);
  EXPECT_TRUE(rig.unit(1).playing());
  rig.exchange({0xFD}, 1);  // stop
  std::size_t n = scans.size();
  rig.wait(1.0);
  EXPECT_EQ(scans.size(), n);
  EXPECT_FALSE(rig.unit(1).playing());
  EXPECT_GE(rig.unit(1).scansPlayed(), 3u);
}

TEST(PulsePlaying, TheTriggerOutputStartsRecordsOnBothScopes) {
  SimRig rig;
  loadThreePulses(rig.unit(1).programmer());
  for (int u : {1, 2}) rig.exchange({0x11}, 1, u);  // both ready
  rig.exchange({0xFD}, 1);                           // instrument 1 plays
  rig.wait(1.0);
  // 1E-4 s/div: a record lasts 10.24 ms, well inside the 58 ms scan: one per scan.
  unsigned scans = rig.unit(1).scansPlayed();
  EXPECT_GE(scans, 16u);
  for (int u : {1, 2}) EXPECT_NEAR(rig.unit(u).recordsTaken(), scans, 1.0) << u;
}

}  // namespace

namespace {

// A 90-degree pulse (10 us on the default sample) on one RF channel with the scope trigger,
// once per 50 ms; the first record after the start shows the FID on X (instrument 1) and Y
// (instrument 2): phase 0 gives +X, 90 gives -Y, 180 gives -X, 270 gives +Y.
TEST(PulsePlaying, TheRfChannelSetsThePhaseOfTheSignal) {
  struct Case {
    int channel;
    double x, y;  // volts at the start of the FID, amplitude 2 V
  };
  for (auto c : {Case{1, 2, 0}, Case{2, 0, -2}, Case{3, -2, 0}, Case{4, 0, 2}}) {
    sim::BenchOptions o;
    o.noiseStart = 7;
    SimRig rig(o);
    Bytes mem = {78, 128, 128 + 49, 0, 52, 9, 9, static_cast<std::uint8_t>(32 + 3 + c.channel)};
    rig.unit(1).programmer().write(248, mem.data(), mem.size());
    Bytes counter = {0, 1, 247};
    rig.unit(1).programmer().write(0x300, counter.data(), counter.size());
    for (int u : {1, 2}) {
      rig.exchange({0x11}, 1, u);
      rig.exchange({0xE1}, 1, u);
    }
    rig.exchange({0xFD}, 1);
    rig.wait(0.1);
    for (int u : {1, 2}) {
      ASSERT_EQ(rig.exchange({0x84}, 2, u), (Bytes{0x84, 0xE1})) << c.channel;
      Bytes r = rig.exchange({0x85}, 1 + 22 + 2048, u);
      ASSERT_EQ(r.size(), 2071u);
      const std::uint8_t* pts = r.data() + 23;
      double expected = u == 1 ? c.x : c.y;
      // 30 steps per volt at 1 V/div around 128; the first point after the receiver's dead
      // time (10 us after the pulse's trailing edge), and the decay after the 2 ms T2* of the
      // default sample (Gaussian: down to 1/e at 400 points of 5 us).
      EXPECT_NEAR(pts[5], 128 + 30 * expected, 3) << "channel " << c.channel << " unit " << u;
      // During the pulse (5 us after the trigger) the receiver sees the pulse's breakthrough, 5 V
      // in the same phase: off the scale on the channel of the FID, nothing on the other.
      const int during = std::clamp(static_cast<int>(std::lround(128 + 30 * 2.5 * expected)), 0, 255);
      EXPECT_NEAR(pts[1], during, 3) << "channel " << c.channel << " unit " << u;
      EXPECT_NEAR(pts[400], 128 + 30 * expected / std::exp(1.0), 3) << "channel " << c.channel << " unit " << u;
      EXPECT_NEAR(pts[2000], 128, 2);
    }
  }
}

}  // namespace

namespace {

// A CPMG train through the loop part: 90 degrees on RF 1 with the trigger, tau = 5 ms to a
// 180-degree pulse on RF 2 that the counter repeats every 2 tau (RP on it, RT = 10 ms). The
// echoes come at 2 tau, 4 tau, ... after the first pulse and fall as exp(-t / T2).
TEST(PulsePlaying, TheLoopPlaysAnEchoTrainThatDecaysWithT2) {
  sim::BenchOptions o;
  sim::Sample sample;
  sample.noiseRmsV = 0;
  sample.components = {sim::Component{1.0, 0.2, 0.05, 0.001, 0.0}};
  o.sample = sample;
  SimRig rig(o);
  Bytes mem = {78, 128, 128 + 49, 0,            // header at 244, WT 0.05 s
               52, 128 + 9, 50, 36,             // 10 us, RF 1 + trigger, 5 ms to the next
               52, 128 + 19, 128 + 10, 5};      // 20 us, RF 2, RT 10 ms
  rig.unit(1).programmer().write(244, mem.data(), mem.size());
  Bytes regs = {0, 8, 243};  // 8 passes of the loop part
  rig.unit(1).programmer().write(0x300, regs.data(), regs.size());
  std::uint8_t loop = 251;
  rig.unit(1).programmer().write(0x1FF, &loop, 1);
  for (int u : {1, 2}) {
    rig.exchange({0x11}, 1, u);
    rig.exchange({0x63}, 1, u);  // time base 1E-4 -> 1E-3 s/div: three ranges up
    rig.exchange({0x71, 0x71, 0x71}, 3, u);
    rig.exchange({0xE1}, 1, u);
  }
  ASSERT_EQ(rig.unit(1).panel().timeBase, 8);
  rig.exchange({0xFD}, 1);
  rig.wait(0.3);
  std::vector<Bytes> pics;
  for (int u : {1, 2}) {
    ASSERT_EQ(rig.exchange({0x84}, 2, u), (Bytes{0x84, 0xE1}));
    Bytes r = rig.exchange({0x85}, 1 + 22 + 2048, u);
    ASSERT_EQ(r.size(), 2071u);
    pics.emplace_back(r.begin() + 23, r.end());
  }
  auto magnitudeV = [&pics](int point) {
    double x = (pics[0][static_cast<std::size_t>(point)] - 128) / 30.0;
    double y = (pics[1][static_cast<std::size_t>(point)] - 128) / 30.0;
    return std::hypot(x, y);
  };
  // 50 us points: echo k at point 200 k.
  for (int k = 1; k <= 8; ++k) {
    double t = 0.010 * k;
    EXPECT_NEAR(magnitudeV(200 * k), 2.0 * std::exp(-t / 0.05), 0.06) << "echo " << k;
    // Halfway from the refocusing pulse (which the receiver sees) to the echo.
    EXPECT_NEAR(magnitudeV(200 * k - 50), 0.0, 0.06) << "between echoes " << k;
  }
  EXPECT_NEAR(magnitudeV(1900), 0.0, 0.06) << "after the train";
}

}  // namespace

namespace {

// 90-degree pulses every 50.011 ms on a sample with T1 = 0.2 s and T2 = 5 ms (nothing
// transverse is left by the next pulse): each FID starts from 1 - exp(-TR / T1) = 0.2213 of the
// equilibrium magnetisation, however long the sequence ran with nobody looking.
TEST(PulsePlaying, ARunningSequenceSaturatesToTheSteadyState) {
  for (double idleS : {0.0, 1.0, 120.0, 3600.0}) {
    sim::BenchOptions o;
    sim::Sample sample;
    sample.noiseRmsV = 0;
    sample.components = {sim::Component{1.0, 0.2, 0.005, 0.001, 0.0}};
    o.sample = sample;
    o.instruments = 1;
    SimRig rig(o);
    Bytes mem = {78, 128, 128 + 49, 0, 52, 9, 9, 36};
    rig.unit(1).programmer().write(248, mem.data(), mem.size());
    Bytes counter = {0, 1, 247};
    rig.unit(1).programmer().write(0x300, counter.data(), counter.size());
    rig.exchange({0x11}, 1);
    if (idleS == 0) rig.exchange({0xE1}, 1);  // the very first FID, from equilibrium
    rig.exchange({0xFD}, 1);
    if (idleS > 0) {
      rig.wait(idleS);
      rig.exchange({0xE1}, 1);
    }
    rig.wait(0.2);
    ASSERT_EQ(rig.exchange({0x84}, 2), (Bytes{0x84, 0xE1})) << idleS;
    Bytes r = rig.exchange({0x85}, 1 + 22 + 2048);
    ASSERT_EQ(r.size(), 2071u);
    double fraction = idleS == 0 ? 1.0 : 1 - std::exp(-0.050011 / 0.2);
    // The first point after the receiver's dead time (10 us after the pulse).
    EXPECT_NEAR(r[23 + 5], 128 + 30 * 2.0 * fraction, 1.0) << "after " << idleS << " s";
  }
}

}  // namespace

namespace {

// The width of the pulse sets the flip angle, so the FID starts at amplitude x sin(angle): with
// the default sample's 10 us 90-degree pulse, 5 and 15 us give 45 and 135 degrees, 20 us none.
TEST(PulsePlaying, TheWidthSetsTheFlipAngleOfTheFid) {
  struct Case {
    std::uint8_t r2;  // whole microseconds of (width - 0.25 us); hundredths byte 52 = .75
    double widthUs;
  };
  for (auto c : {Case{4, 5.0}, Case{9, 10.0}, Case{14, 15.0}, Case{19, 20.0}}) {
    sim::BenchOptions o;
    o.noiseStart = 7;
    SimRig rig(o);
    Bytes mem = {78, 128, 128 + 49, 0, 52, c.r2, 9, 32 + 3 + 1};
    rig.unit(1).programmer().write(248, mem.data(), mem.size());
    Bytes counter = {0, 1, 247};
    rig.unit(1).programmer().write(0x300, counter.data(), counter.size());
    rig.exchange({0x11}, 1, 1);
    rig.exchange({0xE1}, 1, 1);
    rig.exchange({0xFD}, 1);
    rig.wait(0.1);
    ASSERT_EQ(rig.exchange({0x84}, 2, 1), (Bytes{0x84, 0xE1})) << c.widthUs;
    Bytes r = rig.exchange({0x85}, 1 + 22 + 2048, 1);
    ASSERT_EQ(r.size(), 2071u);
    double expected = 2.0 * std::sin(c.widthUs / 10.0 * M_PI / 2);
    // The FID starts right after the pulse ends; the receiver sees it after its dead time of
    // 10 us: points 6 to 15 (30 to 75 us, well inside T2*), whose mean brings the receiver's
    // noise of 1.2 steps a point to 0.4.
    double mean = 0;
    for (int p = 6; p <= 15; ++p) mean += r[static_cast<std::size_t>(23 + p)] / 10.0;
    EXPECT_NEAR(mean, 128 + 30 * expected, 3) << c.widthUs << " us";
  }
}

}  // namespace
