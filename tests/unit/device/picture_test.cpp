// The picture transfer: query, start, transfer into the samples, and the recoveries of a
// cut-off picture and of an instrument that no longer triggers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "tests/support/instrument_double.h"

using testing_support::countOf;
using testing_support::ParallelPortDouble;
using testing_support::ScopeRig;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Byte i holds (from + i) & 0xFF, so the values wrap every 256 bytes and the expected content of
// any point follows from its number. As the first byte lands in point 1, point k of ramp(n, from)
// reads (from + k - 1) & 0xFF; with from = 1 a point simply reads its own number, modulo 256.
Bytes ramp(size_t n, int from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((from + static_cast<int>(i)) & 0xFF);
  return b;
}

// Returns a reference into the rig's own buffer, so it must not outlive the rig. Row 0 belongs to
// the first instrument and row 1 to the second.
const auto& samples(ScopeRig& rig, int row) { return rig.a().SignalBuffer.samples[static_cast<size_t>(row)]; }

// Three things are told apart here: the query, the start key and the flag. The query shows up in
// `received` but not in `keys`, which is why `keys` can be compared with the start key alone.
TEST(FetchPicture, NoPictureStartsOneAndReturns) {
  ScopeRig rig;
  rig.inst[0]->pictureState = 0;
  rig.inst[0]->readyOnStart = false;
  device::fetchPicture(rig.a(), device::wire::PictureShort);
  EXPECT_EQ(rig.a().device->scope.pictureNotReady, 1);
  EXPECT_EQ(rig.inst[0]->keys, Bytes{device::wire::PictureShort});
  EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::PictureQuery), 1);
}

TEST(FetchPicture, NotReadyReturnsWithoutTransfer) {
  ScopeRig rig;
  // Neither 0, which would press the start key again, nor one of the picture types, so the call
  // has to leave the instrument alone and keep the flag.
  rig.inst[0]->pictureState = 0x05;
  rig.a().device->scope.pictureNotReady = 1;
  device::fetchPicture(rig.a(), device::wire::PictureLong);
  EXPECT_TRUE(rig.inst[0]->keys.empty());
  EXPECT_EQ(rig.a().device->scope.pictureNotReady, 1);
}

// The announced type fixes the length: 2048 bytes for 0xE1 and 0xE7, 200 for 0xE2, 400 for 0xE8.
// Settings and samples are checked together because a picture is only usable with the time base it
// was taken at.
TEST(FetchPicture, ReadyPictureGoesIntoTheSamplesWithTheSettingsItWasTakenWith) {
  const struct {
    std::uint8_t state;
    int bytes;
  } cases[] = {{0xE1, 2048}, {0xE2, 200}, {0xE7, 2048}, {0xE8, 400}};
  for (const auto& c : cases) {
    ScopeRig rig;
    rig.inst[0]->pictureState = c.state;
    rig.inst[0]->picture = ramp(static_cast<size_t>(c.bytes), 7);
    rig.inst[0]->setTimeBaseCode(9);
    rig.a().device->scope.pictureNotReady = 1;
    device::fetchPicture(rig.a(), c.state);
    auto& scope = rig.a().device->scope;
    EXPECT_EQ(scope.pictureNotReady, 0);
    // Column 30 carries the picture length, and it is written to both rows even though a single
    // instrument sends here.
    EXPECT_EQ(scope.ScopeSettings[0][30], c.bytes);
    EXPECT_EQ(scope.ScopeSettings[1][30], c.bytes);
    EXPECT_EQ(scope.PictureSettings[1], 9);
    EXPECT_EQ(scope.PictureSettings[30], c.bytes);
    EXPECT_EQ(samples(rig, 0)[1], 7);
    // For 200 bytes this is 7 + 199 = 206 at point 200; for 2048 bytes it is 2054 & 0xFF = 6 at
    // point 2048. Point 0 stays unused, so an offset of one in either direction fails one of these
    // checks.
    EXPECT_EQ(samples(rig, 0)[static_cast<size_t>(c.bytes)], (7 + c.bytes - 1) & 0xFF);
    EXPECT_EQ(samples(rig, 0)[0], 0);
    // Point 2048 is the last one, so only the shorter pictures have a following point that must
    // still be zero.
    if (c.bytes < 2048) {
      EXPECT_EQ(samples(rig, 0)[static_cast<size_t>(c.bytes) + 1], 0);
    }
    EXPECT_EQ(countOf(rig.inst[0]->keys, device::wire::SendPicture), 1);
    EXPECT_TRUE(rig.diary().empty());
  }
}

