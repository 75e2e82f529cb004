// The download into the pulse programmer and the changes sent while the sequence runs, against
// an instrument double whose pulse programmer stores what its frames carry.
#include "pulse/download.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/app.h"
#include "device/state.h"
#include "platform/keys.h"
#include "pulse/encoding.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "tests/support/instrument_double.h"
#include "tests/support/testpc.h"
#include "tests/unit/pulse/operator.h"

namespace {

using pulse::Microseconds;
using pulse::Milliseconds;
using testing_support::InstrumentDouble;
using testing_support::TestPc;

struct Bench {
  Bench() : op(pc), programmer(testing_support::attachInstrument(*pc.app)) {}
  pulse::PulseTable& table() { return a.pulse->table; }
  void threePulses() {
    auto& t = table();
    t.count = 3;
    t.rows[1] = {{0, Microseconds}, 1.0f, 1, 5, 0, 0};
    t.rows[2] = {{500, Microseconds}, 10.0f, 2, 0, 1, 0};
    t.rows[3] = {{2, Milliseconds}, 20.0f, 3, 6, 0, 0};
    t.N = 4;
    t.WT = 0.05f;
    t.RP = 2;
    t.RT = {40, Microseconds};
  }
  // The programmer's memory from the header to the last record.
  std::vector<std::uint8_t> memory() const {
    int header = pulse::recordAddress(a.pulse->table.count, 0);
    return {programmer.space.begin() + header, programmer.space.begin() + 256};
  }
  std::vector<std::uint8_t> encoded() const {
    std::vector<std::uint8_t> out;
    for (int k = 0; k <= a.pulse->table.count; ++k) {
      pulse::Record r = pulse::pulseRecord(a.pulse->table, k);
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  }
  TestPc pc;
  app::App& a = *pc.app;
  pulse_testing::Operator op;
  InstrumentDouble& programmer;
};

TEST(PulseDownload, WholeSequenceGoesToMemoryAndRegisters) {
  Bench b;
  b.threePulses();
  pulse::downloadSequence(b.a, true);
  EXPECT_EQ(b.pc.at(12, 22, 38), "Loading pulse sequence, please wait...");
  EXPECT_EQ(b.programmer.storedAddresses(), (std::vector<int>{240, 0x0300, 0x03FF, 0x01FF}));
  EXPECT_EQ(b.memory(), b.encoded());
  EXPECT_EQ(b.programmer.space[0x300], 0);
  EXPECT_EQ(b.programmer.space[0x301], 5);    // N + 1
  EXPECT_EQ(b.programmer.space[0x302], 239);  // header - 1
  EXPECT_EQ(b.programmer.space[0x3FF], 16);
  EXPECT_EQ(b.programmer.space[0x1FF], 247);  // return pulse 2 at 248
  // The scope was asked for its status before the frames (status request 0xE0).
  EXPECT_NE(std::find(b.programmer.received.begin(), b.programmer.received.end(), 0xE0),
            b.programmer.received.end());
}

TEST(PulseDownload, StartUpSequenceBytes) {
  Bench b;  // the table every run starts with
  pulse::downloadSequence(b.a, true);
  const std::vector<std::uint8_t> memory = {
      0x80 | 78, 0, 11, 0,  // header: 110 ms (b = 4)
      52, 0, 1, 36,         // 1 µs; without a loop 3 µs follow (sent 2 low); MC 1, AC 5
  };
  EXPECT_EQ(b.memory(), memory);
  EXPECT_EQ(b.programmer.stored[0], (std::vector<std::uint8_t>{10, 0, 248, 0xCE, 0, 11, 0, 52, 0, 1, 36,
                                                                (248 + 0xCE + 11 + 52 + 1 + 36) % 256}));
  EXPECT_EQ(b.programmer.space[0x301], 1);
  EXPECT_EQ(b.programmer.space[0x302], 247);
  EXPECT_EQ(b.programmer.space[0x1FF], 251);
}

TEST(PulseDownload, NoReturnPulseDownloadsNoLoopAndTheShortestWait) {
  Bench b;
  b.threePulses();
  b.table().RP = 0;
  pulse::downloadSequence(b.a, false);
  EXPECT_EQ(b.table().N, 0);
  EXPECT_FLOAT_EQ(b.table().WT, 0.001f);
  EXPECT_EQ(b.programmer.space[0x300], 0);
  EXPECT_EQ(b.programmer.space[0x301], 1);
  EXPECT_EQ(b.programmer.space[0x1FF], 243);  // pulse 1 at 244
  EXPECT_EQ(b.memory(), b.encoded());
  EXPECT_EQ(b.memory()[2], 3) << "header: 5 µs, sent 2 low";
}

TEST(PulseDownload, WrongChecksumEchoRepeatsTheWholeFrame) {
  Bench b;
  b.threePulses();
  b.programmer.wrongChecksumEchoes = 2;
  pulse::downloadSequence(b.a, false);
  EXPECT_EQ(b.programmer.framesSeen, 6);  // the memory frame three times, then three registers
  EXPECT_EQ(b.programmer.storedAddresses(), (std::vector<int>{240, 0x0300, 0x03FF, 0x01FF}));
  EXPECT_EQ(b.memory(), b.encoded());
}

TEST(PulseDownload, ALostChecksumEchoIsNoConfirmationEvenWhenTheLastEchoMatches) {
  // The loop frame's checksum (0x01 + 0xFF + address) equals its last byte, the loop address:
  // with the checksum's echo lost, the echo still in the buffer is that byte's.
  Bench b;
  b.threePulses();
  b.programmer.checksumLostInFrame = 4;  // memory, counter, prescaler, loop
  pulse::downloadSequence(b.a, false);
  EXPECT_EQ(b.programmer.framesSeen, 5);
  EXPECT_EQ(b.programmer.storedAddresses(), (std::vector<int>{240, 0x0300, 0x03FF, 0x01FF}));
  EXPECT_EQ(b.programmer.space[0x1FF], 247);
}

TEST(PulseDownload, CtrlEscEndsTheRepetitionsOfAFrameNeverConfirmed) {
  Bench b;
  b.threePulses();
  b.programmer.wrongChecksumEchoes = 1000000;
  b.programmer.onWrongEcho = [&](int n) {
    if (n == 3) b.a.pc.keyboard.push(key::CtrlEsc);
  };
  b.a.pc.keyboard.push('x');
  pulse::downloadSequence(b.a, false);
  EXPECT_EQ(b.programmer.framesSeen, 3);
  EXPECT_TRUE(b.programmer.stored.empty());
  EXPECT_LT(b.a.SequencePeriod, 0) << "the live screens leave as for Esc";
  EXPECT_EQ(b.a.pc.keyboard.take(), 'x') << "other keys stay";
}

TEST(PulseChange, CtrlEscOnOneRecordSendsNoFurtherRecordOfTheChange) {
  // Delay of the return pulse (record 1, then the last record), and a width given to a W group
  // in live change: the first record is never confirmed and given up; nothing else is tried.
  for (int variant = 0; variant < 2; ++variant) {
    Bench b;
    b.threePulses();
    b.a.pulse->ScreenContext = pulse::ContextLiveChange;
    b.programmer.wrongChecksumEchoes = 40;  // a later frame would be stored after these
    b.programmer.onWrongEcho = [&](int n) {
      if (n == 3) b.a.pc.keyboard.push(key::CtrlEsc);
    };
    if (variant == 0) {
      pulse::sendChange(b.a, {.kind = pulse::ChangePulse, .pulse = 2});
    } else {
      auto& g = b.table().group;
      g.kind = pulse::GroupWidths;
      g.add(1);
      g.add(3);
      float w = 2;
      pulse::TimeUnit unused = pulse::Seconds;
      pulse::setPulseValue(b.a, w, unused, pulse::KindPulse, pulse::WhichWidth, 3, false);
    }
    EXPECT_EQ(b.programmer.framesSeen, 3) << variant;
    EXPECT_TRUE(b.programmer.stored.empty()) << variant;
    EXPECT_LT(b.a.SequencePeriod, 0) << variant;
  }
}

TEST(PulseDownload, NothingIsSentWithoutInstrumentOrWithoutDownloadEdition) {
  for (int variant = 0; variant < 2; ++variant) {
    Bench b;
    b.threePulses();
    b.table().RP = 0;
    if (variant == 0) {
      b.a.config.demo = 1;
      b.a.device->link.mode = device::LinkMode::Demo;
    } else {
      b.a.edition.pulseDownload = 0;
    }
    pulse::downloadSequence(b.a, true);
    pulse::sendChange(b.a, {.kind = pulse::ChangeReturnTime});
    EXPECT_TRUE(b.programmer.received.empty()) << variant;
    EXPECT_EQ(b.programmer.framesSeen, 0) << variant;
    EXPECT_EQ(b.pc.at(12, 22, 38), "Loading pulse sequence, please wait...") << variant;
    EXPECT_FLOAT_EQ(b.table().WT, 0.001f) << "the table still goes without a loop";
  }
}

TEST(PulseDownload, EmptyTableSendsNothing) {
  Bench b;
  b.table().count = 0;
  pulse::downloadSequence(b.a, false);
  EXPECT_TRUE(b.programmer.received.empty());
}

TEST(PulseDownload, FullMemoryArrivesWhole) {
  Bench b;
  auto& t = b.table();
  t.count = 63;
  for (int k = 1; k <= 63; ++k) t.rows[k] = {{static_cast<float>(10 + k % 50), Microseconds}, 2.0f, 1 + k % 4, k == 1 ? 5 : 0, 0, 0};
  pulse::downloadSequence(b.a, false);
  EXPECT_EQ(b.memory().size(), 256u);
  EXPECT_EQ(b.memory(), b.encoded());
  EXPECT_EQ(b.programmer.space[0x302], 0xFF);
}

struct ChangeCase {
  const char* what;
  int context, kind, which, part, pulse;
  std::vector<int> addresses;  // frames stored, in order
};

TEST(PulseChange, EachChangeSendsTheRecordsThatHoldIt) {
  // Three pulses: header at 240, pulses at 244, 248, 252; return pulse 2.
  const ChangeCase cases[] = {
      {"WT", 3, 0, 0, 1, 0, {0x03FF, 240}},
      {"N", 3, 0, 0, 0, 0, {0x0300, 252}},
      {"delay of pulse 3", 3, 1, 0, 0, 3, {248}},
      {"delay of the return pulse", 3, 1, 0, 0, 2, {244, 252}},
      {"width of pulse 2", 3, 1, 0, 1, 2, {248}},
      {"channel of pulse 1 (which 1 makes it a pulse value)", 4, 0, 1, 0, 1, {244}},
      {"RT", 2, 2, 0, 0, 0, {252}},
      {"RP", 3, 3, 0, 0, 0, {0x01FF, 252}},
      {"other kinds", 3, 7, 0, 0, 0, {}},
      {"editor before any entry", 1, 2, 0, 0, 0, {}},
      {"table check", 0, 1, 0, 1, 2, {}},
  };
  for (const auto& c : cases) {
    Bench b;
    b.threePulses();
    b.a.pulse->ScreenContext = static_cast<pulse::ScreenContextCode>(c.context);
    pulse::sendChange(b.a, {static_cast<pulse::ChangeKind>(c.kind), c.which, c.part, c.pulse});
    EXPECT_EQ(b.programmer.storedAddresses(), c.addresses) << c.what;
    for (const auto& f : b.programmer.stored) {
      if (f[1] != 0) continue;
      // A record frame carries the record as the table encodes it now.
      int k = 3 - (252 - f[2]) / 4;
      pulse::Record r = pulse::pulseRecord(b.table(), k);
      EXPECT_TRUE(std::equal(r.begin(), r.end(), f.begin() + 3)) << c.what;
    }
  }
}

TEST(PulseChange, ScopeIsReArmedAfterTheChange) {
  Bench b;
  b.threePulses();
  b.a.pulse->ScreenContext = pulse::ContextLiveChange;
  b.programmer.setHold(true);
  pulse::sendChange(b.a, {.kind = pulse::ChangeReturnTime});
  // Out of hold (0x11 pressed) and running (0xFD pressed), after the record.
  auto& keys = b.programmer.keys;
  EXPECT_NE(std::find(keys.begin(), keys.end(), 0x11), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), 0xFD), keys.end());
  EXPECT_EQ(b.programmer.status[6] & 0x02, 0) << "the scope left hold";
}

