// The device transport against scripted instruments on the virtual clock: the bytes on the
// wire, their timing, the replies taken, the diary lines and the operator escape.
#include "device/link.h"

#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "sim/bench.h"
#include "sim/transport.h"
#include "tests/support/instrument_double.h"
#include "tests/support/testpc.h"

using testing_support::InstrumentDouble;
using testing_support::ParallelPortDouble;
using testing_support::TestPc;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa".
int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// One or two instruments on serial links, answering as the protocol expects.
struct SerialRig {
  TestPc pc;
  app::App& a;
  InstrumentDouble* port[2]{};

  // The default start is noon, so that deadlines kept as time of day stay clear of midnight;
  // expected times of day are 12 * 3600 plus the monotonic time.
  explicit SerialRig(int instruments = 1, double timeOfDay = 12 * 3600.0) : pc(timeOfDay), a(*pc.app) {
    a.config.instruments = instruments;
    for (int i = 0; i < instruments; ++i) {
      auto p = std::make_unique<InstrumentDouble>(&pc.clock);
      port[i] = p.get();
      // Ownership moves to the link while port[i] keeps a borrowed pointer for the checks. This
      // comes before openLinks, which must find the double installed.
      a.device->link.serialLink[static_cast<size_t>(i)] = std::move(p);
    }
    device::openLinks(a);
  }
  std::string diary() const { return pc.readFile("diary.chk"); }
  // Instruments are numbered from 1, buffers from 0. at() throws if the buffer is shorter than
  // expected, instead of reading past its end.
  std::uint8_t block(int instrument, size_t i = 0) const {
    return static_cast<std::uint8_t>(a.device->link.ReceiveBuffer[static_cast<size_t>(instrument - 1)].at(i));
  }
  double now() const { return pc.clock.monotonic(); }
};

// Instruments behind the parallel port that echo each byte (and answer 0x82 with its echo and
// a ready byte 0x00) unless told otherwise.
struct ParallelRig {
  TestPc pc;
  app::App& a;
  ParallelPortDouble* port = nullptr;

  explicit ParallelRig(int instruments = 1, int lptControl = 6) : pc(), a(*pc.app) {
    a.config.instruments = instruments;
    a.config.lptControl = lptControl;
    a.config.lptPort = 1;
    auto p = std::make_unique<ParallelPortDouble>(&pc.clock);
    port = p.get();
    a.device->link.parallel = std::move(p);
    device::openLinks(a);
    // Opening writes to the control register; clearing the log here lets the tests compare
    // complete sequences of their own traffic.
    port->clearLog();
  }
  std::string diary() const { return pc.readFile("diary.chk"); }
  // Keeps the order of the writes but leaves out data writes and other log entries, so select,
  // strobe and acknowledge sequences compare as plain bytes.
  std::vector<std::uint8_t> controlWrites() const {
    std::vector<std::uint8_t> out;
    for (const auto& e : port->log())
      if (e.reg == ParallelPortDouble::Reg::Control) out.push_back(e.value);
    return out;
  }
};

}  // namespace

// --- serial link ----------------------------------------------------------------------------

TEST(SerialLink, RawBytesGoToTheInstrumentsLinkAndASecondInstrumentsByteNeedsTwo) {
  // A byte for instrument 2 is dropped when one instrument is configured; it must not fall through
  // to link 1.
  struct Case {
    int instruments, instrument;
    Bytes link1, link2;
  };
  for (const Case& c : {Case{1, 1, {0x41}, {}}, Case{1, 2, {}, {}}, Case{2, 1, {0x41}, {}}, Case{2, 2, {}, {0x41}}}) {
    SerialRig r(c.instruments);
    device::sendRaw(r.a, c.instrument, 0x41);
    EXPECT_EQ(r.port[0]->sentBytes(), c.link1) << c.instruments << " instruments, to " << c.instrument;
    // The second double exists just in the cases with two instruments.
    if (r.port[1]) {
      EXPECT_EQ(r.port[1]->sentBytes(), c.link2);
    }
  }
}

// On a serial link the buffer keeps its size of 2100 and a reply overwrites the first byte, so its
// length says nothing about how much was received.
TEST(SerialLink, AReplyIsTakenIntoTheFirstByteOfTheFixedReceiveBlock) {
  SerialRig r;
  auto& block = r.a.device->link.ReceiveBuffer[0];
  ASSERT_EQ(block.size(), 2100u);
  block[1] = 'K';  // older contents beyond the byte read stay
  r.port[0]->reply({0x5A, 0x77}, 0.3);
  EXPECT_TRUE(device::awaitReply(r.a));
  EXPECT_EQ(r.block(1, 0), 0x5A);
  EXPECT_EQ(r.block(1, 1), 'K');
  // Gives the second byte, 0x77, time to arrive after the wait has ended on the first; it must
  // still be unread.
  r.pc.clock.advance(0.01);
  EXPECT_EQ(r.port[0]->pending(), 1u);  // only one byte is read
  // Zero means that no wait is running; a finished wait has to leave the deadline cleared.
  EXPECT_EQ(r.a.WaitDeadline, 0);
}