// The announced length is a minimum and not a cut: 210 bytes for an announced 200 are stored
// through point 210. The second rig sends 2100 bytes against 2048 points, where the surplus is
// dropped and the picture still counts as complete.
TEST(FetchPicture, ExtraBytesGoToTheFollowingPointsUpToTheLast) {
  ScopeRig rig;
  rig.inst[0]->pictureState = 0xE2;
  rig.inst[0]->picture = ramp(210, 1);
  device::fetchPicture(rig.a(), 0xE2);
  EXPECT_EQ(samples(rig, 0)[210], 210);

  ScopeRig longer;
  longer.inst[0]->pictureState = 0xE1;
  longer.inst[0]->picture = ramp(2100, 1);
  device::fetchPicture(longer.a(), 0xE1);
  EXPECT_EQ(samples(longer, 0)[2048], 2048 & 0xFF);
  EXPECT_EQ(longer.a().device->scope.pictureNotReady, 0);
}

// A refused picture leaves samples and picture settings as they were and the flag at 1, but moves
// the acquisition start time on, so the wait for a trigger is measured afresh.
TEST(FetchPicture, InvalidPictureIsNotTaken) {
  ScopeRig rig;
  rig.inst[0]->pictureState = 0xE2;
  rig.inst[0]->status[13] = 0x01;  // the announced picture is not valid
  rig.inst[0]->picture = ramp(200, 1);
  rig.a().device->scope.pictureNotReady = 1;
  double before = rig.pc.clock.timeOfDay();
  // Makes a start time taken during the call later than `before`; on an unmoved clock the two
  // could be equal.
  rig.pc.clock.advance(1.0);
  device::fetchPicture(rig.a(), 0xE2);
  EXPECT_EQ(samples(rig, 0)[1], 0);
  EXPECT_EQ(rig.a().device->scope.PictureSettings[1], 0);
  EXPECT_EQ(rig.a().device->scope.pictureNotReady, 1);
  EXPECT_GT(rig.a().AcquisitionStartTime, before);
}

TEST(FetchPicture, CutOffPictureIsLoggedAndQueriedAgain) {
  ScopeRig rig;
  rig.inst[0]->pictureState = 0xE2;
  rig.inst[0]->picture = ramp(120, 1);
  int transfers = 0;
  rig.inst[0]->onKey = [&](std::uint8_t k) {
    // Supplies the full picture from the second transfer on. The first one still delivers 120
    // bytes, as the diary line below shows, because the change made in the hook comes too late for
    // the transfer that called it.
    if (k == device::wire::SendPicture && ++transfers == 1) rig.inst[0]->picture = ramp(200, 1);
  };
  double start = rig.pc.clock.monotonic();
  device::fetchPicture(rig.a(), 0xE2);
  EXPECT_EQ(transfers, 2);
  EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::PictureQuery), 2);
  auto lines = rig.diary();
  ASSERT_EQ(lines.size(), 1u);
  // The numbers are the announced length, the bytes received and the picture type in decimal: 0xE2
  // is 226.
  EXPECT_NE(lines[0].find("GetPic:  200  120  226 "), std::string::npos) << lines[0];
  EXPECT_GE(rig.pc.clock.monotonic() - start, 7.0) << "the transfer waits 7 s for the rest";
  EXPECT_EQ(samples(rig, 0)[200], 200);
  EXPECT_EQ(rig.a().device->scope.pictureNotReady, 0);
}

