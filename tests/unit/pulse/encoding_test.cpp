// Records, registers and frames of the pulse programmer, against byte values worked out by hand
// from the programmer's memory layout.
#include "pulse/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using pulse::Microseconds;
using pulse::Milliseconds;
using pulse::PulseTable;

struct TimeCase {
  double us;
  int exponent;
  int mantissa;
};

TEST(PulseEncoding, TimesKeepTwoDigitsInTheirRange) {
  const TimeCase cases[] = {
      {50, 0, 48},         // finest range: sent 2 low
      {3, 0, 1},           {99, 0, 97},
      {100, 1, 10},        {500, 1, 50},
      {2000, 2, 20},       {12e6, 6, 12},
      {110000, 4, 11},     {49000, 3, 49},
      {5, 0, 3},           {99e6, 6, 99},
      {996, 1, 100},  // rounds up within its range, still fits the 7 bits
  };
  for (const auto& c : cases) {
    pulse::TimeCode t = pulse::encodeTime(c.us);
    EXPECT_EQ(t.exponent, c.exponent) << c.us;
    EXPECT_EQ(t.mantissa, c.mantissa) << c.us;
  }
}

TEST(PulseEncoding, ExponentBitsGoToBit7OfR1R2R3) {
  struct Case {
    double us;
    int r1High, r2High, r3High, r3Low;
  };
  const Case cases[] = {
      {50, 0, 0, 0, 48},        // b = 0
      {500, 0, 0, 1, 50},       // b = 1: R3 = 128 + 50
      {2000, 0, 1, 0, 20},      // b = 2: R2
      {49000, 0, 1, 1, 49},     // b = 3: R2 and R3
      {110000, 1, 0, 0, 11},    // b = 4: R1
      {12e6, 1, 1, 0, 12},      // b = 6: R1 and R2
  };
  for (const auto& c : cases) {
    pulse::Record r = pulse::makeRecord(0, 0, pulse::encodeTime(c.us), 0);
    EXPECT_EQ(r[0] >> 7, c.r1High) << c.us;
    EXPECT_EQ(r[1] >> 7, c.r2High) << c.us;
    EXPECT_EQ(r[2] >> 7, c.r3High) << c.us;
    EXPECT_EQ(r[2] & 0x7F, c.r3Low) << c.us;
  }
  EXPECT_EQ(pulse::makeRecord(0, 0, pulse::encodeTime(500), 0)[2], 128 + 50);
}

TEST(PulseEncoding, WidthsInHundredthsAboveAQuarterMicrosecondWithInvertedHundredths) {
  struct Case {
    float width;
    int r2, r1Low;
  };
  const Case cases[] = {
      {1.00f, 0, 52},    // h = 75, 75 XOR 127
      {0.25f, 0, 127},   // h = 0
      {99.99f, 99, 53},  // h = 74
      {3.5f, 3, 25 ^ 127},
      {0.1f, 0, 127},    // below the range: the shortest width
  };
  for (const auto& c : cases) {
    PulseTable t;
    t.rows[1].width = c.width;
    pulse::Record r = pulse::pulseRecord(t, 1);
    EXPECT_EQ(r[1] & 0x7F, c.r2) << c.width;
    EXPECT_EQ(r[0] & 0x7F, c.r1Low) << c.width;
  }
}

TEST(PulseEncoding, ChannelByte) {
  struct Case {
    int mc, ac, fa, fb, byte;
  };
  const Case cases[] = {
      {2, 5, 1, 0, 101},  // 5 + 32 + 64
      {0, 0, 0, 0, 0},    {1, 0, 0, 0, 4},   {4, 0, 0, 0, 7},
      {0, 8, 0, 0, 56},   {0, 0, 0, 1, 128}, {1, 5, 0, 0, 36},
      {9, 3, 2, 7, 0},    // values outside the channels switch nothing
  };
  for (const auto& c : cases) {
    pulse::PulseRow row;
    row.MC = c.mc;
    row.AC = c.ac;
    row.FA = c.fa;
    row.FB = c.fb;
    EXPECT_EQ(pulse::channelByte(row), c.byte) << c.mc << " " << c.ac;
  }
}

TEST(PulseEncoding, HeaderTimeAndPrescalerFromTheWaitTime) {
  struct Case {
    float wt;
    double headerUs;
    int prescaler;
  };
  const Case cases[] = {
      {0.11f, 110000, 16},  {0.05f, 49000, 16}, {0.001f, 5, 16},       {0.1f, 100000, 16},
      {99.0f, 99e6, 16},    {100.0f, 5, 16},    {131.072f, 5, 9},      {262.144f, 5, 10},
      {8388.608f, 5, 15},   {0.0011f, 100, 16},  // 1100 - 1000
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(pulse::headerTimeUs(c.wt), c.headerUs, 0.01) << c.wt;
    EXPECT_EQ(pulse::prescalerByte(c.wt), c.prescaler) << c.wt;
  }
}

TEST(PulseEncoding, HeaderRecord) {
  PulseTable t;
  t.WT = 0.11f;
  pulse::Record r = pulse::headerRecord(t);
  EXPECT_EQ(r[0], 0x80 | 78);  // b = 4
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 11);
  EXPECT_EQ(r[3], 0);
  t.WT = 0.001f;
  r = pulse::headerRecord(t);
  EXPECT_EQ(r[0], 78);
  EXPECT_EQ(r[2], 3);  // 5 µs
}

