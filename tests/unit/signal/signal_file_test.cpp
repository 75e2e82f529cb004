// Signal data files: the stored layout line by line, the round trip of every processing mode,
// the compress factor, the rebuild of the samples with its rounding, the prompts of the save,
// a full disk, the pulse table section, and damaged files that must change nothing.
#include "signal/acquire.h"
#include "signal/signal_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/numtext.h"
#include "device/state.h"
#include "platform/frontend.h"
#include "platform/keys.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "signal/plot.h"
#include "signal/state.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/testpc.h"

namespace {

using testing_support::TestPc;
namespace col = device::col;

using Rig = testing_support::DemoPc;

using testing_support::linesOf;
using testing_support::runs;
using testing_support::typeLine;

// Ends each line with CR LF, the last one too, so a file built from the first few lines stops at a
// line end and not inside a number.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// A signal of `points` points on time base code 5 (1E-04 s/div) and vertical base code 3 (.05
// V/div), with the picture's settings 11..39 in columns 1..29 but for those two codes.
void setSignal(app::App& a, int points) {
  // The scale codes go into both the scope's row 0 and PictureSettings. The round trip compares
  // what it loads with PictureSettings, while the point count is held in row 0 only.
  auto& scope = a.device->scope;
  scope.ScopeSettings[0][col::TimeBase] = 5;
  scope.ScopeSettings[0][col::VerticalBase] = 3;
  scope.ScopeSettings[0][col::PictureBytes] = points;
  for (int c = 1; c <= 29; ++c) scope.PictureSettings[static_cast<size_t>(c)] = 10 + c;
  scope.PictureSettings[col::TimeBase] = 5;
  scope.PictureSettings[col::VerticalBase] = 3;
  auto& b = a.SignalBuffer;
  // Fills the whole buffer and not just the given number of points. The arrays are used from index
  // 1, as the point numbers are.
  for (int i = 1; i <= app::SignalArrays::kPoints; ++i) {
    const auto p = static_cast<size_t>(i);
    // The remainder keeps samples within 0..255. Points 1 to 3 give 7, 14, 21 here and 18, 31, 44
    // in the second channel, the numbers the layout test expects.
    b.samples[0][p] = static_cast<std::int16_t>((i * 7) % 256);
    b.samples[1][p] = static_cast<std::int16_t>((i * 13 + 5) % 256);
    // Halves after the division by the sample count 2 (and by 8 for the phase-cycled modes).
    b.values[0][p] = static_cast<float>(i) * 0.5f;
    // Falls through zero at point 50 and reaches -3996 at point 2048, so negative values are
    // stored and rounded as well.
    b.values[1][p] = -static_cast<float>(i) * 2.0f + 100.0f;
  }
}

// Rows count from 1. Row 1 has a zero delay of its own; in the stored table its place is taken by
// RT, so the first pulse line begins with 60.
void twoPulses(pulse::PulseTable& t) {
  t.count = 2;
  t.rows[1] = {{0, pulse::Seconds}, 10.0f, 1, 0, 0, 0};
  t.rows[2] = {{2.5f, pulse::Milliseconds}, 20.0f, 2, 5, 0, 0};
  t.N = 4;
  t.WT = 0.25f;
  t.RP = 1;
  t.RT = {60, pulse::Microseconds};
  t.group.clear();
}

// The header and data of a hand-made file, with the rest a valid file has.
std::string datFile(const std::string& lines2to5, int points, const std::vector<std::string>& data,
                    const std::string& rest = "comment\r\nPULSE TABLE\r\n") {
  std::string s = "0\r\n" + lines2to5;
  for (int c = 1; c <= 29; ++c) s += app::integerText(c) + "\r\n";
  s += app::integerText(points) + "\r\n";
  for (const auto& d : data) s += d + "\r\n";
  return s + rest;
}

TEST(SignalFileSave, WritesTheStoredLayoutLineByLine) {
  Rig r;
  r.a.config.instruments = 2;
  setSignal(r.a, 3);
  twoPulses(r.a.pulse->table);
  std::string name = "two.dat";
  // The comment ends in a comma and must come out as one unquoted line, just as it was given.
  sig::SaveSignalFile(r.a, name, 5, sig::ModeSingle, {.useGivenComment = true, .comment = "D2: .001,"});
  // Column 1 is the time base code 5 and column 8 the vertical base code 3.
  std::string expected = "0\r\n 1E-04 \r\n .05 \r\n 3 \r\n" + std::string(" 5") + std::string(12, ' ') + " 48" +
                         std::string(11, ' ') + " 2" + std::string(12, ' ') + "\r\n 5 \r\n";
  for (int c = 2; c <= 7; ++c) expected += app::integerText(10 + c) + "\r\n";
  expected += " 3 \r\n";
  for (int c = 9; c <= 29; ++c) expected += app::integerText(10 + c) + "\r\n";
  // The point count is repeated before the data. Single mode stores the samples and not the
  // values: 7 and 18 are samples[0][1] and samples[1][1], side by side because two instruments are
  // configured.
  expected += " 3 \r\n 7   18 \r\n 14   31 \r\n 21   44 \r\nD2: .001,\r\nPULSE TABLE\r\n";
  // The fourth number of a pulse line fits two fields packed by 16: 1 * 16 + 0 = 16 for the first
  // pulse and 2 * 16 + 5 = 37 for the second, whose AC is 5. The third is the unit of the delay, 2
  // for RT's microseconds and 1 for milliseconds.
  expected += "0\r\n0\r\n4,.25,1,80,73\r\n60,10,2,16,0\r\n2.5,20,1,37,0\r\n";
  EXPECT_EQ(r.pc.readFile("two.dat"), expected);
  // The save also leaves the table in TEMPPAR.PLS, with the same text as the section at the end of
  // the signal file.
  EXPECT_EQ(r.pc.readFile("TEMPPAR.PLS"), "0\r\n0\r\n4,.25,1,80,73\r\n60,10,2,16,0\r\n2.5,20,1,37,0\r\n");
  EXPECT_EQ(name, "two.dat");
  // The sequence keeps its own name.
  EXPECT_NE(r.a.pulse->table.fileName.substr(0, 11), "TEMPPAR.PLS");
}

// Every mode, with one and with two channels configured, reads back what was stored.
TEST(SignalFileRoundTrip, EveryModeRebuildsItsSamplesFromWhatWasStored) {
  struct Case {
    sig::ProcessingMode mode;
    int instruments;
  };
  const Case cases[] = {{sig::ModeSingle, 1},  {sig::ModeSingle, 2},        {sig::ModeAverage, 1},
                        {sig::ModeAverage, 2}, {sig::ModeAverageVector, 2}, {sig::ModeCyclops, 1},
                        {sig::ModeCyclopsVector, 2}};
  const int points = 2048;
  const long n = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode)) + ", instruments " + std::to_string(c.instruments));
    Rig r;
    r.a.config.instruments = c.instruments;
    setSignal(r.a, points);
    twoPulses(r.a.pulse->table);
    const auto stored = r.a.SignalBuffer;
    std::string name = "rt.dat";
    sig::SaveSignalFile(r.a, name, n, c.mode, {.useGivenComment = true, .comment = "run A"});
    ASSERT_EQ(r.a.LastError, 0);

    // Read back into a PC whose buffer and settings hold something else.
    Rig back;
    back.a.config.instruments = c.instruments;
    back.a.SignalBuffer.samples[1].fill(99);
    back.a.SignalBuffer.values[1].fill(99);
    std::filesystem::copy_file(r.pc.dir / "rt.dat", back.pc.dir / "rt.dat");
    std::string comment;
    long count = 0;
    sig::ProcessingMode mode = sig::ModeNone;
    int channels = 0;
    ASSERT_EQ(sig::LoadSignalFile(back.a, "RT.DAT", comment, count, mode, channels, false), 1);
    EXPECT_EQ(comment, "run A");
    EXPECT_EQ(count, n);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(channels, c.instruments);
    const auto& row = back.a.device->scope.ScopeSettings[0];
    for (int k = 1; k <= 29; ++k) EXPECT_EQ(row[static_cast<size_t>(k)], r.a.device->scope.PictureSettings[static_cast<size_t>(k)]);
    EXPECT_EQ(row[col::PictureBytes], points);

    const auto& b = back.a.SignalBuffer;
    auto cyclops = stored.samples;
    sig::cyclopsSamples(stored.values, cyclops, points, n);
    const bool both = c.mode == sig::ModeCyclops || ((c.mode == sig::ModeSingle || c.mode == sig::ModeAverage) && c.instruments == 2);
    int wrong = 0;
    for (int i = 1; i <= points; ++i) {
      const auto p = static_cast<size_t>(i);
      for (size_t ch = 0; ch < 2; ++ch) {
        float value = 0;
        long sample = 0;
        if (ch == 1 && !both) {
          value = 0, sample = 0;  // a channel the file does not carry
        } else if (c.mode == sig::ModeSingle) {
          sample = stored.samples[ch][p];
          value = static_cast<float>(sample);
        } else {
          value = stored.values[ch][p];
          // nearbyint: to nearest, halves to even
          const float q = c.mode == sig::ModeCyclopsVector ? value / (4.0f * n) : value / n;
          sample = static_cast<long>(std::nearbyint(q));
          // Cyclops: the samples the run showed of these values.
          if (c.mode == sig::ModeCyclops) sample = cyclops[ch][p];
          if (c.mode != sig::ModeAverage && c.mode != sig::ModeCyclops) sample = std::min(sample, 255L);
        }
        if (b.values[ch][p] != value || b.samples[ch][p] != sample) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A factor of 4 turns 1024 points into 256 sums. Time per division and sample count both grow by
// 4, so dividing a sum by the stored count still gives the mean of its group.
TEST(SignalFileRoundTrip, CompressFactorFourSumsGroupsOfAnAverage) {
  Rig r;
  setSignal(r.a, 1024);
  r.a.pulse->table.count = 0;
  for (int i = 1; i <= 1024; ++i) r.a.SignalBuffer.values[0][static_cast<size_t>(i)] = static_cast<float>(i);
  std::string name = "avg.dat";
  sig::SaveSignalFile(r.a, name, 10, sig::ModeAverage, {.compressFactor = 4});
  auto lines = linesOf(r.pc.readFile("avg.dat"));
  // 35 header lines, 256 data lines, the comment and the section mark. This must hold before the
  // lines are indexed below.
  ASSERT_GE(lines.size(), 35u + 256u + 2u);
  EXPECT_EQ(lines[1], " 4E-04 ");
  EXPECT_EQ(lines[3], " 256 ");
  EXPECT_EQ(lines[4].substr(0, 4), " 40 ");
  EXPECT_EQ(lines[34], " 256 ");
  EXPECT_EQ(lines[35], " 10 ");             // 1 + 2 + 3 + 4
  EXPECT_EQ(lines[35 + 255], " 4090 ");     // 1021 + ... + 1024
  EXPECT_EQ(lines[35 + 256], " ");          // no comment given: a blank
  EXPECT_EQ(lines[35 + 257], "PULSE TABLE");
  EXPECT_EQ(lines.size(), 35u + 256u + 2u);  // an empty sequence adds nothing

  std::string comment;
  long count = 0;
  sig::ProcessingMode mode = sig::ModeNone;
  int channels = 0;
  ASSERT_EQ(sig::LoadSignalFile(r.a, name, comment, count, mode, channels, false), 1);
  // The load returns the stored count, 10 * 4, and not the 10 given to the save; the samples below
  // are divided by it.
  EXPECT_EQ(count, 40);
  const auto& b = r.a.SignalBuffer;
  EXPECT_EQ(r.a.device->scope.ScopeSettings[0][col::PictureBytes], 256);
  EXPECT_EQ(b.values[0][1], 10.0f);
  EXPECT_EQ(b.samples[0][1], 0);    // 10 / 40 = .25
  EXPECT_EQ(b.samples[0][2], 1);    // 26 / 40 = .65
  EXPECT_EQ(b.samples[0][256], 102);  // 4090 / 40 = 102.25
  // The file's scale goes with its signal; the table keeps its entry for the setting.
  EXPECT_FLOAT_EQ(sig::timePerDivision(r.a), 4E-4f);
  EXPECT_FLOAT_EQ(sig::voltsPerDivision(r.a), .05f);
  // Code 5 has its 1E-04 s at index 6, one past the code. Writing the file's 4E-04 there would
  // alter the setting for later pictures as well.
  EXPECT_FLOAT_EQ(device::TimeBaseTable[6], 1E-4f);
  // The integral read-out measures the stored points with the file's time per division: four
  // times that of the setting, as each point stands for four.
  r.a.signal->cursorMode = 2;
  // The cursors span the stored signal, from its first point to its last.
  r.a.signalCursors = {0, 1, 256};
  float fromFile = 0, other = 0;
  sig::showReadouts(r.a, 22, 40, 40, fromFile, other, 0);
  // A new picture replaces the signal, and with it the scale.
  ++r.a.device->scope.pictureSerial;
  EXPECT_FLOAT_EQ(sig::timePerDivision(r.a), 1E-4f);
  // Only the picture serial has changed, so the second read-out measures the same points and
  // cursors with a quarter of the time per division.
  float fromSetting = 0;
  sig::showReadouts(r.a, 22, 40, 40, fromSetting, other, 0);
  // Without this check two read-outs of zero would satisfy the ratio below.
  EXPECT_NE(fromSetting, 0.0f);
  EXPECT_FLOAT_EQ(fromFile, 4 * fromSetting);
}

TEST(SignalFileRoundTrip, OtherModesAreStoredWholeWhateverTheCompressFactor) {
  Rig r;
  setSignal(r.a, 200);
  r.a.pulse->table.count = 0;
  std::string name = "v.dat";
  // If the factor took effect here, the file would show 4E-04 s, 50 points and a count of 12.
  sig::SaveSignalFile(r.a, name, 3, sig::ModeAverageVector, {.compressFactor = 4});
  auto lines = linesOf(r.pc.readFile("v.dat"));
  EXPECT_EQ(lines[1], " 1E-04 ");
  EXPECT_EQ(lines[3], " 200 ");
  EXPECT_EQ(lines[4].substr(0, 3), " 3 ");
  EXPECT_EQ(lines.size(), 35u + 200u + 2u);
}

TEST(SignalFileLoad, RebuildsSamplesAtTheLimitsOfEachMode) {
  Rig r;
  // n = 5: AverageV 300n -> 255; Average 12.5 -> 2 and 17.5 -> 4. Cyclops sums of four pictures
  // a cycle hold the signal's sign reversed, and the baseline (here the zeros of the tail) is
  // taken off as the run does: 0 -> 0, -4n -> 1, 4n -> -1, 10 (-.5) -> 0 and -10 (.5) -> 1, as
  // -floor takes them.
  struct Case {
    sig::ProcessingMode mode;
    std::string data;
    int sample;
  };
  const Case cases[] = {
      {sig::ModeCyclops, " 0   0 ", 0},           {sig::ModeCyclops, "-20 -20", 1},     {sig::ModeCyclops, " 20 20 ", -1},
      {sig::ModeCyclops, " 10 10 ", 0},           {sig::ModeCyclops, "-10 -10", 1},
      {sig::ModeAverageVector, " 1500 ", 255},    {sig::ModeCyclopsVector, " 6000 ", 255}, {sig::ModeAverage, " 12.5 ", 2},
      {sig::ModeAverage, " 17.5 ", 4},            {sig::ModeSingle, " 300 ", 300},
  };
  for (const Case& c : cases) {
    const std::string code = std::to_string(static_cast<int>(c.mode));
    SCOPED_TRACE(code + ":" + c.data);
    std::vector<std::string> data(10, c.mode == sig::ModeCyclops ? " 0 0 " : " 0 ");
    data[0] = c.data;
    r.pc.writeFile("L.DAT", datFile(" 1E-03 \r\n 1 \r\n 10 \r\n 5  " + code + "  1\r\n", 10, data));
    std::string comment;
    long count = 0;
    sig::ProcessingMode mode = sig::ModeNone;
    int channels = 0;
    ASSERT_EQ(sig::LoadSignalFile(r.a, "L.DAT", comment, count, mode, channels, false), 1);
    EXPECT_EQ(r.a.SignalBuffer.samples[0][1], c.sample);
  }
}

// Damaged or foreign files: the notice, a beep, and nothing changed.
TEST(SignalFileLoad, RefusesDamagedFilesAndChangesNothing) {
  Rig good;
  setSignal(good.a, 4);
  std::string name = "g.dat";
  sig::SaveSignalFile(good.a, name, 2, sig::ModeCyclops, {});
  const std::string valid = good.pc.readFile("g.dat");
  const auto lines = linesOf(valid);
  auto with = [&lines](size_t index, const std::string& line) {
    auto l = lines;
    l[index] = line;
    return joined(l);
  };
  auto cut = [&lines](size_t count) { return joined(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(count))); };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"two bytes", "0\r"},
      {"first item 1", with(0, "1")},
      {"first item a text", with(0, "zero")},
      {"cut in the header", cut(20)},
      {"cut after line 5", cut(5)},
      {"cut in the data", cut(37)},
      {"line 4 above 2048", with(3, " 2049 ")},
      {"line 4 negative", with(3, "-1 ")},
      {"line 35 above 2048", with(34, " 4096 ")},
      {"line 35 negative", with(34, "-4 ")},
      {"text for the time base", with(1, "fast")},
      {"text for a setting", with(10, "x")},
      {"text for a value", with(36, " 1 abc")},
      {"channel Y missing", with(36, " 1 ")},
      {"mode 53", with(4, " 2  53  1")},
      {"negative sample count", with(4, "-2  51  1")},
      {"a setting beyond 16 bits", with(8, " 70000 ")},
      {"a value beyond a single", with(35, " 1E+39  0 ")},
      {"a sample beyond 16 bits", with(35, " 1E+09  0 ")},
      {"binary bytes", std::string("0\r\n\x01\xff\x00\x7f\x80\x1a\r\n\xfe", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.pc.writeFile("BAD.DAT", c.text);
    setSignal(r.a, 4);
    const auto buffer = r.a.SignalBuffer;
    const auto settings = r.a.device->scope.ScopeSettings;
    std::string comment = "kept";
    long count = 7;
    auto mode = static_cast<sig::ProcessingMode>(1);  // no mode: it must stay as it was
    int channels = 3;
    const int beeps = r.pc.frontend.beeps();
    r.pc.frontend.type(' ');  // the refusal stays until a key
    EXPECT_EQ(sig::LoadSignalFile(r.a, "BAD.DAT", comment, count, mode, channels, true), 0);
    EXPECT_EQ(r.pc.at(10, 20, 18), "Not valid DAT File");
    EXPECT_EQ(r.pc.frontend.keysLeft(), 0u);
    EXPECT_EQ(r.pc.frontend.beeps(), beeps + 1);
    EXPECT_TRUE(r.a.SignalBuffer.samples == buffer.samples && r.a.SignalBuffer.values == buffer.values);
    EXPECT_EQ(r.a.device->scope.ScopeSettings, settings);
    EXPECT_FALSE(r.a.signal->fileScale.active);
    EXPECT_EQ(comment, "kept");
    EXPECT_EQ(count, 7);
    EXPECT_EQ(static_cast<int>(mode), 1);
    EXPECT_EQ(channels, 3);
  }
  Rig none;
  std::string comment;
  long count = 0;
  sig::ProcessingMode mode = sig::ModeNone;
  int channels = 0;
  none.pc.frontend.type(' ');
  EXPECT_EQ(sig::LoadSignalFile(none.a, "MISSING.DAT", comment, count, mode, channels, false), 0);
  EXPECT_EQ(none.pc.at(10, 20, 18), "Not valid DAT File");
}

TEST(SignalFileLoad, SampleCountZeroTakesOverThePointsAndScaleOnly) {
  Rig r;
  setSignal(r.a, 4);
  const auto buffer = r.a.SignalBuffer;
  r.pc.writeFile("Z.DAT", datFile(" 5E-03 \r\n 2 \r\n 77 \r\n 0  49  1\r\n", 2, {" 1 ", " 2 "}));
  std::string comment;
  long count = 9;
  sig::ProcessingMode mode = sig::ModeNone;
  int channels = 0;
  // The notice waits for its key.
  EXPECT_FALSE(runs([&] { sig::LoadSignalFile(r.a, "Z.DAT", comment, count, mode, channels, false); }));
  EXPECT_EQ(r.pc.at(24, 25, 38), "NO MEASUREMENTS SAVED, PRESS ANY KEY !");
  r.pc.frontend.type(' ');
  // The result is 0 as for a refused file, but here the count, the points and the scale have
  // changed. A caller can tell the two apart by the count.
  EXPECT_EQ(sig::LoadSignalFile(r.a, "Z.DAT", comment, count, mode, channels, false), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(r.a.device->scope.ScopeSettings[0][col::PictureBytes], 77);
  // The file holds 1 for this column, so the 5 shows that its settings were not taken; the time
  // per division below comes from the file's scale instead.
  EXPECT_EQ(r.a.device->scope.ScopeSettings[0][col::TimeBase], 5);
  EXPECT_FLOAT_EQ(sig::timePerDivision(r.a), 5E-3f);
  EXPECT_FLOAT_EQ(sig::voltsPerDivision(r.a), 2.0f);
  EXPECT_TRUE(r.a.SignalBuffer.samples == buffer.samples && r.a.SignalBuffer.values == buffer.values);
}

TEST(SignalFileLoad, OffersThePulseTableOfTheFile) {
  Rig r;
  setSignal(r.a, 2);
  twoPulses(r.a.pulse->table);
  std::string name = "p.dat";
  // The comment equals the section mark, so a load that merely searched for the first such line
  // would start the pulse table too early.
  sig::SaveSignalFile(r.a, name, 1, sig::ModeSingle, {.useGivenComment = true, .comment = "PULSE TABLE"});
  const pulse::PulseTable saved = r.a.pulse->table;
  // Kept for the damaged copy below, which is cut after the last section mark and its line end, 11
  // + 2 = 13 characters. The search runs from the end because the first match is the comment.
  const std::string file = r.pc.readFile("p.dat");

  std::string comment;
  long count = 0;
  sig::ProcessingMode mode = sig::ModeNone;
  int channels = 0;
  // Sets the count to 1 before each load, so a table that was kept (1) differs from one that was
  // read (2), and queues the single key that answers the question.
  auto reload = [&](char answer) {
    r.a.pulse->table.count = 1;
    r.pc.frontend.type(static_cast<KeyCode>(answer));
    return sig::LoadSignalFile(r.a, "p.dat", comment, count, mode, channels, true);
  };
  EXPECT_EQ(reload('n'), 1);
  EXPECT_EQ(r.a.pulse->table.count, 1);
  EXPECT_EQ(comment, "PULSE TABLE");  // a comment of that text is no section mark
  EXPECT_EQ(reload('y'), 1);
  const auto& t = r.a.pulse->table;
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.rows[2].delay.mantissa, saved.rows[2].delay.mantissa);
  EXPECT_EQ(t.rows[2].AC, 5);
  // RT comes back from the delay of the first pulse line, where the save put it.
  EXPECT_EQ(t.RT.mantissa, 60);
  EXPECT_EQ(t.WT, saved.WT);

  // A damaged table section leaves the table as it was; the signal still loads.
  r.pc.writeFile("p.dat", file.substr(0, file.rfind("PULSE TABLE") + 13) + "3\r\n87\r\n");
  EXPECT_EQ(reload('y'), 1);
  EXPECT_EQ(r.a.pulse->table.count, 1);
  // Each load used up its one key, so the question was asked for the damaged section too.
  EXPECT_EQ(r.pc.frontend.keysLeft(), 0u);
}

TEST(SignalFileSave, AsksForANameAndACommentAndForOverwriting) {
  Rig r;
  setSignal(r.a, 2);
  r.pc.writeFile("OLD.dat", "old");
  std::string name;
  // An empty answer writes nothing.
  r.pc.frontend.type(key::Enter);
  sig::SaveSignalFile(r.a, name, 1, sig::ModeSingle, {.askComment = true, .confirmOverwrite = true});
  EXPECT_EQ(name, "");
  // Nothing was written under any name, and the existing file is still the only one.
  EXPECT_EQ(r.a.pc.fs.list("*.DAT"), std::vector<std::string>{"OLD.dat"});

  // An existing name answered No asks again; the typed name is cut to eight characters.
  typeLine(r.pc, "old");
  // Answers the overwrite question for old.dat; the next typed line is then a second name and not
  // the comment.
  r.pc.frontend.type('N');
  typeLine(r.pc, "abcdefghij.xyz");
  typeLine(r.pc, "first  test");
  sig::SaveSignalFile(r.a, name, 1, sig::ModeSingle, {.askComment = true, .confirmOverwrite = true});
  // The typed extension is dropped for .dat, and the caller gets the final name back through its
  // argument.
  EXPECT_EQ(name, "abcdefgh.dat");
  EXPECT_EQ(r.pc.readFile("OLD.dat"), "old");
  auto lines = linesOf(r.pc.readFile("abcdefgh.dat"));
  // Two points put the comment at index 35 + 2 = 37. Its double blank is kept.
  EXPECT_EQ(lines[37], "first  test");
  // The prompt row must be blank again once the save is done.
  EXPECT_EQ(r.pc.row(23).find_first_not_of(' '), std::string::npos);

  // A name with nothing before its dot is no name: the notice, and the name is asked again.
  name.clear();
  // The save asks for a name only when it is given an empty one, hence the clearing before this.
  // The blank dismisses the notice and the empty line then ends the asking.
  typeLine(r.pc, ".x");
  r.pc.frontend.type(' ');
  typeLine(r.pc, "");
  sig::SaveSignalFile(r.a, name, 1, sig::ModeSingle, {.confirmOverwrite = true});
  EXPECT_EQ(name, "");
  EXPECT_FALSE(r.pc.hasFile(".dat"));

  // Without the question an existing file is replaced silently.
  name = "old.dat";
  sig::SaveSignalFile(r.a, name, 1, sig::ModeSingle, {});
  EXPECT_EQ(linesOf(r.pc.readFile("OLD.dat"))[0], "0");
  // No keys were queued for the silent save and none are left from the dialogues before, so each
  // question took just its own answer.
  EXPECT_EQ(r.pc.frontend.keysLeft(), 0u);
}

TEST(SignalFileSave, AFailedSaveKeepsTheOlderFileOfThatName) {
  for (const char* full : {"TEMPPAR.PLS", "S.DAT"}) {
    SCOPED_TRACE(full);
    Rig r;
    setSignal(r.a, 2);
    twoPulses(r.a.pulse->table);
    r.pc.writeFile("S.DAT", "an older signal");
    r.pc.fs.setFaults({{.mask = full, .steps = static_cast<unsigned>(plat::FileStep::Write), .err = ENOSPC}});
    r.pc.frontend.type(' ');  // for "DISK FULL, PRESS ANY KEY !"
    std::string name = "s.dat";
    sig::SaveSignalFile(r.a, name, 1, sig::ModeSingle, {});
    EXPECT_EQ(r.a.AbortStatus, 61);
    EXPECT_EQ(r.a.LastError, plat::doserr::DiskFull);
    EXPECT_EQ(r.pc.readFile("S.DAT"), "an older signal");
    for (const auto& e : std::filesystem::directory_iterator(r.pc.dir))
      EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
  }
}

TEST(SignalFileNames, NumberedNames) {
  EXPECT_EQ(sig::SignalFileNumber(7), "007");
  EXPECT_EQ(sig::SignalFileNumber(42), "042");
  // Numbers above 999 keep their last three digits, so 1234 and 234 give the same name.
  EXPECT_EQ(sig::SignalFileNumber(1234), "234");
  auto s = sig::SplitSignalFileName("TEMP001.dat");
  EXPECT_EQ(s.root, "TEMP");
  EXPECT_EQ(s.number, 1);
  EXPECT_EQ(s.extension, ".dat");
  // The digits of the extension do not count: the number is taken from the end of the root, and
  // .003 stays text.
  s = sig::SplitSignalFileName("AB012.003");
  EXPECT_EQ(s.root, "AB");
  EXPECT_EQ(s.number, 12);
  EXPECT_EQ(s.extension, ".003");
  s = sig::SplitSignalFileName("FELIX.DAT");
  EXPECT_EQ(s.root, "FELIX");
  // -1 marks a name that does not end in a number; the root is then the whole name before the dot.
  EXPECT_EQ(s.number, -1);
}

TEST(SignalFileNames, FileExistsWhenItCanBeRead) {
  Rig r;
  r.pc.writeFile("HERE.DAT", "0");
  EXPECT_TRUE(sig::FileExists(r.a, "here.dat"));
  EXPECT_FALSE(sig::FileExists(r.a, "gone.dat"));
  // The pattern would match HERE.DAT, but a pattern is not the name of a file.
  EXPECT_FALSE(sig::FileExists(r.a, "*.dat"));
  EXPECT_FALSE(sig::FileExists(r.a, "../here.dat"));
}

}  // namespace