// A reply at 0.999 s ends the wait at that moment. For the one due at 1.2 s the wait gives up at
// 1.0 s and does not stay for it.
TEST(SerialLink, AReplyMustComeWithinOneSecond) {
  struct Case {
    double arrivesS;
    bool answered;
  };
  for (const Case& c : {Case{0.999, true}, Case{1.2, false}}) {
    SerialRig r;
    r.port[0]->byteTimeS = 0;
    r.port[0]->replyAt(c.arrivesS, 0x33);
    EXPECT_EQ(device::awaitReply(r.a), c.answered) << c.arrivesS;
    EXPECT_NEAR(r.now(), c.answered ? c.arrivesS : 1.0, 1e-6);
    EXPECT_EQ(r.diary(), "");  // a silent instrument 1 is not logged on a serial link
  }
}

// Instrument 1 answers, so the failure is instrument 2's alone. The zeros in the diary line are
// the two scope settings and the sweep number, none of which is set here.
TEST(SerialLink, SilentSecondInstrumentIsLoggedAndInstrumentOneIsBroughtBackInStep) {
  SerialRig r(2);
  r.port[1]->silent = true;
  r.port[0]->reply(0x10);
  EXPECT_FALSE(device::awaitReply(r.a));
  EXPECT_EQ(occurrences(r.diary(), "COM:2  0  0  0 \r\n"), 1) << r.diary();
  // Run/stop twice, 0.06 s apart, right after instrument 2's second of silence.
  ASSERT_EQ(r.port[0]->sentBytes(), (Bytes{0xFD, 0xFD}));
  const auto& sent = r.port[0]->sent();
  EXPECT_NEAR(sent[1].t - sent[0].t, 0.06, 1e-6);
  // The acquisition's start is moved to the first of the two run/stop bytes, expressed as time of
  // day.
  EXPECT_NEAR(r.a.AcquisitionStartTime, 12 * 3600.0 + sent[0].t, 1e-6);
  EXPECT_EQ(r.a.WaitDeadline, 0);
}

// Without a fault, 0x82 goes out once, its echo and a zero ready byte come back, and the command
// follows. The command's echo is taken last and therefore stands in the block.
TEST(SerialLink, CommandWithSynchronisationPutsExactlyTheHandshakeOnTheWire) {
  SerialRig r;
  device::sendCommandByte(r.a, device::SyncFirst, 0x41);
  EXPECT_EQ(r.port[0]->sentBytes(), (Bytes{0x82, 0x41}));
  EXPECT_EQ(r.block(1), 0x41);  // the echo
  EXPECT_EQ(r.diary(), "");
  EXPECT_EQ(r.pc.frontend.beeps(), 0);
}

// The two scripted ready bytes cost one repeat each and the third synchronisation is met by zero,
// hence three times 0x82. The value 0x80 shows that the whole byte is compared with zero, not just
// its low bits.
TEST(SerialLink, SynchronisationRepeatsWhileTheReadyByteIsNonzero) {
  SerialRig r;
  r.port[0]->readyBytes = {0x01, 0x80};
  device::sendCommandByte(r.a, device::SyncFirst, 0x41);
  EXPECT_EQ(r.port[0]->sentBytes(), (Bytes{0x82, 0x82, 0x82, 0x41}));
  EXPECT_EQ(r.diary(), "");
}

// The number in the diary line tells which reply was missing: 1 the synchronisation's echo, 2 the
// ready byte, 3 the command's echo, 4 the second reply after it.
TEST(SerialLink, MissingRepliesAreRetriedWithTheirDiaryLine) {
  // Each case loses one reply once; the command is then repeated from the synchronisation.
  struct Case {
    const char* line;
    int flags;
    std::uint8_t byte;
    std::uint8_t lostOn;  // the byte whose answer is cut the first time
    bool keepEcho;        // the echo comes but the reply after it does not
  };
  const Case cases[] = {
      {"Echo 1: ", device::SyncFirst, 0x41, 0x82, false},
      {"Echo 2: ", device::SyncFirst, 0x41, 0x82, true},
      {"Echo 3: ", device::SyncFirst, 0xE0, 0xE0, false},
      {"Echo 4: ", device::SyncFirst | device::SecondReply, 0xE0, 0xE0, true},
  };
  for (const Case& c : cases) {
    SerialRig r;
    // Distinct values for the three numbers that the diary line carries after its label, so that a
    // swapped pair would show.
    r.a.device->scope.ScopeSettings[0][25] = 12;
    r.a.device->scope.ScopeSettings[0][26] = 64;
    r.a.sweepNumber = 140;
    bool cut = false;
    r.port[0]->custom = [&](std::uint8_t b) {
      // cut makes the loss happen once; without it the repeat would fail as well and the sending
      // would go on.
      if (b != c.lostOn || cut) return false;
      cut = true;
      if (c.keepEcho) r.port[0]->reply(b, 0.001);
      return true;
    };
    device::sendCommandByte(r.a, c.flags, c.byte);
    // Losing an answer to 0x82 repeats just the synchronisation, as the command has not gone out
    // yet. Losing an answer to the command repeats both bytes.
    Bytes expected = c.lostOn == 0x82 ? Bytes{0x82, 0x82, c.byte} : Bytes{0x82, c.byte, 0x82, c.byte};
    EXPECT_EQ(r.port[0]->sentBytes(), expected) << c.line;
    EXPECT_EQ(occurrences(r.diary(), std::string(c.line) + " 12  64  140 \r\n"), 1) << r.diary();
    EXPECT_EQ(occurrences(r.diary(), "Echo"), 1) << r.diary();
  }
}