// Unlike the picture above, this one stays at 1000 of 2048 bytes however often it is asked for.
// The limit on repeats is what lets the call return at all, with the flag at 1 so that the caller
// can try again later.
TEST(FetchPicture, PictureThatNeverCompletesReturnsNotReady) {
  ScopeRig rig;
  rig.inst[0]->pictureState = 0xE1;
  rig.inst[0]->picture = ramp(1000);
  device::fetchPicture(rig.a(), 0xE1);
  EXPECT_EQ(rig.a().device->scope.pictureNotReady, 1);
  // Three cut-off transfers, each logged, then the call gives the caller's key check a turn.
  EXPECT_EQ(countOf(rig.inst[0]->keys, device::wire::SendPicture), 3);
  auto lines = rig.diary();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_NE(l.find("GetPic:  2048  1000  225 "), std::string::npos) << l;
}

// Differing types get one more query round, in case one instrument was merely behind. When they
// still differ, neither is told to send, so the two rows never mix a 0xE1 picture with a 0xE7 one.
TEST(FetchPicture, TwoInstrumentsWithDifferentPictureTypesTransferNothing) {
  ScopeRig rig(2);
  rig.inst[0]->pictureState = 0xE1;
  rig.inst[1]->pictureState = 0xE7;
  device::fetchPicture(rig.a(), 0xE1);
  EXPECT_EQ(countOf(rig.inst[0]->keys, device::wire::SendPicture), 0);
  EXPECT_EQ(countOf(rig.inst[1]->keys, device::wire::SendPicture), 0);
  EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::PictureQuery), 2) << "asked once more";
}

TEST(FetchPicture, TwoInstrumentsThatAgreeWhenAskedAgainTransfer) {
  ScopeRig rig(2);
  rig.inst[0]->pictureState = 0xE2;
  rig.inst[1]->pictureState = 0xE1;
  for (auto* inst : rig.inst) inst->picture = ramp(200, 5);
  // The hook also sees queries, although these are not kept in `keys`. The first query is still
  // answered with 0xE1, so the types disagree once; the second round finds 0xE2 on both and the
  // transfer goes ahead.
  rig.inst[1]->onKey = [&rig](std::uint8_t k) {
    if (k == device::wire::PictureQuery) rig.inst[1]->pictureState = 0xE2;
  };
  device::fetchPicture(rig.a(), 0xE2);
  EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::PictureQuery), 2);
  EXPECT_EQ(countOf(rig.inst[1]->keys, device::wire::SendPicture), 1);
  EXPECT_EQ(samples(rig, 1)[200], (5 + 199) & 0xFF);
}

// One finished picture is not fetched ahead of the other: the first instrument is ready, yet gets
// no send key while the second reports 0x03.
TEST(FetchPicture, TwoInstrumentsWaitUntilBothAreReady) {
  ScopeRig rig(2);
  rig.inst[0]->pictureState = 0xE2;
  rig.inst[1]->pictureState = 0x03;
  device::fetchPicture(rig.a(), 0xE2);
  EXPECT_EQ(countOf(rig.inst[0]->keys, device::wire::SendPicture), 0);
}

TEST(FetchPicture, TwoInstrumentsFillBothRows) {
  ScopeRig rig(2);
  for (int i = 0; i < 2; ++i) {
    rig.inst[static_cast<size_t>(i)]->pictureState = 0xE2;
    // Different starting values, 10 and 20, reveal swapped rows. The last point of the second row
    // is 20 + 199 = 219.
    rig.inst[static_cast<size_t>(i)]->picture = ramp(200, 10 * (i + 1));
  }
  device::fetchPicture(rig.a(), 0xE2);
  EXPECT_EQ(samples(rig, 0)[1], 10);
  EXPECT_EQ(samples(rig, 1)[1], 20);
  EXPECT_EQ(samples(rig, 1)[200], (20 + 199) & 0xFF);
}

