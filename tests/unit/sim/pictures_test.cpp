// Pictures: their byte layouts, the query states on the way to one, and the instrument's own
// averaging, with a known input voltage in place of the probe.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "sim/pictures.h"
#include "tests/support/sim_rig.h"

namespace {

using testing_support::Bytes;
using testing_support::SimRig;

TEST(PictureLayout, FourTypes) {
  std::vector<std::uint8_t> record(sim::RecordPoints);
  std::vector<std::uint32_t> sums(sim::RecordPoints);
  for (std::size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<std::uint8_t>(i * 7);
    sums[i] = static_cast<std::uint32_t>(i * 13);
  }
  auto pl = sim::buildPicture(0xE1, record, sums);
  auto ps = sim::buildPicture(0xE2, record, sums);
  auto pa = sim::buildPicture(0xE7, record, sums);
  auto pas = sim::buildPicture(0xE8, record, sums);
  ASSERT_EQ(pl.size(), 2048u);
  ASSERT_EQ(ps.size(), 200u);
  ASSERT_EQ(pa.size(), 2048u);
  ASSERT_EQ(pas.size(), 400u);
  EXPECT_EQ(pl, record);
  EXPECT_TRUE(std::equal(ps.begin(), ps.end(), record.begin()));
  // PA: the first 1024 points of the record, 20 to a division as in every picture, high byte
  // first.
  for (std::size_t j : {0u, 1u, 500u, 1023u}) {
    std::uint32_t v = sums[j];
    EXPECT_EQ(pa[2 * j], v >> 8) << j;
    EXPECT_EQ(pa[2 * j + 1], v & 0xFF) << j;
  }
  // PAS: the first 200 points.
  for (std::size_t j : {0u, 1u, 199u}) {
    EXPECT_EQ(pas[2 * j], sums[j] >> 8) << j;
    EXPECT_EQ(pas[2 * j + 1], sums[j] & 0xFF) << j;
  }
  EXPECT_EQ(sim::pictureBytes(0x84), 0u);
}

TEST(PictureLayout, SumsAreFifteenBits) {
  std::vector<std::uint8_t> record(sim::RecordPoints, 255);
  std::vector<std::uint32_t> sums(sim::RecordPoints, 128u * 255u);
  sums[0] = 40000;  // more than a block can hold: kept below 0x8000
  auto pas = sim::buildPicture(0xE8, record, sums);
  EXPECT_EQ(pas[0], 0x7F);
  EXPECT_EQ(pas[1], 0xFF);
  EXPECT_EQ(pas[2], 32640 >> 8);
  EXPECT_EQ(pas[3], 32640 & 0xFF);
}

// One pulse with the scope trigger every 50 ms: header at 248 (WT 0.05 s), the pulse at 252.
void loadTriggerSequence(sim::PulseProgrammer& p) {
  Bytes mem = {78, 128, 128 + 49, 0, 52, 9, 9, 36};
  p.write(248, mem.data(), mem.size());
  Bytes counter = {0, 1, 247};
  p.write(0x300, counter.data(), counter.size());
}

struct Scope : SimRig {
  explicit Scope(std::function<double(int, double)> volts) : SimRig([&] {
    auto o = testing_support::protocolOnly();
    o.testVolts = std::move(volts);
    o.onScan = [this](int unit, double start, const sim::ScanPlan& plan) {
      if (unit == 1 && !plan.outputs.empty() && firstTriggerS < 0) firstTriggerS = start + plan.outputs[0].startS;
    };
    return o;
  }()) {
    loadTriggerSequence(unit(1).programmer());
  }
  double firstTriggerS = -1;
  void readyAndRun() {
    exchange({0x11}, 1);  // out of hold
    exchange({0xFD}, 1);  // run
  }
  std::uint8_t state() {
    Bytes r = exchange({0x84}, 2);
    return r.size() == 2 ? r[1] : 0xFF;
  }
  // 0x85: echo, block, and the picture bytes that follow.
  Bytes fetch(std::size_t n) {
    Bytes r = exchange({0x85}, 1 + 22 + n);
    return r;
  }
};

TEST(Pictures, LongPictureGoesThroughItsStatesAndIsSentOnce) {
  Scope s([](int, double) { return 1.0; });  // 1 V at 1 V/div: 30 steps above the zero line
  s.readyAndRun();
  EXPECT_EQ(s.state(), 0) << "none asked";
  EXPECT_EQ(s.exchange({0xE1}, 1), Bytes{0xE1});
  EXPECT_EQ(s.state(), 1) << "waiting for the trigger";
  s.clock.advanceTo(s.firstTriggerS + 0.005);
  EXPECT_EQ(s.state(), 2) << "recording (10.24 ms at 1E-4 s/div)";
  s.clock.advanceTo(s.firstTriggerS + 0.0105);
  EXPECT_EQ(s.state(), 3) << "converting";
  s.clock.advanceTo(s.firstTriggerS + 0.0105 + sim::ConvertLongS);
  EXPECT_EQ(s.state(), 0xE1);
  Bytes r = s.fetch(2048);
  ASSERT_EQ(r.size(), 1u + 22u + 2048u);
  EXPECT_EQ(r[0], 0x85);
  EXPECT_EQ(r[1 + 13] & 0x01, 0) << "picture valid";
  EXPECT_EQ(std::count(r.begin() + 23, r.end(), 158), 2048);
  EXPECT_EQ(s.state(), 0) << "gone once sent";
  EXPECT_TRUE(s.bench.log().has(sim::LogKind::Event, "picture E1 sent", 1));
}

TEST(Pictures, WhileHoldingTheHeldRecordIsGivenAtOnce) {
  Scope s([](int, double t) { return t - std::floor(t); });  // a different level for every record
  s.readyAndRun();
  s.exchange({0xE1}, 1);
  s.wait(0.3);
  Bytes first = s.fetch(2048);
  ASSERT_EQ(first.size(), 2071u);
  s.wait(0.3);  // records go on, nobody asks for them
  s.exchange({0x11}, 1);  // hold
  unsigned records = s.unit(1).recordsTaken();
  Bytes held = s.unit(1).lastRecord();
  ASSERT_EQ(held.size(), 2048u);
  s.exchange({0xE2}, 1);
  s.wait(sim::ConvertShortS);
  EXPECT_EQ(s.state(), 0xE2);
  Bytes r = s.fetch(200);
  ASSERT_EQ(r.size(), 223u);
  // The held record is the last one the scope kept (records nobody could use are not kept).
  EXPECT_TRUE(std::equal(r.begin() + 23, r.end(), held.begin()));
  s.wait(0.3);
  EXPECT_EQ(s.unit(1).recordsTaken(), records) << "no record while holding";
}

TEST(Pictures, AskingForAPictureThatIsNotThereSendsAnInvalidBlockAlone) {
  Scope s([](int, double) { return 0.0; });
  Bytes r = s.exchange({0x85}, 30);
  ASSERT_EQ(r.size(), 23u);
  EXPECT_EQ(r[1 + 13] & 0x01, 1);
}

TEST(Pictures, RecordModesPlaceTheRecordAroundTheTrigger) {
  // A ramp of one step per ten points, zero at the trigger: the first byte shows where the
  // record begins (5 us points at 1E-4 s/div).
  struct Case {
    const char* what;
    int presses;  // of the record-mode key from NORMAL
    int firstCode;
  };
  for (auto c : {Case{"normal", 0, 128}, Case{"pretrigger", 1, 126}, Case{"delay", 2, 148}}) {
    double* trig = nullptr;
    Scope s([&trig](int, double t) { return trig ? (t - *trig) / 5e-6 / 10 / 30 : 0.0; });
    trig = &s.firstTriggerS;
    for (int i = 0; i < c.presses; ++i) s.exchange({0x47}, 1);
    s.readyAndRun();
    s.exchange({0xE1}, 1);
    s.wait(0.1);
    ASSERT_EQ(s.state(), 0xE1) << c.what;
    Bytes r = s.fetch(2048);
    ASSERT_EQ(r.size(), 2071u) << c.what;
    EXPECT_NEAR(r[23], c.firstCode, 1) << c.what;
  }
}

TEST(Pictures, SingleTriggerModeHoldsAfterOneRecord) {
  Scope s([](int, double) { return 0.0; });
  s.exchange({0x57}, 1);  // NORMAL -> SINGLE
  ASSERT_EQ(s.unit(1).panel().triggerMode, 128);
  s.readyAndRun();
  s.wait(0.5);
  EXPECT_EQ(s.unit(1).recordsTaken(), 1u);
  EXPECT_EQ(s.status()[6] & 0x02, 0x02) << "holding";
}

TEST(Pictures, AutoModeRecordsWithoutATrigger) {
  Scope s([](int, double) { return 0.0; });
  s.exchange({0x57}, 1);
  s.exchange({0x57}, 1);  // NORMAL -> SINGLE -> AUTO
  ASSERT_EQ(s.unit(1).panel().triggerMode, 32);
  s.exchange({0x11}, 1);  // ready; the programmer stays stopped
  s.exchange({0xE2}, 1);
  s.wait(2.0);
  EXPECT_GE(s.unit(1).recordsTaken(), 3u);
  EXPECT_TRUE(s.bench.log().has(sim::LogKind::Event, "auto record", 1));
}

// The bench plays on without looking while nothing is due; settings reached from outside (as
// tests and orbsim's console reach them) count as something happened, so it acts on them.
TEST(Pictures, SettingsChangedFromOutsideAreActedOn) {
  Scope s([](int, double) { return 0.0; });
  s.exchange({0x11}, 1);  // ready; the programmer stays stopped, so NORMAL mode never records
  s.exchange({0xE2}, 1);
  s.wait(2.0);
  ASSERT_EQ(s.unit(1).recordsTaken(), 0u);
  s.unit(1).panel().triggerMode = 32;  // AUTO
  s.wait(2.0);
  EXPECT_GE(s.unit(1).recordsTaken(), 3u);
}

TEST(Averaging, BlockOfFourThenClearThenAveragedPictures) {
  Scope s([](int, double) { return 0.5; });  // 15 steps: every sample 143
  s.exchange({0x03}, 1);                      // select the count: averaging starts
  s.exchange({0x61}, 1);                      // 2 -> 4
  s.readyAndRun();
  Bytes st = s.status();
  ASSERT_EQ(st.size(), 22u);
  EXPECT_EQ(st[20], 4) << "count";
  EXPECT_LT(st[19], 4) << "sweeps so far";
  s.wait(0.5);
  st = s.status();
  EXPECT_EQ(st[19], 4) << "sweep counter at the count";
  EXPECT_EQ(st[21] & 0x03, 1) << "asks for a clear";
  EXPECT_EQ(st[6] & 0x02, 0x02) << "holds the finished block";
  EXPECT_EQ(s.unit(1).recordsTaken(), 4u);
  s.exchange({0x33}, 1);
  st = s.status();
  EXPECT_EQ(st[19], 0);
  EXPECT_EQ(st[21] & 0x03, 0);
  // The finished block is still there for both averaged pictures.
  for (auto [type, n] : {std::pair<std::uint8_t, std::size_t>{0xE7, 2048}, {0xE8, 400}}) {
    s.exchange({type}, 1);
    s.wait(0.05);
    ASSERT_EQ(s.state(), type);
    Bytes r = s.fetch(n);
    ASSERT_EQ(r.size(), 23 + n);
    for (std::size_t j = 0; j < n / 2; ++j) {
      ASSERT_EQ(r[23 + 2 * j], (4 * 143) >> 8) << j;
      ASSERT_EQ(r[23 + 2 * j + 1], (4 * 143) & 0xFF) << j;
    }
  }
}

TEST(Averaging, AnAveragedPictureAskedDuringABlockWaitsForIt) {
  Scope s([](int, double) { return 0.0; });
  s.exchange({0x03}, 1);
  for (int i = 0; i < 3; ++i) s.exchange({0x61}, 1);  // 16
  s.readyAndRun();
  s.exchange({0xE8}, 1);
  s.wait(0.3);
  EXPECT_LT(s.state(), 0x80) << "block of 16 at 50 ms a sweep still running";
  s.wait(1.0);
  EXPECT_EQ(s.state(), 0xE8);
  EXPECT_EQ(s.unit(1).sweepCounter(), 16);
}

TEST(Averaging, ChangingTheCountStartsTheBlockAgain) {
  // Sweeps that come while the count is being stepped up never finish a block at a count on
  // the way.
  Scope s([](int, double) { return 0.0; });
  s.readyAndRun();
  s.exchange({0x03}, 1);
  s.wait(0.2);  // four sweeps at count 2 would have finished it
  ASSERT_EQ(s.unit(1).sweepCounter(), 2);
  ASSERT_TRUE(s.unit(1).panel().hold);
  s.exchange({0x11}, 1);  // ready again, then the count goes up
  s.exchange({0x61}, 1);
  EXPECT_EQ(s.unit(1).sweepCounter(), 0);
  EXPECT_EQ(s.status()[21] & 0x03, 1) << "the finished block still asks for its clear";
  s.exchange({0x33}, 1);
  s.exchange({0x03}, 1);
  for (int i = 0; i < 6; ++i) s.exchange({0x61}, 1);
  EXPECT_EQ(s.unit(1).panel().averageCount, 128);
  s.wait(0.5);
  EXPECT_GT(s.unit(1).sweepCounter(), 0);
  EXPECT_LT(s.unit(1).sweepCounter(), 128);
  EXPECT_FALSE(s.unit(1).panel().hold);
}

TEST(Averaging, SelectingTheCountAgainStartsARunningBlockAgain) {
  // A run the operator ended with a key leaves its block running; the next run selects the same
  // count and must not finish on the sweeps of the old one.
  Scope s([](int, double) { return 0.0; });
  s.exchange({0x03}, 1);
  s.exchange({0x61}, 1);  // 4
  s.readyAndRun();
  s.wait(0.12);
  ASSERT_GT(s.unit(1).sweepCounter(), 0);
  ASSERT_LT(s.unit(1).sweepCounter(), 4);
  s.exchange({0x03}, 1);
  EXPECT_EQ(s.unit(1).sweepCounter(), 0);
  EXPECT_EQ(s.unit(1).panel().averageCount, 4);
  s.wait(0.12);
  EXPECT_LT(s.unit(1).sweepCounter(), 4) << "the old sweeps do not count";
  EXPECT_EQ(s.status()[21] & 0x03, 0);
  s.wait(0.2);
  EXPECT_EQ(s.unit(1).sweepCounter(), 4);
  EXPECT_EQ(s.status()[21] & 0x03, 1) << "the new block finished";
}

TEST(Averaging, AStalledBlockEndedEarlyGivesItsSweepsAndTheNextBlockRuns) {
  // The stall fault strikes one block: its counter stops at 2 of 4. Ending it (0x33) leaves the
  // sums of those two sweeps for the averaged picture; the block started next runs to its count.
  Scope s([](int, double) { return 0.5; });  // every sample 143
  s.unit(1).faults().stallAveragingAt = 2;
  s.unit(1).faults().stalledBlocks = 1;
  s.exchange({0x03}, 1);
  s.exchange({0x61}, 1);  // 4
  s.readyAndRun();
  s.wait(1.0);
  EXPECT_EQ(s.unit(1).sweepCounter(), 2);
  EXPECT_EQ(s.status()[21] & 0x03, 0) << "never finishes";
  s.exchange({0xE8}, 1);
  s.wait(0.05);
  EXPECT_LT(s.state(), 0x80) << "the averaged picture waits for the running block";
  s.exchange({0x33}, 1);
  s.wait(0.05);
  ASSERT_EQ(s.state(), 0xE8);
  Bytes r = s.fetch(400);
  ASSERT_EQ(r.size(), 423u);
  EXPECT_EQ(r[23] * 256 + r[24], 2 * 143);
  s.exchange({0x03}, 1);  // the next block, count 4
  s.wait(0.5);
  EXPECT_EQ(s.unit(1).sweepCounter(), 4);
  EXPECT_EQ(s.status()[21] & 0x03, 1) << "finished";
}

TEST(Averaging, ResetClearsSettingsAndMemories) {
  Scope s([](int, double) { return 0.0; });
  s.exchange({0x03}, 1);
  s.exchange({0x61}, 1);
  s.readyAndRun();
  s.wait(0.5);
  EXPECT_EQ(s.exchange({0x83}, 1), Bytes{0x83});
  Bytes st = s.status();
  EXPECT_EQ(st[19], 0);
  EXPECT_EQ(st[20], 2);
  EXPECT_EQ(st[12] & 0x08, 0) << "stopped";
  EXPECT_EQ(st[6] & 0x02, 0x02) << "holding";
  EXPECT_FALSE(s.unit(1).averagingArmed());
  EXPECT_EQ(s.unit(1).programmer().memory(252), 52) << "the pulse memory keeps its contents";
}

}  // namespace