TEST(SerialLink, ALinkAwayForAMinuteIsWrittenOnceLostAndOnceBackWithItsRepeats) {
  SerialRig r;
  const double back = r.now() + 60;
  r.port[0]->custom = [&](std::uint8_t) { return r.now() < back; };  // silent for a minute
  device::sendCommandByte(r.a, device::SyncFirst, 0x41);
  EXPECT_EQ(r.port[0]->sentBytes().back(), 0x41) << "the command went through once the instrument was back";
  const std::string diary = r.diary();
  // The first repetitions are written as ever, until the link counts as lost.
  EXPECT_GE(occurrences(diary, "Echo 1: "), 1) << diary;
  EXPECT_LE(occurrences(diary, "Echo 1: "), 6) << diary;
  EXPECT_EQ(occurrences(diary, "Link lost: "), 1) << diary;
  ASSERT_EQ(occurrences(diary, "Link back: "), 1) << diary;
  // The count of the repetitions and the seconds away: about one repetition a second.
  std::istringstream back_(diary.substr(diary.find("Link back: ") + 11));
  double repeats = 0, seconds = 0;
  back_ >> repeats >> seconds;
  EXPECT_GT(repeats, 20) << diary;
  EXPECT_NEAR(seconds, 55, 6) << diary;
  EXPECT_LE(occurrences(diary, "\r\n"), 8) << "not a line a second";
}

// Unlike 0xE0 in the cases above, 0x41 is not sent again when its echo fails to come, and no diary
// line is written, even with SecondReply set.
TEST(SerialLink, AMissingEchoOfAnOrdinaryCommandIsIgnored) {
  for (int flags : {0, static_cast<int>(device::SecondReply)}) {
    SerialRig r;
    r.port[0]->lostEchoes = {0x41};
    device::sendCommandByte(r.a, flags, 0x41);
    EXPECT_EQ(r.port[0]->sentBytes(), Bytes{0x41});
    EXPECT_EQ(r.diary(), "");
  }
}

// Instrument 2 gets each byte before instrument 1. For 0x11, 0x33 and 0x03 the command reaches
// instrument 1 0.06 s later; 0x41 goes to both without a pause.
TEST(SerialLink, TwoInstrumentsAreAddressedSecondFirstAndAveragingKeysWaitBetween) {
  struct Case {
    std::uint8_t byte;
    double gapS;
  };
  for (const Case& c : {Case{0x11, 0.06}, Case{0x33, 0.06}, Case{0x03, 0.06}, Case{0x41, 0.0}}) {
    SerialRig r(2);
    device::sendCommandByte(r.a, device::SyncFirst, c.byte);
    ASSERT_EQ(r.port[0]->sentBytes(), (Bytes{0x82, c.byte}));
    ASSERT_EQ(r.port[1]->sentBytes(), (Bytes{0x82, c.byte}));
    const auto &s1 = r.port[0]->sent(), &s2 = r.port[1]->sent();
    EXPECT_LE(s2[0].t, s1[0].t);
    EXPECT_NEAR(s1[1].t - s2[1].t, c.gapS, 1e-6) << int(c.byte);
  }
}

// The flag must not change the configured count: instrumentCount still gives 2 afterwards, and the
// next command without the flag reaches the second link again.
TEST(SerialLink, FirstInstrumentOnlyLeavesTheSecondAloneForThatCallOnly) {
  SerialRig r(2);
  device::sendCommandByte(r.a, device::FirstInstrumentOnly | device::SyncFirst, 0xF6);
  EXPECT_EQ(r.port[0]->sentBytes(), (Bytes{0x82, 0xF6}));
  EXPECT_EQ(r.port[1]->sentBytes(), Bytes{});
  EXPECT_EQ(device::instrumentCount(r.a), 2);
  device::sendCommandByte(r.a, 0, 0x41);
  EXPECT_EQ(r.port[1]->sentBytes(), Bytes{0x41});
}

// Input waiting on link 2 is discarded as well, but silently. With input on both links there is
// still a single beep.
TEST(SerialLink, FlushBeepsOnlyForPendingInputOnLinkOne) {
  struct Case {
    int pending1, pending2, beeps;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{3, 0, 1}, Case{0, 3, 0}, Case{2, 5, 1}}) {
    SerialRig r(2);
    // The parentheses matter: this makes pending1 bytes of 0x55, whereas braces would make a list
    // of two bytes.
    r.port[0]->reply(Bytes(static_cast<size_t>(c.pending1), 0x55));
    r.port[1]->reply(Bytes(static_cast<size_t>(c.pending2), 0x66));
    r.pc.clock.advance(0.1);
    device::flushInput(r.a, 0);
    EXPECT_EQ(r.pc.frontend.beeps(), c.beeps) << c.pending1 << "/" << c.pending2;
    EXPECT_EQ(r.port[0]->pending() + r.port[1]->pending(), 0u);
  }
}

