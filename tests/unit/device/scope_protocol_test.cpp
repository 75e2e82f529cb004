// The status read and the decoding of the 22-byte status block.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/keys.h"
#include "tests/support/instrument_double.h"

using device::col::ClearRequest;
using testing_support::countOf;
using testing_support::ScopeRig;

namespace {

using Block = std::array<std::uint8_t, 22>;

// A case lists a whole block but only the columns it wants compared, so a column absent from
// expected is not checked. An empty block initialiser gives 22 zero bytes.
struct DecodeCase {
  const char* what;
  Block block;
  std::vector<std::pair<int, int>> expected;  // (column, value)
};

// Column 21 shows how two bytes join: bytes 14 and 15 are the low and the high part, and 192 is
// taken from the high one. 0x34 and 0xC1 give (193 - 192) * 256 + 52 = 308, and two zero bytes
// give -192 * 256. Column 16 goes with the decimal point in the digits of column 15: 1 without a
// point, 10 with it after the last digit, 1000 after digit 2.
TEST(StatusBlock, DecodesEveryColumnFromLiteralBytes) {
  const DecodeCase cases[] = {
      {"all fields set",
       {0x05, 0xB0, 0x84, 0xE0, 0x07, 0x60, 0x4B, 0x01, 0x82, 0x03, 0x0C, 0xFF,
        0x98, 0x81, 0x34, 0xC1, 0x09, 0x04, 0x55, 0x11, 0x40, 0x83},
       {{1, 5}, {2, 3}, {3, 128}, {4, 132}, {5, 64}, {6, 128}, {7, 2}, {8, 7}, {9, 96},
        {10, 1}, {11, 2}, {12, 0}, {13, 8}, {14, 64},
        // digits 1, 2, 3 and a nibble 0xC that counts as 0; the point after digit 2; negative
        {15, -1230}, {16, 1000},
        {17, 8}, {18, 16}, {19, 128}, {20, 128}, {21, 308}, {22, 9}, {23, 4}, {24, 0x55},
        {25, 17}, {26, 64}, {27, 0x83}, {28, 3}, {29, 1}}},
      {"all clear",
       {},
       {{1, 0}, {2, 0}, {3, 0}, {7, 0}, {11, 0}, {15, 0}, {16, 1}, {17, 0}, {21, -192 * 256},
        {28, 0}, {29, 0}}},
      {"point after the last digit, slope off, hold-off 7",
       {0x19, 0x70, 0x00, 0x30, 0x0B, 0x80, 0xA4, 0x89, 0x09, 0x00, 0x85, 0x00,
        0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02},
       {{1, 25}, {2, 7}, {3, 0}, {7, 3}, {9, 128}, {10, 0}, {11, 0}, {12, 4}, {13, 0},
        {14, 160}, {15, 9905}, {16, 10}, {21, 63 * 256 + 255}, {28, 2}, {29, 0}}},
  };
  for (const auto& c : cases) {
    std::array<int, 31> row{};
    // Columns 0 and 30 get marks before decoding, because the block fills columns 1 to 29 only. A
    // decoder that cleared the whole row or ran one column past either end would change a mark.
    row[0] = 77;
    row[30] = 2048;
    device::decodeStatusBlock(c.block.data(), row);
    for (auto [column, value] : c.expected) EXPECT_EQ(row[column], value) << c.what << ", column " << column;
    EXPECT_EQ(row[0], 77) << c.what;
    EXPECT_EQ(row[30], 2048) << c.what << ": the picture size is not part of the status";
  }
}

// The second argument 1 makes readStatus send the request itself. Row 0 belongs to the first
// instrument.
TEST(ReadStatus, AsksAndDecodesIntoRowZero) {
  ScopeRig rig;
  rig.inst[0]->setTimeBaseCode(11);
  rig.inst[0]->status[21] = 0x01;
  ASSERT_TRUE(device::readStatus(rig.a(), 1));
  const auto& row = rig.a().device->scope.ScopeSettings[0];
  EXPECT_EQ(row[1], 11);
  EXPECT_EQ(row[ClearRequest], 1);
  EXPECT_EQ(rig.inst[0]->received.back(), device::wire::StatusRequest);
  EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::StatusRequest), 1);
  // A byte left over here would be taken as the start of the next block and shift its columns.
  EXPECT_EQ(rig.inst[0]->pending(), 0u) << "exactly one block is taken";
}

// Two unanswered requests and one answered make three in all. Each failure leaves one diary line,
// and the call still succeeds with the block that finally comes.
TEST(ReadStatus, MissingBlockIsLoggedAndAskedAgain) {
  ScopeRig rig;
  rig.inst[0]->silentStatusReplies = 2;
  rig.inst[0]->setVerticalBaseCode(6);
  double before = rig.pc.clock.timeOfDay();
  ASSERT_TRUE(device::readStatus(rig.a(), 1));
  EXPECT_EQ(rig.a().device->scope.ScopeSettings[0][8], 6);
  EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::StatusRequest), 3);
  auto lines = rig.diary();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_NE(l.find("Status: 1  0  0  0 "), std::string::npos) << l;
  // Each attempt waits one second for the block.
  EXPECT_GE(rig.pc.clock.timeOfDay() - before, 2.0);
  // The acquisition start moves past the time lost in waiting. The no-trigger check measures from
  // it, so a slow status read must not count as time without a trigger.
  EXPECT_GE(rig.a().AcquisitionStartTime, before + 2.0);
}