TEST(FetchPicture, TwoInstrumentsTheSecondCutOffIsLoggedAndTransferredAgain) {
  ScopeRig rig(2);
  for (auto* inst : rig.inst) inst->pictureState = 0xE2;
  rig.inst[0]->picture = ramp(200, 10);
  rig.inst[1]->picture = ramp(120, 20);  // the first transfer of the second instrument stops short
  rig.inst[1]->onKey = [&rig](std::uint8_t k) {
    // The key is already in `keys` when the hook runs, so a count of 1 means the first transfer.
    // The replacement starts at 30 instead of 20, which shows that the repeat overwrites the
    // points stored by the short one.
    if (k == device::wire::SendPicture && countOf(rig.inst[1]->keys, k) == 1) rig.inst[1]->picture = ramp(200, 30);
  };
  device::fetchPicture(rig.a(), 0xE2);
  EXPECT_EQ(countOf(rig.inst[1]->keys, device::wire::SendPicture), 2);
  auto lines = rig.diary();
  ASSERT_EQ(lines.size(), 1u);
  // The received count is the sum over both instruments, 200 + 120 = 320, while the announced 200
  // is the length for one of them.
  EXPECT_NE(lines[0].find("GetPic:  200  320  226 "), std::string::npos) << lines[0];
  EXPECT_EQ(samples(rig, 1)[200], (30 + 199) & 0xFF);
  EXPECT_EQ(rig.a().device->scope.pictureNotReady, 0);
}

TEST(FetchPicture, NoTriggerOnASinglePictureRearmsTheTrigger) {
  ScopeRig rig;
  rig.inst[0]->pictureState = 0x01;
  rig.inst[0]->setHold(true);
  rig.a().SequencePeriod = 1.0;
  rig.a().AcquisitionStartTime = rig.pc.clock.timeOfDay() - 20;
  device::fetchPicture(rig.a(), device::wire::PictureShort);
  EXPECT_EQ(rig.pc.frontend.beeps(), 2);
  auto lines = rig.diary();
  ASSERT_FALSE(lines.empty());
  // ScanTime = 2E-6 x 2048 / 20 + 1.1 x 1.0
  EXPECT_NEAR(rig.a().ScanTime, 2E-6 * 2048 / 20 + 1.1, 1e-6);
  EXPECT_NE(lines[0].find("No trigger:  20 "), std::string::npos) << lines[0];
  // Hold/ready twice without synchronisation, then ready (the double still holds after the
  // two toggles, so the setting presses once more); then the picture is asked for anew, since
  // the held record the toggles offered is one of before.
  EXPECT_EQ(rig.inst[0]->keys, (Bytes{0x11, 0x11, 0x11, device::wire::PictureShort}));
  EXPECT_TRUE(rig.a().device->scope.pictureNotReady);
  EXPECT_EQ(rig.inst[0]->status[6] & 0x02, 0);
  EXPECT_NEAR(rig.a().AcquisitionStartTime, rig.pc.clock.timeOfDay(), 0.5);
}

// Only the first and the last key have a fixed place here. Run and the averaging select are
// counted, so each must occur once, but their order in between is left open.
TEST(FetchPicture, NoTriggerOnAnAveragedPictureResetsAndRestartsTheAveraging) {
  ScopeRig rig;
  // The recovery reloads the sequence; this scripted scope has no pulse programmer to take it.
  rig.a().edition.pulseDownload = 0;
  rig.inst[0]->pictureState = 0x01;
  rig.inst[0]->setAverageTarget(128);
  rig.a().AcquisitionStartTime = rig.pc.clock.timeOfDay() - 9;
  device::fetchPicture(rig.a(), device::wire::PictureShortAveraged);
  EXPECT_TRUE(rig.pc.fs.exists("temperr.pls")) << "the snapshot of the sequence";
  auto lines = rig.diary();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("No trigger: "), std::string::npos);
  const auto& k = rig.inst[0]->keys;
  // Calling front() or back() on an empty vector is undefined, so the test has to stop here if no
  // key was sent.
  ASSERT_FALSE(k.empty());
  EXPECT_EQ(k.front(), device::wire::Reset);
  EXPECT_EQ(countOf(k, 0xFD), 1) << "run";
  EXPECT_EQ(countOf(k, 0x03), 1) << "averaging count selected";
  EXPECT_EQ(k.back(), 0x11) << "hold/ready sent raw at the end";
}

// The counterpart of the two recoveries: after 8 s nothing is logged and nothing beeps, whereas 9
// s were enough in the averaged case.
TEST(FetchPicture, WithinTheScanTimeThereIsNoRecovery) {
  ScopeRig rig;
  rig.inst[0]->pictureState = 0x01;
  rig.a().AcquisitionStartTime = rig.pc.clock.timeOfDay() - 8;
  device::fetchPicture(rig.a(), device::wire::PictureShort);
  EXPECT_TRUE(rig.diary().empty());
  EXPECT_EQ(rig.pc.frontend.beeps(), 0);
}

