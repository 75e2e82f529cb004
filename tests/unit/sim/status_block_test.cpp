// The status block the simulator sends, read back by the column rules the program decodes it
// with (written out here on their own), so a setting that travels in the wrong bit shows up.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "sim/status_block.h"

namespace {

// Columns 1..29 as the program derives them from bytes 1..22.
std::map<int, int> columns(const sim::StatusBlock& raw) {
  // Byte numbers count from 1, as the column rules do, while the block is indexed from 0.
  auto b = [&raw](int n) { return static_cast<int>(raw[static_cast<size_t>(n - 1)]); };
  std::map<int, int> c;
  c[1] = b(1);
  c[2] = (b(2) >> 4) & 7;
  // Single flags are masked in place, not shifted down, so a set flag reads as its bit's weight:
  // 128 here, 64 in column 5, 8 in column 17. The expected values below rely on this.
  c[3] = b(2) & 0x80;
  c[4] = b(3);
  c[5] = b(4) & 0x40;
  c[6] = b(4) & 0x80;
  c[7] = (b(4) >> 4) & 3;
  c[8] = b(5);
  c[9] = b(6);
  c[10] = b(7) & 0x01;
  c[11] = b(7) & 0x02;
  c[12] = b(7) & 0x04;
  c[13] = b(7) & 0x18;
  c[14] = b(7) & 0xE0;
  // Bytes 8 to 11 hold the readout, most significant digit first; a low nibble above 9 counts as
  // 0. Bit 7 marks the decimal point and its position gives the divisor: on byte 10 (k = 3) it
  // gives 10^2, so 1234 stands for 12.34. With no mark the divisor stays 1.
  int readout = 0, divisor = 1;
  for (int k = 1; k <= 4; ++k) {
    int digit = b(7 + k) & 0x0F;
    readout = readout * 10 + (digit > 9 ? 0 : digit);
    if (b(7 + k) & 0x80) divisor = static_cast<int>(std::pow(10, 5 - k));
  }
  // The sign shares byte 22 with the two low bits of column 28, so column 27, the raw byte,
  // changes with it too.
  if (b(22) & 0x80) readout = -readout;
  c[15] = readout;
  c[16] = divisor;
  c[17] = b(13) & 0x08;
  c[18] = b(13) & 0x10;
  c[19] = b(13) & 0x80;
  c[20] = b(14) & 0x80;
  // The high byte carries an offset of 192: 300 travels as 193 and 44, giving (193 - 192) * 256 +
  // 44.
  c[21] = (b(16) - 192) * 256 + b(15);
  c[22] = b(17);
  c[23] = b(18);
  c[24] = b(19);
  c[25] = b(20);
  c[26] = b(21);
  c[27] = b(22);
  c[28] = b(22) & 0x03;
  c[29] = b(14) & 0x01;
  return c;
}

TEST(StatusBlock, EverySettingLandsInItsColumn) {
  sim::PanelSettings s;
  s.timeBase = 17;
  s.holdOff = 5;
  s.slopeUp = false;
  s.triggerLevel = 132;
  s.triggerExternal = true;
  s.triggerAc = true;
  s.coupling = 2;
  s.verticalBase = 11;
  s.verticalPosition = 90;
  s.hold = false;
  s.recordMode = 16;
  s.triggerMode = 128;
  s.running = true;
  s.continuous = true;
  s.programmerTriggerExternal = true;
  s.averageCount = 64;
  sim::StatusExtras x;
  x.sweepCounter = 17;
  x.clearRequest = true;
  x.pictureInvalid = true;
  // The high byte has room for 64 steps of 256 above its offset, so the count wraps at 16384 and
  // column 21 must show 300.
  x.scansPlayed = 16384 + 300;
  auto c = columns(sim::encodeStatusBlock(s, x));
  const std::map<int, int> expected = {
      {1, 17}, {2, 5},   {3, 0},    {4, 132}, {5, 64},  {6, 128}, {7, 2},   {8, 11},  {9, 90},
      {11, 0}, {13, 16}, {14, 128}, {17, 8},  {18, 16}, {19, 128}, {21, 300}, {22, 17}, {23, 11},
      {25, 17}, {26, 64}, {28, 1},  {29, 1}};
  for (auto [col, v] : expected) EXPECT_EQ(c[col], v) << "column " << col;
}

TEST(StatusBlock, ChoiceCodesTakeEachOfTheirValues) {
  struct Case {
    const char* what;
    void (*set)(sim::PanelSettings&);
    int column, value;
  };
  const Case cases[] = {
      {"RM normal", [](sim::PanelSettings& s) { s.recordMode = 0; }, 13, 0},
      {"RM pretrigger", [](sim::PanelSettings& s) { s.recordMode = 8; }, 13, 8},
      {"TM auto", [](sim::PanelSettings& s) { s.triggerMode = 32; }, 14, 32},
      {"TM normal", [](sim::PanelSettings& s) { s.triggerMode = 64; }, 14, 64},
      {"SC AC", [](sim::PanelSettings& s) { s.coupling = 1; }, 7, 1},
      {"SC GND from DC", [](sim::PanelSettings& s) { s.coupling = 3; }, 7, 3},
      {"SL up", [](sim::PanelSettings& s) { s.slopeUp = true; }, 3, 128},
      {"HR hold", [](sim::PanelSettings& s) { s.hold = true; }, 11, 2},
      {"IS stopped", [](sim::PanelSettings& s) { s.running = false; }, 17, 0},
      {"IM single", [](sim::PanelSettings& s) { s.continuous = false; }, 18, 0},
      {"TS internal", [](sim::PanelSettings& s) { s.triggerExternal = false; }, 5, 0},
      {"HO code 7", [](sim::PanelSettings& s) { s.holdOff = 7; }, 2, 7},
  };
  for (const auto& c : cases) {
    // Fresh default settings for each case, so no choice carries over into the next.
    sim::PanelSettings s;
    c.set(s);
    EXPECT_EQ(columns(sim::encodeStatusBlock(s, {}))[c.column], c.value) << c.what;
  }
}

TEST(StatusBlock, WhileHoldingTheHeldRangesAreReported) {
  sim::PanelSettings s;
  s.timeBase = 9;
  s.verticalBase = 4;
  s.hold = true;
  s.holdTimeBase = 12;
  s.holdVerticalBase = 6;
  // Column 1 keeps the live time base during hold; only columns 22 and 23 switch to the held
  // ranges.
  auto c = columns(sim::encodeStatusBlock(s, {}));
  EXPECT_EQ(c[1], 9);
  EXPECT_EQ(c[22], 12);
  EXPECT_EQ(c[23], 6);
  // The held values 12 and 6 are still set, yet columns 22 and 23 must go back to the live 9 and
  // 4.
  s.hold = false;
  c = columns(sim::encodeStatusBlock(s, {}));
  EXPECT_EQ(c[22], 9);
  EXPECT_EQ(c[23], 4);
}

TEST(StatusBlock, ReadoutDigitsSignAndDecimalPoint) {
  struct Case {
    int value, decimals;
    int readout, divisor;
  };
  // The last case has more than four digits: it must stop at 9999, not drop a digit and read 2345
  // or 1234.
  const Case cases[] = {{0, 0, 0, 1},        {1234, 0, 1234, 1}, {-56, 0, -56, 1},
                        {1234, 2, 1234, 100}, {7, 4, 7, 10000},   {-9999, 1, -9999, 10},
                        {12345, 0, 9999, 1}};
  for (const auto& c : cases) {
    sim::StatusExtras x;
    x.readout = c.value;
    x.readoutDecimals = c.decimals;
    auto col = columns(sim::encodeStatusBlock({}, x));
    EXPECT_EQ(col[15], c.readout) << c.value;
    EXPECT_EQ(col[16], c.divisor) << c.value;
  }
}

TEST(StatusBlock, PowerOnBlockLiteral) {
  // Comparing whole bytes also covers bits that no column reads, such as byte 12 and the low
  // nibble of byte 4. Byte 7, 0x42, is trigger mode 64 plus hold 2; byte 16, 0xC0, is the bare
  // offset of a zero count.
  const sim::StatusBlock expected = {0x05, 0x80, 0x80, 0x00, 0x07, 0x80, 0x42, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0xC0, 0x05, 0x07, 0x00, 0x00, 0x02, 0x00};
  EXPECT_EQ(sim::encodeStatusBlock({}, {}), expected);
}

}  // namespace