TEST(PulseChange, WaitTimeWithoutReturnPulseBecomesTheShortest) {
  Bench b;
  b.threePulses();
  b.table().RP = 0;
  b.table().WT = 7;
  b.a.pulse->ScreenContext = pulse::ContextMenus;
  pulse::sendChange(b.a, {.kind = pulse::ChangeSequence, .part = 1});
  EXPECT_FLOAT_EQ(b.table().WT, 0.001f);
  EXPECT_EQ(b.programmer.space[0x3FF], 16);
  EXPECT_EQ(b.programmer.space[240 + 2], 3);  // header record: 5 µs
}

int tableRedraws = 0;
void countTableRedraw(app::App&) { ++tableRedraws; }

TEST(PulseChange, NewTriggerPulseIsSentAndTheEditorRedrawn) {
  Bench b;
  b.threePulses();
  b.table().rows[1].AC = 0;
  b.a.pulse->ScreenContext = pulse::ContextEditor;
  b.a.pulse->editor.redrawTable = countTableRedraw;
  tableRedraws = 0;
  b.op.typeLine("2");
  pulse::ensureTriggerPulse(b.a);
  EXPECT_EQ(b.table().rows[2].AC, 5);
  EXPECT_EQ(b.programmer.storedAddresses(), (std::vector<int>{248}));
  EXPECT_EQ(b.programmer.stored[0][6], 5 + 32 + 64) << "MC 2, AC 5, FA";
  EXPECT_EQ(tableRedraws, 1);
}

TEST(PulseChange, NeighbourCorrectedInLiveChangeIsSentAtOnce) {
  Bench b;
  b.threePulses();
  b.a.pulse->ScreenContext = pulse::ContextLiveChange;
  // A 3 µs delay after pulse 1's 2 µs width: "Yes" shortens pulse 1 to 0.5 µs, and its record goes.
  b.table().rows[2].delay = {3, Microseconds};
  b.table().rows[1].width = 2;
  b.op.press('Y');
  float v = 3;
  pulse::TimeUnit u = Microseconds;
  pulse::validatePulseValue(b.a, v, u, pulse::KindPulse, pulse::WhichDelay, 2, true);
  EXPECT_FLOAT_EQ(b.table().rows[1].width, 0.5f);
  EXPECT_EQ(b.programmer.storedAddresses(), (std::vector<int>{244}));
}

}  // namespace
