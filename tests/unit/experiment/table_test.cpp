// The experiment table: the field rules, the value limits from the pulse sequence, and the
// table file read and written, also when it is damaged.
#include <gtest/gtest.h>

#include <string>

#include "core/numtext.h"
#include "experiment/table.h"
#include "pulse/state.h"
#include "signal/state.h"

namespace {

using experiment::ExperimentTable;
using experiment::TableRead;

// Counts from 128 up come out as multiples of 128: 300 gives 2 * 128 = 256, and the huge entry
// gives 78 * 128 = 9984, the largest such multiple with four digits. A count below 1 becomes 1.
// The mode follows the count: 1 means single, more than 1 turns none or single into averaging, and
// Cyclops is kept.
TEST(ExperimentTable, SampleCountIsRoundedAndChoosesTheMode) {
  struct Case {
    long typed;
    sig::ProcessingMode modeBefore;
    long count;
    sig::ProcessingMode mode;
  } cases[] = {
      {300, sig::ModeNone, 256, sig::ModeAverage}, {129, sig::ModeNone, 128, sig::ModeAverage},
      {128, sig::ModeSingle, 128, sig::ModeAverage}, {100, sig::ModeCyclops, 100, sig::ModeCyclops},
      {0, sig::ModeAverage, 1, sig::ModeSingle},     {1, sig::ModeNone, 1, sig::ModeSingle},
      {-5, sig::ModeCyclops, 1, sig::ModeSingle},
      // "6E9" in the four characters of the field: what its files could not hold
      {6'000'000'000, sig::ModeNone, 9984, sig::ModeAverage},
  };
  for (const Case& c : cases) {
    ExperimentTable t;
    t.processingMode = c.modeBefore;
    experiment::applySampleCount(t, c.typed);
    EXPECT_EQ(t.sampleCount, c.count) << c.typed;
    EXPECT_EQ(t.processingMode, c.mode) << c.typed;
  }
}

TEST(ExperimentTable, ProcessingKeyFollowsTheChannelsAndMendsTheCount) {
  ExperimentTable t;
  t.sampleCount = 1;
  EXPECT_TRUE(experiment::applyProcessingKey(t, '3', 1));
  EXPECT_EQ(t.processingMode, sig::ModeAverage) << "one channel: Cyclops is not offered";
  EXPECT_EQ(t.sampleCount, 2);
  EXPECT_TRUE(experiment::applyProcessingKey(t, '3', 2));
  EXPECT_EQ(t.processingMode, sig::ModeCyclops);
  t.sampleCount = 64;
  EXPECT_TRUE(experiment::applyProcessingKey(t, '0', 2));
  EXPECT_EQ(t.processingMode, sig::ModeSingle);
  EXPECT_EQ(t.sampleCount, 1);
  EXPECT_FALSE(experiment::applyProcessingKey(t, '7', 2));
  EXPECT_EQ(t.processingMode, sig::ModeSingle);
  // Every key on one channel and on two: one channel has no vector modes and no Cyclops.
  const struct {
    int key;
    sig::ProcessingMode one, two;
  } keys[] = {{'0', sig::ModeSingle, sig::ModeSingle},
              {'1', sig::ModeAverage, sig::ModeAverage},
              {'2', sig::ModeAverage, sig::ModeAverageVector},
              {'3', sig::ModeAverage, sig::ModeCyclops},
              {'4', sig::ModeAverage, sig::ModeCyclopsVector}};
  for (const auto& k : keys) {
    EXPECT_TRUE(experiment::applyProcessingKey(t, k.key, 1));
    EXPECT_EQ(t.processingMode, k.one) << "one channel, key " << static_cast<char>(k.key);
    EXPECT_TRUE(experiment::applyProcessingKey(t, k.key, 2));
    EXPECT_EQ(t.processingMode, k.two) << "two channels, key " << static_cast<char>(k.key);
  }
}

TEST(ExperimentTable, LimitsFollowThePulseSequence) {
  pulse::PulseTable p;
  p.count = 3;
  // Rows count from 1. The first pair is the delay with its unit and the next number is the width
  // in microseconds, while the limits come back in seconds: a width of 5 gives 5 + 3 = 8 µs, or
  // 8E-6, as the least D2.
  p.rows[1] = {{0, pulse::Seconds}, 5.0f, 1, 5, 0, 0};
  p.rows[2] = {{2, pulse::Milliseconds}, 10.0f, 1, 0, 0, 0};
  p.rows[3] = {{50, pulse::Microseconds}, 20.0f, 1, 0, 0, 0};
  p.WT = 0.5f;
  p.N = 0;
  p.RT = {40, pulse::Microseconds};
  struct Case {
    const char* parameter;
    float N;
    float min, max;
  } cases[] = {
      {"D2", 0, 8E-6f, 0.5f},          // width of pulse 1 + 3 µs .. WT
      {"D3", 0, 13E-6f, 0.5f},         // width of pulse 2 + 3 µs
      {"W2", 0, 2.5E-7f, 47E-6f},      // delay of pulse 3 - 3 µs
      {"W3", 0, 2.5E-7f, 9.999E-5f},   // last pulse without a loop: 1 s, held at 99.99 µs
      {"W3", 5, 2.5E-7f, 37E-6f},      // last pulse with a loop: RT - 3 µs
      {"W1", 0, 2.5E-7f, 9.999E-5f},   // delay of pulse 2 - 3 µs is above 99.99 µs
      {"D9", 0, 13E-6f, 0.5f},         // beyond the sequence: its last pulse, 3
  };
  for (const Case& c : cases) {
    // N is set anew for each case, because a loop changes what follows the last pulse. W3 may then
    // reach only 40 - 3 = 37 µs instead of the fixed 99.99 µs.
    p.N = c.N;
    const experiment::ValueLimits l = experiment::valueLimits(p, c.parameter);
    // The tolerance is one nanosecond, far below the smallest limit of 0.25 µs, so a missing 3 µs
    // margin cannot pass.
    EXPECT_NEAR(l.min, c.min, 1e-9) << c.parameter << " N=" << c.N;
    EXPECT_NEAR(l.max, c.max, 1e-9) << c.parameter << " N=" << c.N;
  }
  EXPECT_FLOAT_EQ(experiment::clampToLimits(1E-6f, {8E-6f, 0.5f}), 8E-6f);
  EXPECT_FLOAT_EQ(experiment::clampToLimits(2.0f, {8E-6f, 0.5f}), 0.5f);
}

// The second argument is the number of pulses in the sequence, so W3 is refused when there are
// two. Pulse 1 is refused for a delay even in a longer sequence, and a name without a number fails
// like one with the wrong letter.
TEST(ExperimentTable, ParameterNamesADelayOrWidthOfPulseTwoOnward) {
  EXPECT_TRUE(experiment::acceptParameter("D2", 2));
  EXPECT_TRUE(experiment::acceptParameter("W2", 3));
  EXPECT_FALSE(experiment::acceptParameter("W3", 2));
  EXPECT_FALSE(experiment::acceptParameter("D1", 3));
  EXPECT_FALSE(experiment::acceptParameter("X2", 3));
  EXPECT_FALSE(experiment::acceptParameter("", 3));
  EXPECT_FALSE(experiment::acceptParameter("DA", 3));
  // All digits after the letter are read, and 0 stands for no number, which cannot clash with a
  // pulse since they count from 1.
  EXPECT_EQ(experiment::parameterPulse("W12"), 12);
  EXPECT_EQ(experiment::parameterPulse("D"), 0);
}

// Values count from 1, so count is also the index of the last one. keepCount looks at the entries
// around that end: a value just below the list extends it, and a 0 at its end shortens it.
TEST(ExperimentTable, CountFollowsTheLastValue) {
  ExperimentTable t;
  t.values[1] = 1, t.values[2] = 2;
  t.count = 2;
  experiment::keepCount(t);
  EXPECT_EQ(t.count, 2) << "a 0 after the last value leaves the list as it was";
  t.values[3] = 3;
  experiment::keepCount(t);
  EXPECT_EQ(t.count, 3) << "a value typed below the list extends it";
  t.values[3] = 0;
  experiment::keepCount(t);
  EXPECT_EQ(t.count, 2) << "a 0 over the last value removes it";
  t.values[1] = t.values[2] = 0;
  experiment::keepCount(t);
  // The second call meets a count of 1 whose only value is 0, the case in which one more step down
  // would leave an empty list.
  experiment::keepCount(t);
  EXPECT_EQ(t.count, 1) << "the count stays at least 1";
}

// Leading blanks go before the cut. In a path only the part after the last backslash is shortened,
// so the drive and directory stay whole.
TEST(ExperimentTable, RootNamesAreCutToFiveCharacters) {
  EXPECT_EQ(experiment::cutRootName("  WATERSAMPLE"), "WATER");
  EXPECT_EQ(experiment::cutRootName("AB"), "AB");
  EXPECT_EQ(experiment::cutRootName("C:\\DATA\\RELAXATION"), "C:\\DATA\\RELAX");
  EXPECT_EQ(experiment::cutRootName(""), "");
}

TEST(ExperimentTableFile, WrittenAndReadBack) {
  ExperimentTable t;
  t.parameter = "W3";
  t.sampleCount = 64;
  t.processingMode = sig::ModeCyclops;
  // The two zeros at the end are counted on purpose, so that writing has something to drop.
  t.values[1] = 1E-5f, t.values[2] = .015f, t.values[3] = 2.5f, t.values[4] = 0, t.values[5] = 0;
  t.count = 5;
  const std::string text = experiment::tableText(t);
  // The mode is stored as 51, the character code of '3', which is the key that chooses Cyclops.
  // Numbers carry a blank on both sides.
  EXPECT_EQ(text, "PROG B\r\nW3\r\n 64 \r\n 51 \r\n 1E-05 \r\n .015 \r\n 2.5 \r\n") << "trailing zeros dropped";
  // Writing also changes the table itself: its count falls from 5 to 3 with the dropped zeros.
  EXPECT_EQ(t.count, 3);
  ExperimentTable back;
  EXPECT_EQ(experiment::readTableText(text, back), TableRead::Read);
  EXPECT_EQ(back.parameter, "W3");
  EXPECT_EQ(back.sampleCount, 64);
  EXPECT_EQ(back.processingMode, sig::ModeCyclops);
  ASSERT_EQ(back.count, 3);
  EXPECT_FLOAT_EQ(back.values[1], 1E-5f);
  EXPECT_FLOAT_EQ(back.values[3], 2.5f);
  EXPECT_EQ(back.values[4], 0);
  EXPECT_EQ(app::pictureText(1E-3f, "##.##^^^^"), " 1.00E-03") << "the form of the list";
}

TEST(ExperimentTableFile, DamagedFilesAreTakenAsFarAsTheyGo) {
  // The 700 values exceed the 600 a table takes. The surplus must be reported while the first 600
  // are kept.
  std::string many = "PROG B\nD2\n4\n49\n";
  for (int i = 1; i <= 700; ++i) many += std::to_string(i) + "E-4\n";
  // count, parameter and mode tell how far reading got. Without the PROG B mark the table keeps
  // its defaults, D2 and mode 0. With it, fields are stored as they are read, so a header cut
  // after D3 still leaves D3. A bad sample count does not stop the reading of later values, but
  // text among the values leaves the count at the two before it.
  struct Case {
    const char* what;
    std::string text;
    TableRead result;
    int count;
    std::string parameter;
    int mode;
  } cases[] = {
      {"empty", "", TableRead::NotTable, 0, "D2", 0},
      {"binary", std::string("\x00\xff\x13PROG B\x01", 10), TableRead::NotTable, 0, "D2", 0},
      {"other first item", "PROG A\nD3\n4\n49\n.1\n", TableRead::NotTable, 0, "D2", 0},
      {"cut in the header", "PROG B\r\nD3\r\n16\r\n", TableRead::HeaderCut, 0, "D3", 0},
      {"only the mark", "PROG B", TableRead::HeaderCut, 0, "D2", 0},
      {"700 values", many, TableRead::TooManyValues, 600, "D2", 49},
      {"text among the values", "PROG B\nD2\n4\n49\n.1\n.2\nabc\n.3\n", TableRead::BadNumber, 2, "D2", 49},
      {"text as the sample count", "PROG B\nD2\nlots\n49\n.1\n", TableRead::BadNumber, 1, "D2", 49},
      {"unknown mode", "PROG B\nd4\n4\n99\n.1\n", TableRead::Read, 1, "D4", 0},
      {"overflowing value", "PROG B\nD2\n4\n49\n.1\n1E+999\n", TableRead::BadNumber, 1, "D2", 49},
      {"relaxation block", "PROG B\nD2\n64\n49\n.1\n.2\nRELAXATION PARAMETERS\n.015\n64\n", TableRead::Read, 2, "D2", 49},
      {"relaxation block cut short", "PROG B\nD2\n64\n49\n.1\nRELAXATION PARAMETERS", TableRead::Read, 1, "D2", 49},
      {"one line, commas", "PROG B,D2,8,49,.1,.2,.3", TableRead::Read, 3, "D2", 49},
  };
  for (const Case& c : cases) {
    ExperimentTable t;
    EXPECT_EQ(experiment::readTableText(c.text, t), c.result) << c.what;
    EXPECT_EQ(t.count, c.count) << c.what;
    EXPECT_EQ(t.parameter, c.parameter) << c.what;
    EXPECT_EQ(static_cast<int>(t.processingMode), c.mode) << c.what;
    // The entry behind the last value has to be 0 even for a full table of 600, since keepCount
    // would take anything else there as one more value.
    EXPECT_EQ(t.values[static_cast<size_t>(t.count) + 1], 0) << c.what;
    // Two results give no notice: a good read, and a file that is no table at all. The other
    // results return a text.
    EXPECT_EQ(experiment::tableReadNotice(c.result).empty(), c.result == TableRead::Read || c.result == TableRead::NotTable)
        << c.what;
  }
  ExperimentTable t;
  size_t at = 0;
  const std::string text = "PROG B\nD2\n64\n49\n.1\nRELAXATION PARAMETERS\n.015\n";
  // The optional third argument receives the position just after the line with the relaxation
  // mark, where a caller can go on reading. The mark also ends the values, so .015 is not added to
  // them.
  experiment::readTableText(text, t, &at);
  EXPECT_EQ(text.substr(at), ".015\n") << "the relaxation values follow the mark";
}

}  // namespace