// The byte that starts a picture is the same one that later announces it as ready, so the key list
// identifies the type requested. The text passed in stays as it was, since these names return
// their result in the samples.
TEST(FetchPicture, GetScopeParameterFetchesByName) {
  const struct {
    const char* name;
    std::uint8_t type;
  } cases[] = {{"PL", 0xE1}, {"PS", 0xE2}, {"PA", 0xE7}, {"PAS", 0xE8}};
  for (const auto& c : cases) {
    ScopeRig rig;
    rig.inst[0]->readyOnStart = false;
    std::string result = "kept";
    device::getScopeParameter(rig.a(), c.name, result);
    EXPECT_EQ(result, "kept");
    EXPECT_EQ(rig.inst[0]->keys, Bytes{c.type}) << c.name;
  }
}

// --- parallel port ---------------------------------------------------------------------------

// One instrument on the parallel port with its picture commands answered (no front-panel
// model); `transfers` counts the pictures it sent.
struct ParallelScope {
  // Must stay the first member: `a` is bound to its app and the port double holds a pointer to its
  // clock, so it has to be built before them.
  testing_support::TestPc pc;
  app::App& a;
  // Does not own the double. Ownership moves to the link in the constructor, and this pointer
  // keeps it reachable afterwards.
  ParallelPortDouble* port = nullptr;
  testing_support::InstrumentDouble* scope = nullptr;
  int transfers = 0;

  // The double is handed to the link before openLinks runs. The start time is set to now so that
  // the no-trigger recovery is not due during a test.
  ParallelScope() : a(*pc.app) {
    a.config.instruments = 1;
    a.config.lptControl = 6;
    a.config.lptPort = 1;
    a.PollLimit = 5000;
    auto p = std::make_unique<ParallelPortDouble>(&pc.clock);
    port = p.get();
    scope = &port->instrument(1);
    scope->model = false;
    scope->pictureState = 0xE2;
    // The hook captures `this`, so a copied or moved ParallelScope would go on counting in the old
    // object.
    scope->onKey = [this](std::uint8_t b) {
      if (b == device::wire::SendPicture) ++transfers;
    };
    a.device->link.parallel = std::move(p);
    device::openLinks(a);
    a.AcquisitionStartTime = pc.clock.timeOfDay();
  }
};

TEST(FetchPictureParallel, PictureComesNibbleByNibbleIntoTheSamples) {
  ParallelScope s;
  // With no front-panel model the status byte is set directly; it has to come back as the time
  // base in PictureSettings[1].
  s.scope->status[0] = 6;
  s.scope->picture = ramp(200, 3);
  device::fetchPicture(s.a, 0xE2);
  EXPECT_EQ(s.transfers, 1);
  EXPECT_EQ(s.a.device->scope.pictureNotReady, 0);
  EXPECT_EQ(s.a.device->scope.PictureSettings[1], 6);
  EXPECT_EQ(s.a.SignalBuffer.samples[0][1], 3);
  EXPECT_EQ(s.a.SignalBuffer.samples[0][200], (3 + 199) & 0xFF);
  // The control value was configured as 6, in which bit 0x08 is clear, so finding it set shows
  // that the driver code did it.
  EXPECT_EQ(s.a.config.lptControl & 0x08, 0x08) << "instrument 1 stays selected";
}

// Only 150 of the 200 announced bytes ever arrive. Bytes go into the samples as they come, so
// point 150 is filled although the picture stays incomplete.
TEST(FetchPictureParallel, BytesThatStopForLongerThanThePollLimitGiveGetPic) {
  ParallelScope s;
  s.scope->picture = ramp(150, 1);
  device::fetchPicture(s.a, 0xE2);
  auto lines = s.pc.readFile("diary.chk");
  // The parallel port counts no bytes received for the diary line.
  EXPECT_NE(lines.find("GetPic:  200  0  226 "), std::string::npos) << lines;
  EXPECT_GE(s.transfers, 2) << "asked again after the cut-off picture";
  EXPECT_EQ(s.a.SignalBuffer.samples[0][150], 150);
}

}  // namespace
