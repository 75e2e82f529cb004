// Faults on demand: each one strikes as many times as asked and the instrument then behaves
// again, so a test of the program can watch its recovery.
#include <gtest/gtest.h>

#include "sim/faults.h"
#include "tests/support/sim_rig.h"

namespace {

using testing_support::Bytes;
using testing_support::SimRig;

// Writes straight into the programmer's memory instead of sending frames, so loading does not
// depend on the echoes and checksum answers that faults alter.
void loadTriggerSequence(sim::PulseProgrammer& p) {
  Bytes mem = {78, 128, 128 + 49, 0, 52, 9, 9, 36};  // WT 0.05 s, one 10 us pulse with the trigger
  p.write(248, mem.data(), mem.size());
  Bytes counter = {0, 1, 247};
  p.write(0x300, counter.data(), counter.size());
}

// The input is held at 0 V because these tests look at counts, flags and lengths, not at sample
// values. Returning the rig as a temporary builds it directly in the caller's variable; a named
// local would have to be movable.
SimRig triggeredRig() {
  auto o = testing_support::protocolOnly();
  o.testVolts = [](int, double) { return 0.0; };
  return SimRig(o);
}

TEST(Faults, RepliesWhileTheFaultLastsAndAfter) {
  struct Case {
    const char* what;
    void (*set)(sim::Faults&);
    std::vector<Bytes> sent;
    std::vector<Bytes> expected;
  };
  const Bytes block(22, 0);  // only the length is looked at for blocks
  // Entry i of the replies belongs to entry i of the bytes sent, and an empty reply means silence.
  // With two echoes lost, 0x82 still yields its state byte 0x00, the first 0x63 yields nothing and
  // the second is echoed again. In the busy row the state byte is 0x01 until the count is used up.
  const std::vector<Case> cases = {
      {"silent", [](sim::Faults& f) { f.silent = true; }, {{0x82}, {0xE0}}, {{}, {}}},
      {"two echoes lost",
       [](sim::Faults& f) { f.loseEchoes = 2; },
       {{0x82}, {0x63}, {0x63}},
       {{0x00}, {}, {0x63}}},
      {"echoes of the status request lost",
       [](sim::Faults& f) {
         f.loseEchoes = 1;
         // Restricts the loss to one byte value. Neither 0x82 nor 0x63 matches, so both are echoed
         // as usual.
         f.loseEchoesOf = 0xE0;
       },
       {{0x82}, {0x63}},
       {{0x82, 0x00}, {0x63}}},
      {"the select echo of TL corrupted once",
       [](sim::Faults& f) {
         f.corruptEchoes = 1;
         // 0x63 passes untouched and does not use up the count. The first 0x67 comes back with all
         // its bits inverted, as 0x98, and the second is right.
         f.corruptEchoesOf = 0x67;
       },
       {{0x63}, {0x67}, {0x67}},
       {{0x63}, {0x98}, {0x67}}},
      {"busy twice",
       [](sim::Faults& f) { f.busySyncs = 2; },
       {{0x82}, {0x82}, {0x82}},
       {{0x82, 0x01}, {0x82, 0x01}, {0x82, 0x00}}},
  };
  for (const auto& c : cases) {
    SimRig rig;
    c.set(rig.unit(1).faults());
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      rig.send(c.sent[i]);
      // Asks for one byte more than expected, so that a surplus byte shows up as a mismatch.
      EXPECT_EQ(rig.receive(c.expected[i].size() + 1, 1, 0.5), c.expected[i]) << c.what << " #" << i;
    }
    // The faults change what is answered, not what arrives: the log must hold as many bytes as the
    // case sent, summed here by a lambda that is called on the spot.
    EXPECT_EQ(rig.bench.log().bytes(1).size(), [&] {
      std::size_t n = 0;
      for (const auto& b : c.sent) n += b.size();
      return n;
    }()) << c.what << ": every byte is still received";
  }
}

