// The download against the simulated instrument over its in-process serial link on the virtual
// clock: what the programmer's memory and registers hold afterwards, also when checksum answers
// go wrong on the way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "pulse/download.h"
#include "pulse/encoding.h"
#include "pulse/state.h"
#include "sim/bench.h"
#include "sim/instrument.h"
#include "sim/log.h"
#include "sim/transport.h"
#include "tests/support/sim_link.h"
#include "tests/support/testpc.h"

namespace {

using pulse::Microseconds;
using pulse::Milliseconds;

sim::BenchOptions oneInstrument() {
  sim::BenchOptions o;
  o.instruments = 1;
  o.physics = false;
  return o;
}

struct SimBench {
  // The bench runs on the clock of pc, so both share one virtual time.
  SimBench() : bench(pc.clock, oneInstrument()) {
    a.pulse->ScreenContext = pulse::ContextLiveChange;
  }
  void threePulses() {
    auto& t = a.pulse->table;
    t.count = 3;
    t.rows[1] = {{0, Microseconds}, 2.5f, 1, 5, 0, 0};
    t.rows[2] = {{40, Microseconds}, 5.0f, 2, 0, 1, 0};
    t.rows[3] = {{1.5f, Milliseconds}, 10.0f, 3, 0, 0, 0};
    t.N = 3;
    t.WT = 0.25f;
    t.RP = 2;
    t.RT = {60, Microseconds};
  }
  sim::PulseProgrammer& programmer() { return bench.unit(1).programmer(); }
  // The memory from the header to the last record, and what the table encodes.
  std::vector<std::uint8_t> memory() {
    std::vector<std::uint8_t> out;
    // The records end at address 255 and the header lies below them, so its address depends on the
    // count: 240 for three pulses, 0 for 63.
    for (int adr = pulse::recordAddress(a.pulse->table.count, 0); adr < 256; ++adr)
      out.push_back(programmer().memory(adr));
    return out;
  }
  std::vector<std::uint8_t> encoded() const {
    std::vector<std::uint8_t> out;
    // Record 0 is the header, hence count + 1 records of four bytes, in the same order as memory()
    // reads them.
    for (int k = 0; k <= a.pulse->table.count; ++k) {
      pulse::Record r = pulse::pulseRecord(a.pulse->table, k);
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  }
  int framesLogged(bool accepted) {
    int n = 0;
    for (const auto& text : bench.log().texts(sim::LogKind::Frame, 1)) {
      // The length test must come first: on a shorter text size() - 2 wraps round and compare
      // would throw.
      bool ok = text.size() >= 2 && text.compare(text.size() - 2, 2, "ok") == 0;
      if (ok == accepted) ++n;
    }
    return n;
  }

  // The order matters: bench needs the clock of pc, and link needs both a and bench. Destruction
  // runs backwards, so the link goes first.
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  sim::Bench bench;
  testing_support::SimLink link{a, bench};
};

TEST(PulseDownloadOnSimulator, WrongChecksumAnswersRepeatTheFrameUntilTheMemoryHoldsTheSequence) {
  SimBench s;
  s.threePulses();
  s.bench.unit(1).faults().wrongChecksums = 2;
  pulse::downloadSequence(s.a, true);
  // Each wrong answer costs one repetition of a frame, so two rejected frames stand beside the
  // four accepted ones.
  EXPECT_EQ(s.framesLogged(false), 2);
  EXPECT_EQ(s.framesLogged(true), 4);  // memory, counter, prescaler, loop address
  EXPECT_EQ(s.memory(), s.encoded());
  // The counter holds N + 1, here 3 + 1.
  EXPECT_EQ(s.programmer().repetitionCounter(), 4);
  EXPECT_EQ(s.programmer().startAddress(), 240);
  // Pulse 2, the return pulse, lies at 240 + 2 * 4.
  EXPECT_EQ(s.programmer().loopAddress(), 248);
  EXPECT_EQ(s.programmer().reg(0x3FF), 16);
}

TEST(PulseDownloadOnSimulator, ChangesWhileRunningReachTheMemory) {
  SimBench s;
  s.threePulses();
  pulse::downloadSequence(s.a, false);
  auto& t = s.a.pulse->table;
  // The table is changed first and sendChange called after it, because the call only names what
  // changed and the record is encoded from the table.
  t.rows[3].delay = {0.5f, Milliseconds};
  pulse::sendChange(s.a, {.kind = pulse::ChangePulse, .pulse = 3});  // the delay sits in pulse 2's record
  t.rows[1].width = 7.5f;
  pulse::sendChange(s.a, {.kind = pulse::ChangePulse, .part = 1, .pulse = 1});
  t.WT = 131.072f;
  // Part 1 means the width for a pulse but the wait time for the sequence.
  pulse::sendChange(s.a, {.kind = pulse::ChangeSequence, .part = 1});
  t.RP = 3;
  pulse::sendChange(s.a, {.kind = pulse::ChangeReturnPulse});
  // Comparing the whole memory also catches a record that a change should have sent again but did
  // not, such as the last one after a new return pulse.
  EXPECT_EQ(s.memory(), s.encoded());
  EXPECT_EQ(s.programmer().reg(0x3FF), 9);
  EXPECT_EQ(s.programmer().loopAddress(), 252);
  EXPECT_EQ(s.framesLogged(false), 0);
  // The scope was brought back to ready and running after the changes.
  EXPECT_FALSE(s.bench.unit(1).panel().hold);
  EXPECT_TRUE(s.bench.unit(1).panel().running);
}

TEST(PulseDownloadOnSimulator, FullMemory) {
  SimBench s;
  auto& t = s.a.pulse->table;
  t.count = 63;
  // The delays run from 21 to 83 µs and are all different, so a record stored in the wrong place
  // cannot pass the comparison.
  for (int k = 1; k <= 63; ++k) t.rows[k] = {{static_cast<float>(20 + k), Microseconds}, 3.0f, 1 + k % 4, k == 1 ? 5 : 0, 0, 0};
  t.N = 0;
  t.RP = 1;
  pulse::downloadSequence(s.a, false);
  // The header and 63 pulses make 64 records of four bytes, which fills the memory exactly and
  // puts the header at address 0.
  EXPECT_EQ(s.memory().size(), 256u);
  EXPECT_EQ(s.memory(), s.encoded());
  EXPECT_EQ(s.programmer().startAddress(), 0);
}

}  // namespace