// The last byte comes at 0.14 s, yet the flush ends at 0.3 s and not at 0.24 s. That fits
// comparing the pending count every 0.1 s: 3 bytes at 0.1 s, 4 at 0.2 s, still 4 at 0.3 s.
TEST(SerialLink, FlushWaitsUntilTheLineHasBeenQuietForATenthOfASecond) {
  SerialRig r;
  r.port[0]->byteTimeS = 0;
  // Each byte carries its arrival time in hundredths of a second above 0x30, so the one at 0.14 s
  // is 0x3E and the buffer shows the order.
  for (double t : {0.0, 0.04, 0.09, 0.14}) r.port[0]->replyAt(t, static_cast<std::uint8_t>(0x30 + t * 100));
  device::flushInput(r.a, 0);
  EXPECT_NEAR(r.now(), 0.3, 1e-6);
  EXPECT_EQ(r.pc.frontend.beeps(), 1);
  EXPECT_EQ(r.a.device->link.ReceiveBuffer[0].substr(0, 4), std::string("\x30\x34\x39\x3E"));
}

// Later bytes are dropped and do not push out older ones: of 2500 bytes 400 are lost, and index
// 2099 holds 2099 modulo 256, which is 51.
TEST(SerialLink, ReceiveBufferKeepsThe2100BytesThatCameFirst) {
  SerialRig r;
  r.port[0]->byteTimeS = 0;
  Bytes many(2500);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i);
  r.port[0]->reply(many);
  EXPECT_EQ(device::serialPending(r.a, 1), 2100u);
  EXPECT_EQ(device::readSerialIntoBlock(r.a, 1), 2100u);
  EXPECT_EQ(r.block(1, 2099), static_cast<std::uint8_t>(2099));
  EXPECT_EQ(r.port[0]->lost(), 400u);
}

TEST(SerialLink, FlushOfAnInstrumentThatNeverStopsSendingEndsWhenTheBufferIsFull) {
  SerialRig r;
  r.port[0]->reply(Bytes(20000, 0x5A));  // about 21 s of bytes at 9600 baud
  // About nine bytes arrive in this time, so the flush starts with input already pending.
  r.pc.clock.advance(0.01);
  device::flushInput(r.a, 0);
  // 2100 bytes fill the receive buffer in about 2.2 s; from then on the count stands still.
  EXPECT_LT(r.now(), 2.5);
  EXPECT_GT(r.port[0]->lost(), 0u);
}

// --- waiting --------------------------------------------------------------------------------

TEST(Waits, WaitSecondsRunsOnTheClockAndLeavesTypedKeysQueued) {
  // The wait must not swallow keys: 'x' is still there for whoever reads the keyboard next.
  TestPc pc;
  auto& a = *pc.app;
  pc.keyboard.push('x');
  device::waitSeconds(a, 2.5);
  EXPECT_NEAR(pc.clock.monotonic(), 2.5, 1e-9);
  EXPECT_EQ(a.WaitDeadline, 0);
  EXPECT_EQ(pc.keyboard.take(), 'x');
}

// Every wait ends after its length whatever the clock reads: a PC up for weeks (readings of
// 10^9 s, where a gap of 10^-7 s is below the resolution of a reading), a time of day a hair
// before midnight, both; the lengths the program waits for most. A wait that does not end is
// reported, not hung on: the pump shows the screen on every turn.
TEST(Waits, EveryWaitEndsAfterItsLengthWhateverTheClockReads) {
  struct Start {
    double timeOfDay, monotonic;
  };
  const Start starts[] = {{12 * 3600.0, 0},        {86399.95, 0},        {71876.7642, 1799351876.864203},
                          {86399.999, 3 * 86400.0}, {0.0001, 2.6e6 + 0.3}, {43210.5, 1.7e9 + 0.77}};
  const double lengths[] = {0.1, 0.11, 0.06, 1e-4, 1.0, 2.5};
  for (const Start& st : starts) {
    for (double length : lengths) {
      SCOPED_TRACE(testing::Message() << "time of day " << st.timeOfDay << ", monotonic " << st.monotonic
                                      << ", wait " << length);
      TestPc pc(st.timeOfDay, st.monotonic);
      long turns = 0;
      pc.frontend.onFrame([&](const plat::Screen&) {
        if (++turns > 100) throw std::runtime_error("the wait does not end");
      });
      const double start = pc.clock.monotonic();
      EXPECT_NO_THROW(device::waitSeconds(*pc.app, length));
      EXPECT_NEAR(pc.clock.monotonic() - start, length, 1e-6);
      EXPECT_EQ(pc.app->WaitDeadline, 0);
      // Five instrument waits in a row, each from where the last one left the clock.
      double t = pc.clock.monotonic();
      for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(t = device::waitSecondsFrom(*pc.app, length, t));
      EXPECT_NEAR(pc.clock.monotonic() - start, 6 * length, 1e-6);
    }
  }
}