TEST(Faults, LostStatusEchoLeavesTheBlock) {
  SimRig rig;
  rig.unit(1).faults().loseEchoes = 1;
  rig.unit(1).faults().loseEchoesOf = 0xE0;
  // Both exchanges ask for the full 23 bytes, one echo and 22 of block; the first comes up one
  // short.
  Bytes r = rig.exchange({0xE0}, 23);
  EXPECT_EQ(r.size(), 22u) << "the block without its echo";
  EXPECT_EQ(rig.exchange({0xE0}, 23).size(), 23u);
  EXPECT_TRUE(rig.bench.log().has(sim::LogKind::Event, "echo lost E0", 1));
}

TEST(Faults, WrongChecksumAnswerUntilTheFrameIsSentAgain) {
  SimRig rig;
  rig.unit(1).faults().wrongChecksums = 1;
  // The checksum adds both address bytes and the data, modulo 256: 3 + 255 + 9 = 267 gives 11. The
  // faulty answer is its complement, 244.
  const int good = (0x03 + 0xFF + 9) & 0xFF;
  EXPECT_EQ(rig.frame(0x03FF, {9}), good ^ 0xFF);
  // The faulty answer goes with a refused frame: the register keeps 16 until the same frame is
  // sent again.
  EXPECT_EQ(rig.unit(1).programmer().reg(0x3FF), 16) << "not stored";
  EXPECT_EQ(rig.frame(0x03FF, {9}), good);
  EXPECT_EQ(rig.unit(1).programmer().reg(0x3FF), 9);
}

TEST(Faults, NoTriggerMeansNoRecords) {
  SimRig rig = triggeredRig();
  rig.unit(1).faults().noTrigger = true;
  loadTriggerSequence(rig.unit(1).programmer());
  rig.exchange({0x11}, 1);
  rig.exchange({0xFD}, 1);
  rig.wait(1.0);
  // One second holds about 20 repetitions of 50 ms, so 10 leaves a wide margin. It shows that the
  // programmer does run, and that the missing records are due to the fault alone.
  EXPECT_GE(rig.unit(1).scansPlayed(), 10u);
  EXPECT_EQ(rig.unit(1).recordsTaken(), 0u);
  rig.unit(1).faults().noTrigger = false;
  // Neither the sequence nor the keys are sent again. Clearing the fault is enough while the
  // programmer runs, and 0.2 s covers about four repetitions.
  rig.wait(0.2);
  EXPECT_GT(rig.unit(1).recordsTaken(), 0u);
}

TEST(Faults, StalledAveragingStopsTheSweepCounter) {
  SimRig rig = triggeredRig();
  rig.unit(1).faults().stallAveragingAt = 2;
  loadTriggerSequence(rig.unit(1).programmer());
  // 0x03 selects the averaging count and has to come first, because 0x61 acts on whichever setting
  // is selected.
  rig.exchange({0x03}, 1);
  rig.exchange({0x61}, 1);  // count 4
  rig.exchange({0x11}, 1);
  rig.exchange({0xFD}, 1);
  // Time for about 20 triggers, far more than the block of 4 needs, so a counter still at 2 is
  // stalled and not merely slow.
  rig.wait(1.0);
  Bytes st = rig.status();
  EXPECT_EQ(st[19], 2);
  EXPECT_EQ(st[21] & 0x03, 0) << "never finishes";
  EXPECT_EQ(st[6] & 0x02, 0) << "and never holds";
}