// With 0 the caller expects a block that is already on its way, so no StatusRequest goes out. When
// nothing arrives, the repeat is asked for with the different byte StatusAgain.
TEST(ReadStatus, ReceivingWithoutRequestAsksForTheBlockAgainWhenItDoesNotCome) {
  ScopeRig rig;
  rig.inst[0]->setTimeBaseCode(4);
  ASSERT_TRUE(device::readStatus(rig.a(), 0));
  EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::StatusRequest), 0);
  EXPECT_EQ(countOf(rig.inst[0]->received, device::wire::StatusAgain), 1);
  EXPECT_EQ(rig.a().device->scope.ScopeSettings[0][1], 4);
}

TEST(ReadStatus, TwoInstrumentsFillTheirOwnRowsAndOnlyTheFirstDecidesARetry) {
  ScopeRig rig(2);
  rig.inst[0]->setTimeBaseCode(3);
  rig.inst[1]->setTimeBaseCode(9);
  ASSERT_TRUE(device::readStatus(rig.a(), 1));
  // The reference stays bound to the table, so the checks after the second read see the new rows
  // without fetching them again.
  auto& s = rig.a().device->scope.ScopeSettings;
  EXPECT_EQ(s[0][1], 3);
  EXPECT_EQ(s[1][1], 9);

  // Instrument 2 stays silent: no retry, and its row keeps what it last reported.
  rig.inst[1]->silentStatusReplies = 1;
  // Code 12 is set but never reported, so finding 9 afterwards proves that the row of the silent
  // instrument was left alone and not cleared.
  rig.inst[1]->setTimeBaseCode(12);
  rig.inst[0]->setTimeBaseCode(5);
  ASSERT_TRUE(device::readStatus(rig.a(), 1));
  EXPECT_EQ(s[0][1], 5);
  EXPECT_EQ(s[1][1], 9);
  EXPECT_TRUE(rig.diary().empty());
}

// The block arrives, so the call succeeds although Ctrl-Esc was pressed. The key only sets
// SequencePeriod to -1, and it is picked out from between two others, whose order must survive.
TEST(ReadStatus, CtrlEscIsTrappedAndOtherKeysStayQueued) {
  ScopeRig rig;
  rig.a().SequencePeriod = 0.25;
  rig.pc.keyboard.push('x');
  rig.pc.keyboard.push(key::CtrlEsc);
  rig.pc.keyboard.push(key::F1);
  ASSERT_TRUE(device::readStatus(rig.a(), 1));
  EXPECT_EQ(rig.a().SequencePeriod, -1);
  ASSERT_EQ(rig.pc.keyboard.size(), 2u);
  EXPECT_EQ(rig.pc.keyboard.take(), 'x');
  EXPECT_EQ(rig.pc.keyboard.take(), key::F1);
}

TEST(ReadStatus, CtrlEscEndsTheRetriesOfASilentInstrument) {
  ScopeRig rig;
  rig.inst[0]->silentStatusReplies = 1000000;
  // One attempt takes a second, so a key at 5.5 s lets five attempts fail first. That gives the
  // five diary lines expected below.
  rig.pc.frontend.typeAt(rig.pc.clock.monotonic() + 5.5, key::CtrlEsc);
  EXPECT_FALSE(device::readStatus(rig.a(), 1));
  EXPECT_EQ(rig.a().SequencePeriod, -1);
  EXPECT_GE(rig.diary().size(), 5u);
}

TEST(ReadStatus, ParallelBlockThatStopsShortIsLoggedAndAskedAgain) {
  testing_support::TestPc pc;
  app::App& a = *pc.app;
  a.config.instruments = 1;
  a.config.lptControl = 6;
  a.config.lptPort = 1;
  auto port = std::make_unique<testing_support::ParallelPortDouble>(&pc.clock);
  // The plain pointer is taken before the port is moved into the link. The move hands over
  // ownership but leaves the object where it is, so fake and scope stay valid in the lambda.
  auto* fake = port.get();
  auto& scope = port->instrument(1);
  scope.status[0] = 14;
  int requests = 0;
  scope.custom = [&](std::uint8_t b) {
    // Only 0xE0 is counted. The first request gets the short answer built below; from the second
    // on false is returned, and the double answers with the full block.
    if (b != 0xE0 || ++requests > 1) return false;
    // The first block stops after 21 bytes.
    std::vector<std::uint8_t> out(22, b);
    // Element 0 keeps the request byte, and 21 status bytes follow it. The last status byte is the
    // one missing.
    std::copy(scope.status.begin(), scope.status.begin() + 21, out.begin() + 1);
    fake->reply(1, out, fake->replyAfterS);
    return true;
  };
  a.device->link.parallel = std::move(port);
  device::openLinks(a);
  ASSERT_TRUE(device::readStatus(a, 1));
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(a.device->scope.ScopeSettings[0][1], 14);
  // The diary line starts with 2 for a block that broke off, where the silent instrument above
  // gave 1.
  EXPECT_NE(pc.readFile("diary.chk").find("Status: 2  0  0  0 "), std::string::npos);
}

TEST(ReadStatus, DemoModeTouchesNothing) {
  ScopeRig rig;
  rig.a().config.demo = 1;
  rig.a().device->link.mode = device::LinkMode::Demo;
  EXPECT_TRUE(device::readStatus(rig.a(), 1));
  EXPECT_TRUE(rig.inst[0]->received.empty());
}

// The leading 2 of the row is not sent: 0xF6 takes its place, and the other eight values follow as
// one byte each.
TEST(ExternalUnit, SendsTheBlockToTheFirstInstrumentOnly) {
  ScopeRig rig(2);
  rig.a().device->scope.ExternalUnit[0] = {2, 1, 2, 3, 4, 5, 135, 50, 30};
  device::sendExternalUnit(rig.a());
  std::vector<std::uint8_t> expected{0xF6, 1, 2, 3, 4, 5, 135, 50, 30};
  EXPECT_EQ(rig.inst[0]->keys, expected);
  EXPECT_TRUE(rig.inst[1]->keys.empty());
}

}  // namespace