// Time of day starts again at 0 at midnight. Before it, 86401 is not above 86399 + 7, so the
// deadline stands; one second after it, 86401 is above 1 + 7 and the watchdog clears it, which
// ends the wait.
TEST(Waits, AWaitAcrossMidnightEndsWhenTheWatchdogClearsItsDeadline) {
  TestPc pc(86399.0);
  auto& a = *pc.app;
  int calls = 0;
  pc.pump.setWatchdog([&] {
    ++calls;
    if (a.WaitDeadline > pc.clock.timeOfDay() + 7) a.WaitDeadline = 0;
  });
  device::waitSeconds(a, 2.0);  // the deadline 86401 is never reached by the time of day
  EXPECT_NEAR(pc.clock.monotonic(), 2.0, 1e-9);
  // The one call has to fall after midnight, since the condition cannot hold before it.
  EXPECT_EQ(calls, 1);
}

TEST(Waits, AParallelBlockWaitAcrossMidnightStillEndsOnTime) {
  // receiveBytes keeps its limit to itself, so no watchdog could free it: it runs on the
  // monotonic clock.
  TestPc late(86399.9);
  late.app->config.lptControl = 6;
  auto p = std::make_unique<ParallelPortDouble>(&late.clock);
  late.app->device->link.parallel = std::move(p);
  device::openLinks(*late.app);
  // No reply is scripted, so the limit of 0.8 s runs out, with midnight passing 0.1 s after the
  // start. The result 0 stands for an incomplete block.
  EXPECT_EQ(device::receiveBytes(*late.app, 1, 22, 0.8), 0);
  EXPECT_NEAR(late.clock.monotonic(), 0.8, 0.002);
}

// Passes of 1 us give 300000 in 0.3 s, and sixty times that is 18000000. The deadline used for the
// measurement is left standing at noon plus 0.3 s.
TEST(Waits, PollLimitIsSixtyTimesTheClockLoopPassesOfThreeTenths) {
  TestPc pc;
  auto& a = *pc.app;
  device::calibratePollLimit(a);
  // The virtual clock stands still while read: a nominal pass of 1 us.
  EXPECT_EQ(a.PollLimit, 18000000u);
  EXPECT_NEAR(a.WaitDeadline, 12 * 3600.0 + 0.3, 1e-9);
}

// --- the operator's way out of a silent instrument ------------------------------------------

TEST(OperatorEscape, EscAfterSilenceOffersDemoModeAndYesTakesIt) {
  SerialRig r;
  r.pc.screen.printAt(24, 25, "previous message");
  std::string early;
  r.port[0]->custom = [&](std::uint8_t) {
    // The row is sampled when a byte is sent, so this relies on a repeat falling between 3 and 4
    // s; otherwise early stays empty and the check below fails.
    if (r.now() < 4 && r.now() > 3) early = r.pc.at(24, 25, 55);
    return true;  // silent
  };
  r.pc.frontend.typeAt(6.0, key::Esc);
  r.pc.frontend.type('y');
  device::sendCommandByte(r.a, device::SyncFirst, 0xE0);
  EXPECT_EQ(early.substr(0, 16), "previous message");
  EXPECT_TRUE(device::isDemo(r.a));
  EXPECT_EQ(r.a.config.demo, 1);
  EXPECT_EQ(r.pc.at(24, 25, 16), "previous message");
  EXPECT_EQ(r.pc.keyboard.size(), 0u);
  // Demo is final: nothing reaches the port any more.
  size_t before = r.port[0]->sent().size();
  device::sendCommandByte(r.a, device::SyncFirst, 0x41);
  EXPECT_EQ(r.port[0]->sent().size(), before);
}

// Answering 'n' at 7 s must leave the repeats running, so the command still goes out once the
// instrument answers after 9 s.
TEST(OperatorEscape, NoticeSaysWhatIsAwaitedAndNoKeepsTrying) {
  SerialRig r;
  bool answering = false;
  std::string notice;
  r.port[0]->custom = [&](std::uint8_t) {
    // Takes the row at the first byte sent after 6.5 s, before Esc is pressed, and keeps that
    // sample.
    if (r.now() > 6.5 && notice.empty()) notice = r.pc.at(24, 25, 55);
    answering = r.now() > 9;
    return !answering;  // silent until t = 9 s
  };
  r.pc.frontend.typeAt(7.0, key::Esc);
  r.pc.frontend.type('n');
  device::sendCommandByte(r.a, device::SyncFirst, 0x41);
  // The notice is padded with blanks to 55 columns, which overwrites longer text that stood in the
  // row.
  EXPECT_EQ(notice, "Waiting for ORB-Scope: sync echo  (Esc: demo mode)     ");
  EXPECT_FALSE(device::isDemo(r.a));
  EXPECT_EQ(r.port[0]->sentBytes().back(), 0x41);
  EXPECT_EQ(r.pc.at(24, 25, 55), std::string(55, ' '));  // cleared once it answered
  EXPECT_EQ(r.pc.keyboard.size(), 0u);
}