TEST(Faults, PicturesCutOffAndAnnouncedInvalid) {
  SimRig rig = triggeredRig();
  loadTriggerSequence(rig.unit(1).programmer());
  auto& f = rig.unit(1).faults();
  f.cutPictureAfter = 100;
  // Both counts are set at once but are used up in turn: the first picture takes the invalid one
  // and sends no picture bytes, which leaves the cut for the second.
  f.cutPictures = 1;
  f.invalidPictures = 1;
  rig.exchange({0x11}, 1);
  rig.exchange({0xFD}, 1);
  // Asks for the 200-byte picture, waits for a trigger and the conversion, and checks that 0x84
  // reports it ready before fetching. The fetch requests the full 223 bytes each time, so a
  // shorter result shows what was left out.
  auto takePicture = [&rig]() {
    rig.exchange({0xE2}, 1);
    rig.wait(0.2);
    EXPECT_EQ(rig.exchange({0x84}, 2), (Bytes{0x84, 0xE2}));
    return rig.exchange({0x85}, 1 + 22 + 200);
  };
  Bytes first = takePicture();
  ASSERT_EQ(first.size(), 23u) << "announced invalid: the block alone";
  // The leading 1 skips the echo; bit 0 of block byte 13 is set when no valid picture follows.
  EXPECT_EQ(first[1 + 13] & 0x01, 1);
  EXPECT_EQ(rig.exchange({0x84}, 2), (Bytes{0x84, 0x00})) << "the invalid picture is dropped";
  Bytes second = takePicture();
  EXPECT_EQ(second.size(), 23u + 100u) << "cut after 100 bytes";
  EXPECT_EQ(second[1 + 13] & 0x01, 0);
  EXPECT_EQ(takePicture().size(), 223u) << "whole again";
}

// The return value and the error text are separate answers. A fault option with a bad value is
// still claimed, with an error set, whereas an argument that is no fault option is left unclaimed
// without an error.
TEST(FaultOptions, Parse) {
  struct Case {
    const char* arg;
    bool isFault;
    bool error;
    void (*check)(const sim::Faults&);
  };
  // A number after the colon narrows or limits the fault: an echo byte, which must fit in 0..255
  // so that 300 is refused, or how many blocks or pictures it strikes. Without it, echoes of any
  // byte are hit (-1) and cut pictures go on practically without end. --silent takes no value, so
  // --silent=1 is not recognised.
  const Case cases[] = {
      {"--silent", true, false, [](const sim::Faults& f) { EXPECT_TRUE(f.silent); }},
      {"--lose-echoes=3", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.loseEchoes, 3); EXPECT_EQ(f.loseEchoesOf, -1); }},
      {"--lose-echoes=1:224", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.loseEchoesOf, 224); }},
      {"--corrupt-echoes=1:103", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.corruptEchoes, 1); EXPECT_EQ(f.corruptEchoesOf, 103); }},
      {"--wrong-checksums=2", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.wrongChecksums, 2); }},
      {"--busy-syncs=4", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.busySyncs, 4); }},
      {"--no-trigger", true, false, [](const sim::Faults& f) { EXPECT_TRUE(f.noTrigger); }},
      {"--stall-averaging=5", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.stallAveragingAt, 5); }},
      {"--stall-averaging=5:1", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.stalledBlocks, 1); }},
      {"--cut-picture=100", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.cutPictureAfter, 100); EXPECT_GT(f.cutPictures, 1000); }},
      {"--cut-picture=100:2", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.cutPictures, 2); }},
      {"--invalid-pictures=1", true, false, [](const sim::Faults& f) { EXPECT_EQ(f.invalidPictures, 1); }},
      {"--lose-echoes=x", true, true, nullptr},
      {"--lose-echoes=1:300", true, true, nullptr},
      {"--stall-averaging=-1", true, true, nullptr},
      {"--cut-picture=", true, true, nullptr},
      {"--silent=1", false, false, nullptr},
      {"--pty", false, false, nullptr},
  };
  for (const auto& c : cases) {
    sim::Faults f;
    std::string error;
    EXPECT_EQ(sim::parseFaultOption(c.arg, f, error), c.isFault) << c.arg;
    EXPECT_EQ(!error.empty(), c.error) << c.arg << ": " << error;
    if (c.check) c.check(f);
  }
}

}  // namespace