PulseTable threePulses() {
  PulseTable t;
  t.count = 3;
  t.rows[1] = {{0, Microseconds}, 1.0f, 1, 5, 0, 0};
  t.rows[2] = {{500, Microseconds}, 10.0f, 2, 0, 1, 0};  // 500 µs after pulse 1 (not normalized: fine here)
  t.rows[3] = {{2, Milliseconds}, 99.99f, 3, 0, 0, 0};   // 2 ms after pulse 2
  t.N = 0;
  t.WT = 0.11f;
  t.RP = 2;
  t.RT = {10, Microseconds};
  return t;
}

TEST(PulseEncoding, ThreePulseMemoryFrame) {
  PulseTable t = threePulses();
  EXPECT_EQ(pulse::recordAddress(3, 0), 240);
  EXPECT_EQ(pulse::recordAddress(3, 1), 244);
  EXPECT_EQ(pulse::recordAddress(3, 3), 252);

  std::vector<pulse::Frame> frames = pulse::memoryFrames(t);
  ASSERT_EQ(frames.size(), 1u);
  const pulse::Frame& f = frames[0];
  const std::vector<std::uint8_t> expected = {
      18,   0x00, 240,                        // L, address
      0xCE, 0x00, 11,   0x00,                 // header: 78 | b4, 110 ms
      52,   0x00, 0x80 | 50, 4 + 32,          // pulse 1: 1 µs, then 500 µs, MC 1 AC 5
      52,   0x89, 20,   5 + 64,               // pulse 2: 9.75 µs, then 2 ms (b = 2), MC 2, FA
      53,   99,   0x80 | 10, 6,               // pulse 3: N = 0: round(99.99 + 0.499) + 1 = 101 µs
  };
  ASSERT_EQ(f.body.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::uint8_t>(f.body.begin(), f.body.end() - 1), expected);
  unsigned sum = 0;
  for (size_t i = 1; i < expected.size(); ++i) sum += expected[i];
  EXPECT_EQ(f.checksum(), sum % 256);
  EXPECT_EQ(f.body.size() - 4, 16u);  // 16 data bytes
}

TEST(PulseEncoding, RegisterFrames) {
  PulseTable t = threePulses();
  t.N = 4;
  using V = std::vector<std::uint8_t>;
  auto body = [](const pulse::Frame& f) { return V(f.body.begin(), f.body.end() - 1); };
  EXPECT_EQ(body(pulse::counterFrame(t)), (V{5, 0x03, 0x00, 0, 5, 239}));
  EXPECT_EQ(body(pulse::counterOnlyFrame(t)), (V{4, 0x03, 0x00, 0, 5}));
  EXPECT_EQ(body(pulse::prescalerFrame(t)), (V{3, 0x03, 0xFF, 16}));
  EXPECT_EQ(body(pulse::loopFrame(t)), (V{3, 0x01, 0xFF, 247}));  // pulse 2 at 248
  EXPECT_EQ(pulse::counterFrame(t).checksum(), (0x03 + 0 + 5 + 239) % 256);
  EXPECT_EQ(pulse::loopFrame(t).checksum(), (0x01 + 0xFF + 247) % 256);

  t.N = 9999;
  EXPECT_EQ(body(pulse::counterOnlyFrame(t)), (V{4, 0x03, 0x00, 0x27, 0x10}));  // 10000
  t.RP = 0;  // no loop: the loop address of pulse 1
  EXPECT_EQ(pulse::loopAddressByte(t), 243);
}

TEST(PulseEncoding, LastRecordFollowsRTWithALoopAndTheWidthWithout) {
  PulseTable t = threePulses();
  t.N = 2;
  t.RT = {50, Microseconds};
  EXPECT_EQ(pulse::followingTimeUs(t, 3), 50);
  t.RT = {1, Milliseconds};
  EXPECT_EQ(pulse::followingTimeUs(t, 3), 1000);
  t.N = 0;
  t.rows[3].width = 5.0f;
  EXPECT_EQ(pulse::followingTimeUs(t, 3), 6);  // round(5.499) + 1
  t.rows[3].width = 5.01f;
  EXPECT_EQ(pulse::followingTimeUs(t, 3), 7);
  t.rows[3].width = 0.25f;
  EXPECT_EQ(pulse::followingTimeUs(t, 3), 3);  // at least 3
  pulse::Frame f = pulse::recordFrame(t, 3);
  EXPECT_EQ(f.body[0], 6);
  EXPECT_EQ(f.body[2], 252);
}

TEST(PulseEncoding, MemoryFramesOfAFullMemoryStayWithinTheLengthByte) {
  // 63 pulses and the header are 256 bytes: with the address that is more than one length byte
  // can count, so the memory goes in two frames.
  PulseTable t;
  t.count = 63;
  for (int k = 1; k <= 63; ++k) t.rows[k] = {{static_cast<float>(10 + k), Microseconds}, 1.0f, 1, 0, 0, 0};
  std::vector<pulse::Frame> frames = pulse::memoryFrames(t);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].body[0], 4 * 63 + 2);
  EXPECT_EQ(frames[0].body[2], 0);  // header at address 0
  EXPECT_EQ(frames[1].body[0], 6);
  EXPECT_EQ(frames[1].body[2], 252);
  std::vector<std::uint8_t> image;
  for (const auto& f : frames) image.insert(image.end(), f.body.begin() + 3, f.body.end() - 1);
  ASSERT_EQ(image.size(), 256u);
  for (int k = 0; k <= 63; ++k) {
    pulse::Record r = pulse::pulseRecord(t, k);
    EXPECT_TRUE(std::equal(r.begin(), r.end(), image.begin() + 4 * k)) << k;
  }
  EXPECT_EQ(pulse::counterFrame(t).body[5], 0xFF);  // start one below address 0

  t.count = 62;  // 4 x 62 + 6 = 254 still fits one frame
  frames = pulse::memoryFrames(t);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].body[0], 254);
  EXPECT_EQ(frames[0].body[2], 4);
}

}  // namespace