// While a silent instrument is being retried the keyboard is watched for Esc, but other keys must
// be left queued, in their order.
TEST(OperatorEscape, OtherKeysTypedDuringTheSilenceStayForTheScreen) {
  SerialRig r;
  // The silence lasts 8 s, so both keys, at 5.5 and 5.6 s, are typed while the command is still
  // being repeated.
  r.port[0]->custom = [&](std::uint8_t) { return r.now() < 8; };
  r.pc.frontend.typeAt(5.5, 'x');
  r.pc.frontend.typeAt(5.6, key::F3);
  device::sendCommandByte(r.a, device::SyncFirst, 0x41);
  EXPECT_FALSE(device::isDemo(r.a));
  EXPECT_EQ(r.pc.keyboard.take(), 'x');
  r.pc.pump.poll();
  EXPECT_EQ(r.pc.keyboard.take(), key::F3);
}

// --- parallel link --------------------------------------------------------------------------

TEST(ParallelLink, NibblePairSeventyAndEightyIsTheConnectRequestByte) {
  // Bit 7 of the PC's parallel status register is inverted by the hardware. With it flipped, 0x70
  // gives the nibble F and 0x80 the nibble 0, which together make 0xF0.
  ParallelRig r;
  // Selecting instrument 1 sets bit 3 and turns the shadow 6 into 0x0E. That write is then cleared
  // from the log, so the sequence below belongs to the byte read alone.
  device::selectInstrument(r.a, 1);
  r.port->clearLog();
  r.port->statusScript = {0x70, 0x80};
  EXPECT_EQ(device::readParallelByte(r.a), 0xF0);
  // Nibble select low, high, low; then the acknowledge pulse on bit 2 with the shadow's bit 1.
  EXPECT_EQ(r.controlWrites(), (Bytes{0x0C, 0x0E, 0x0C, 0x0A, 0x0E}));
}

TEST(ParallelLink, BytesReadBackFromTheInstrumentsStatusNibbles) {
  ParallelRig r;
  Bytes block;
  // The factor 37 is odd, so the 22 values modulo 256 all differ, and a swapped nibble or a
  // skipped byte would show.
  for (int i = 0; i < 22; ++i) block.push_back(static_cast<std::uint8_t>(i * 37 + 5));
  r.port->reply(1, block, 0.01);
  EXPECT_EQ(device::receiveBytes(r.a, 1, 22, 0.8), 22);
  // Over the parallel port the buffer holds just the bytes received, unlike the fixed 2100 of a
  // serial link.
  EXPECT_EQ(r.a.device->link.ReceiveBuffer[0], std::string(block.begin(), block.end()));
  EXPECT_EQ(r.port->taken(1), 22u);
}

// The result is 0 and not 3: a caller learns that the block is incomplete, while the bytes that
// did come can be found in the buffer.
TEST(ParallelLink, AShortBlockTimesOutAndKeepsWhatCame) {
  ParallelRig r;
  r.port->reply(1, {1, 2, 3}, 0.01);
  EXPECT_EQ(device::receiveBytes(r.a, 1, 22, 0.8), 0);
  EXPECT_EQ(r.a.device->link.ReceiveBuffer[0], std::string("\x01\x02\x03"));
  EXPECT_NEAR(r.pc.clock.monotonic(), 0.8, 0.002);
}

// Bit 3 selects the instrument: 6 becomes 0x0E for instrument 1 and stays 0x06 for instrument 2,
// and 0x0E loses the bit again for instrument 2. The strobe then raises and lowers bit 0. The
// other bits come from lptControl, which keeps the last value written.
TEST(ParallelLink, RawByteSelectsTheInstrumentThenStrobes) {
  struct Case {
    int lptControl, instrument;
    Bytes control;
    int shadowAfter;
  };
  const Case cases[] = {{6, 1, {0x0E, 0x0F, 0x0E}, 0x0E},
                        {6, 2, {0x06, 0x07, 0x06}, 0x06},
                        {4, 1, {0x0C, 0x0D, 0x0C}, 0x0C},
                        {0x0E, 2, {0x06, 0x07, 0x06}, 0x06}};
  for (const Case& c : cases) {
    ParallelRig r(2, c.lptControl);
    device::sendRaw(r.a, c.instrument, 0x5C);
    EXPECT_EQ(r.controlWrites(), c.control);
    // The next line reads the second entry, so a shorter log has to stop the test here.
    ASSERT_GE(r.port->log().size(), 2u);
    EXPECT_EQ(r.port->log()[1].reg, ParallelPortDouble::Reg::Data);  // data after the select
    EXPECT_EQ(r.port->received(c.instrument), Bytes{0x5C});
    EXPECT_EQ(r.a.config.lptControl, c.shadowAfter);
  }
}

// Both instruments share one set of status lines. Without the select before each read, instrument
// 2's reply would be looked for on instrument 1.
TEST(ParallelLink, EveryReplyReadSelectsItsInstrumentFirst) {
  ParallelRig r(2);
  r.port->reply(1, {0x11}, 0.001);
  r.port->reply(2, {0x22}, 0.001);
  EXPECT_TRUE(device::awaitReply(r.a));
  const auto& log = r.port->log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].reg, ParallelPortDouble::Reg::Control);
  EXPECT_EQ(log[0].value & 0x08, 0x08);
  // The first status read after instrument 1's byte comes after a write clearing bit 3.
  size_t firstAck = 0;
  // 0x0A has bit 3 set and bit 2 clear, the low half of instrument 1's acknowledge pulse. The
  // entry after it raises bit 2 again, and the one after that should be the select of instrument
  // 2.
  while (firstAck < log.size() && !(log[firstAck].reg == ParallelPortDouble::Reg::Control && log[firstAck].value == 0x0A))
    ++firstAck;
  ASSERT_LT(firstAck + 2, log.size());
  EXPECT_EQ(log[firstAck + 2].reg, ParallelPortDouble::Reg::Control);
  EXPECT_EQ(log[firstAck + 2].value, 0x06);
  EXPECT_EQ(r.a.device->link.ReceiveBuffer[0], "\x11");
  EXPECT_EQ(r.a.device->link.ReceiveBuffer[1], "\x22");
}

// On the parallel port a silent instrument 1 is logged too, whereas the serial link leaves it out
// of the diary.
TEST(ParallelLink, SilentInstrumentsAreLoggedByNumber) {
  struct Case {
    bool silent1, silent2;
    int instruments;
    const char* line;
  };
  for (const Case& c : {Case{true, false, 1, "LPTx:1  0  0  0 "}, Case{false, true, 2, "LPTx:2  0  0  0 "}}) {
    ParallelRig r(c.instruments);
    r.port->instrument(1).silent = c.silent1;
    r.port->instrument(2).silent = c.silent2;
    // Instrument 1 has to answer when instrument 2 is the silent one, so that the failure is put
    // down to number 2.
    if (!c.silent1) r.port->reply(1, {0x01});
    EXPECT_FALSE(device::awaitReply(r.a));
    EXPECT_EQ(occurrences(r.diary(), c.line), 1) << r.diary();
    // As on the serial link, a silent instrument 2 makes instrument 1 get the run/stop byte twice.
    if (c.silent2) {
      EXPECT_EQ(r.port->received(1), (Bytes{0xFD, 0xFD}));
    }
  }
}

// A ready byte that does not come is taken as ready: the command follows after a single 0x82, with
// LastError 5 as the trace and no diary line. On a serial link the same loss repeats the
// synchronisation.
TEST(ParallelLink, SynchronisationEndsWhenTheReadyByteIsZeroOrNeverComes) {
  struct Case {
    Bytes ready;  // ready bytes after successive sync echoes; none: never comes
    Bytes wire;
    int lastError;
  };
  const Case cases[] = {{{0x00}, {0x82, 0x41}, 0}, {{0x03, 0x00}, {0x82, 0x82, 0x41}, 0}, {{}, {0x82, 0x41}, 5}};
  for (const Case& c : cases) {
    ParallelRig r;
    size_t syncs = 0;
    r.port->instrument(1).custom = [&](std::uint8_t b) {
      Bytes out{b};
      // syncs picks the ready byte for this synchronisation. With {0x03, 0x00} the first gets 3
      // and is repeated, the second gets 0; past the end of the list just the echo is sent.
      if (b == 0x82 && syncs < c.ready.size()) out.push_back(c.ready[syncs]);
      if (b == 0x82) ++syncs;
      r.port->reply(1, out, 0.0005);
      return true;
    };
    device::sendCommandByte(r.a, device::SyncFirst, 0x41);
    EXPECT_EQ(r.port->received(1), c.wire);
    EXPECT_EQ(r.a.LastError, c.lastError);
    EXPECT_EQ(r.diary(), "");
  }
}

// --- demo -----------------------------------------------------------------------------------

TEST(DemoLink, NothingTouchesAPort) {
  SerialRig r;
  ParallelRig p;
  for (app::App* a : {&r.a, &p.a}) {
    a->config.demo = 1;
    device::openLinks(*a);
    // A marker: if one of the calls stored a reply or cleared the buffer, this text would be gone.
    a->device->link.ReceiveBuffer[0] = "kept";
    EXPECT_FALSE(device::awaitReply(*a));
    // The requested count comes back as if the block had arrived in full, so the caller does not
    // see a timeout, yet no data is stored.
    EXPECT_EQ(device::receiveBytes(*a, 1, 22, 1.0), 22);  // arguments unchanged
    device::sendCommandByte(*a, device::SyncFirst | device::SecondReply, 0xE0);
    device::sendRaw(*a, 1, 0x83);
    device::connectInstrument(*a, 0);
    EXPECT_EQ(a->device->link.ReceiveBuffer[0], "kept");
  }
  EXPECT_TRUE(r.port[0]->sent().empty());
  EXPECT_TRUE(p.port->log().empty());
  // No virtual time has passed on the serial rig, so none of the calls waited for a reply.
  EXPECT_EQ(r.pc.clock.monotonic(), 0);
}

// --- against the simulated instrument -------------------------------------------------------
// The simulator's side of the wire was written apart from this one: here a disagreement about
// a reply's framing, the select line or the nibble order would show.

namespace {

// Puts the simulator's ports where the doubles go in the other rigs. The bench runs on the same
// virtual clock as the PC, so waits and replies share one time.
struct BenchRig {
  TestPc pc;
  app::App& a;
  std::unique_ptr<sim::Bench> bench;

  BenchRig(bool parallel, int instruments, sim::Faults faults = {}) : a(*pc.app) {
    sim::BenchOptions options;
    options.instruments = instruments;
    options.physics = false;
    options.faults = faults;
    bench = std::make_unique<sim::Bench>(pc.clock, options);
    a.config.instruments = instruments;
    if (parallel) {
      a.config.lptControl = 6;
      a.config.lptPort = 1;
      a.device->link.parallel = std::make_unique<sim::SimParallelPort>(*bench);
    } else {
      // The simulator counts its units from 1, the link slots count from 0.
      for (int u = 1; u <= instruments; ++u)
        a.device->link.serialLink[static_cast<size_t>(u - 1)] = std::make_unique<sim::SimSerialPort>(*bench, u);
    }
    device::openLinks(a);
  }
  std::string diary() const { return pc.readFile("diary.chk"); }
};

}  // namespace

// Each instrument must see the same four bytes: connect request, reset, synchronisation and status
// request. With two instruments the second is connected first.
TEST(LinkWithSimulator, StartUpConnectionAndStatusRequestOnBothLinkKinds) {
  for (bool parallel : {false, true}) {
    for (int instruments : {1, 2}) {
      BenchRig r(parallel, instruments);
      if (instruments == 2) device::connectInstrument(r.a, 1);
      device::connectInstrument(r.a, 0);
      EXPECT_EQ(r.a.device->link.connectFailures, 0) << parallel << instruments;
      device::sendCommandByte(r.a, device::SyncFirst, 0xE0);
      EXPECT_EQ(r.diary(), "") << parallel << instruments;
      for (int u = 1; u <= instruments; ++u)
        EXPECT_EQ(r.bench->log().bytes(u), (Bytes{0xF0, 0x83, 0x82, 0xE0})) << parallel << instruments << u;
      // The status block follows the echo.
      if (parallel) {
        EXPECT_EQ(device::receiveBytes(r.a, 1, 22, 1.0), 22);
      } else {
        // The 22 bytes take about 23 ms at 9600 baud, so 0.05 s is enough for all of them to be
        // pending.
        r.pc.pump.sleepFor(0.05);
        EXPECT_EQ(device::serialPending(r.a, 1), 22u);
      }
    }
  }
}

TEST(LinkWithSimulator, LostAndBusyRepliesAreRecoveredWithTheirDiaryLines) {
  // A lost synchronisation echo leaves the ready byte as the first reply: over serial the
  // second reply is then missing ("Echo 2: ") and the synchronisation is repeated; over the
  // parallel port the missing ready byte counts as ready. A busy instrument is asked again
  // without a diary line.
  struct Case {
    bool parallel;
    sim::Faults faults;
    int echo2Lines, syncs, lastError;
  };
  sim::Faults lostSyncEchoes;
  // Over serial both losses are used up, giving two diary lines and a third 0x82 that succeeds.
  // Over the parallel port the first loss already lets the command through, so there is one 0x82
  // and LastError 5.
  lostSyncEchoes.loseEchoes = 2;
  lostSyncEchoes.loseEchoesOf = 0x82;
  sim::Faults busy;
  // Three busy answers cost three repeats, so 0x82 is sent four times on either link.
  busy.busySyncs = 3;
  const Case cases[] = {
      {false, lostSyncEchoes, 2, 3, 0},
      {true, lostSyncEchoes, 0, 1, 5},
      {false, busy, 0, 4, 0},
      {true, busy, 0, 4, 0},
  };
  for (const Case& c : cases) {
    BenchRig r(c.parallel, 1, c.faults);
    device::sendCommandByte(r.a, device::SyncFirst, 0xE0);
    std::string diary = r.diary();
    EXPECT_EQ(occurrences(diary, "Echo 2:  0  0  0 \r\n"), c.echo2Lines) << "parallel " << c.parallel << "\n" << diary;
    EXPECT_EQ(occurrences(diary, "Echo"), c.echo2Lines);
    Bytes wire = r.bench->log().bytes(1);
    // However many synchronisations were needed, the wire must end with the command itself.
    EXPECT_EQ(wire.back(), 0xE0);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), 0x82), c.syncs) << "parallel " << c.parallel;
    EXPECT_EQ(r.a.LastError, c.lastError);
  }
}

// The capital Y is accepted like the small one. The bound of 8 s shows that the retries stop soon
// after the keys at 6 s.
TEST(LinkWithSimulator, ASilentInstrumentIsLeftForDemoModeThroughTheNotice) {
  sim::Faults silent;
  silent.silent = true;
  BenchRig r(false, 1, silent);
  r.pc.frontend.typeAt(6.0, key::Esc);
  r.pc.frontend.type('Y');
  device::sendCommandByte(r.a, device::SyncFirst, 0x41);
  EXPECT_TRUE(device::isDemo(r.a));
  EXPECT_LT(r.pc.clock.monotonic(), 8.0);
}
