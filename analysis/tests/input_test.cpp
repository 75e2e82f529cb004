// Reading the program's files, and refusing what cannot be fitted with the file and line.
#include "analysis/cli.h"
#include "analysis/input.h"
#include "fit_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fit {
namespace {

using testing::ScratchDir;

// Parses the content from memory: the name is handed on as a label and no such file has to exist.
Dataset read(const std::string& name, const std::string& content, ReadOptions o = {}) {
  std::istringstream in(content);
  return readDataset(name, in, o);
}

TEST(FitInput, ResultTableInTheProgramsNumberText) {
  // Parameter value, 0, integral X at the next print zone, integral Y; CR LF line ends.
  const std::string table =
      " 1.77E-03  0  .8123         -1.15E-04 \r\n"
      " .00377  0  .61          2E-05 \r\n"
      "\r\n"
      " 6.08E-03,0,.4,7 \r\n";
  // The rows mix exponents, numbers without a leading zero, blanks and commas as separators, and a
  // blank line, all of which the reader has to take in one table.
  Dataset d = read("TEMP.RES", table);
  EXPECT_EQ(d.kind, Kind::ResultTable);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_DOUBLE_EQ(d.t[0], 1.77e-3);
  EXPECT_DOUBLE_EQ(d.y[0], 0.8123);
  EXPECT_DOUBLE_EQ(d.t[2], 6.08e-3);
  EXPECT_EQ(d.line[2], 4);
  ReadOptions y;
  // Columns count from 1. Without the option the signal comes from column 3, the integral X;
  // column 4 of the second row holds 2E-05.
  y.signalColumn = 4;
  EXPECT_DOUBLE_EQ(read("TEMP.RES", table, y).y[1], 2e-5);
}

// A signal file as the program writes it: 35 header lines, the points of its mode, the comment
// and the pulse table.
std::string signalFile(int mode, double scans, const std::vector<std::string>& points) {
  std::ostringstream s;
  s << "0\r\n 1E-04 \r\n .5 \r\n " << points.size() << " \r\n " << scans << "            " << mode << "            1 \r\n";
  for (int c = 1; c <= 29; ++c) s << " " << (c == 9 ? 128 : 0) << " \r\n";
  s << " " << points.size() << " \r\n";
  for (const std::string& p : points) s << p << "\r\n";
  s << "D2: .001,\r\nPULSE TABLE\r\n 2 \r\n";
  return s.str();
}

TEST(FitInput, SignalFileModesGiveVoltsAgainstTheTimeBase) {
  // Zero line 256 - 128; 30 steps per division of .5 V; 20 points per division of 1E-4 s.
  Dataset single = read("a.dat", signalFile(48, 1, {" 158  98", " 143  113", " 128  128"}));
  ASSERT_EQ(single.size(), 3u);
  EXPECT_DOUBLE_EQ(single.t[1], 1e-4 / 20);
  EXPECT_DOUBLE_EQ(single.y[0], 30 * 0.5 / 30);
  ReadOptions y;
  y.channel = 'Y';
  EXPECT_DOUBLE_EQ(read("a.dat", signalFile(48, 1, {" 158  98", " 143  113"}), y).y[0], -0.5);
  // Average: sums over the scans.
  Dataset avg = read("b.DAT", signalFile(49, 10, {" 1580", " 1430"}));
  EXPECT_DOUBLE_EQ(avg.y[0], 0.5);
  EXPECT_DOUBLE_EQ(avg.y[1], 0.25);
  // Samples at the digitiser's end in every scan (the receiver saturated after the pulse) are
  // said to be clipped, as far as they lie in the window.
  const std::string saturated = signalFile(49, 10, {" 2550", " 2550", " 1430", " 0"});
  ASSERT_EQ(read("s.dat", saturated).warnings.size(), 1u);
  EXPECT_EQ(read("s.dat", saturated).warnings[0].substr(0, 40), "3 of the points (the last at t = 1.5e-05");
  ReadOptions late;
  late.from = 6e-6;
  late.to = 1.2e-5;
  EXPECT_TRUE(read("s.dat", saturated, late).warnings.empty());
  EXPECT_TRUE(avg.warnings.empty());
  // Cyclops: sums of four phases per scan around zero, the signal's sign reversed in them.
  EXPECT_DOUBLE_EQ(read("c.dat", signalFile(51, 2, {" -240  8"})).y[0], 30 * 0.5 / 30);
}

// The sample count as the note says it: a Cyclops count is of cycles of four scans.
TEST(FitInput, SignalFileNoteCountsScansOrCycles) {
  struct Case {
    int mode;
    double count;
    const char* expected;
  } cases[] = {
      {48, 1, "signal file, Single, 1 scan, "},
      {49, 16, "signal file, Average, 16 scans, "},
      {51, 2, "signal file, Cyclops, 2 cycles (8 scans), "},
      {52, 1, "signal file, CyclopsV, 1 cycle (4 scans), "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Dataset d = read("n.dat", signalFile(c.mode, c.count, {" 1  1", " 2  2"}));
    ASSERT_FALSE(d.notes.empty());
    EXPECT_EQ(d.notes[0].rfind(c.expected, 0), 0u) << d.notes[0];
  }
}

TEST(FitInput, SeriesSummaryAndColumns) {
  // The two rows straddle midnight and the turn of the year, so the 30 s between them come out
  // only if the date is read along with the clock time.
  Dataset s = read("TEMP.RES", " 1            23:59:50      12-31-2026     .1523 \r\n 2            00:00:20      01-01-2027     .1544 \r\n");
  EXPECT_EQ(s.kind, Kind::SeriesSummary);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(s.t[1], 30);
  EXPECT_DOUBLE_EQ(s.y[1], 0.1544);

  ReadOptions o;
  o.sigmaColumn = 3;
  Dataset c = read("echoes.csv", "time,signal,sigma\n# echo train\n0.01,1.0,0.02\n0.02;0.9;0.01\n", o);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_DOUBLE_EQ(c.y[1], 0.9);
  EXPECT_DOUBLE_EQ(c.sigma[1], 0.01);
  EXPECT_EQ(c.line[1], 4);
}

// The time falls back from .02 to .01 on the third line, which is refused as unsorted unless
// repeats are allowed. With the option all four points are kept, not averaged into two.
TEST(FitInput, RepeatedPassesNeedTheirOption) {
  const std::string twoPasses = " .01 0 1 0\n .02 0 .5 0\n .01 0 1 0\n .02 0 .5 0\n";
  EXPECT_THROW(read("TEMP.RES", twoPasses), InputError);
  ReadOptions o;
  o.repeats = true;
  EXPECT_EQ(read("TEMP.RES", twoPasses, o).size(), 4u);
}

// The content with its line `number` (from 1) replaced.
std::string withLine(const std::string& content, int number, const std::string& line) {
  std::size_t begin = 0;
  for (int k = 1; k < number; ++k) begin = content.find('\n', begin) + 1;
  return content.substr(0, begin) + line + "\r" + content.substr(content.find('\n', begin));
}

// Every kind of bad input: exit status 2 and a message that names the file and the line.
TEST(FitInput, BadInputIsRefusedWithFileAndLine) {
  std::string million;
  million.reserve(20u << 20);
  for (int i = 0; i < 1000000; ++i) million += std::to_string(i * 1e-6) + " 0 " + std::to_string(1.0 / (1 + i)) + " 0\n";
  struct Case {
    const char* name;
    std::string content;
    const char* expected;  // after "nmr-fit: <dir>/"
  } cases[] = {
      {"empty.res", "", "empty.res: is empty"},
      {"blank.res", "\r\n\r\n", "blank.res:2: holds no points"},
      {"one.res", " .01 0 1 0\r\n", "one.res:1: 1 point: the model t2 needs at least 4"},
      {"equal.res", " .01 0 1 0\n .02 0 1 0\n .03 0 1 0\n .04 0 1 0\n", "equal.res:1: all 4 signals equal 1"},
      {"nan.res", " .01 0 1 0\n .02 0 nan 0\n", "nan.res:2: signal nan is not a finite number"},
      {"inf.res", " .01 0 1 0\n inf 0 .5 0\n", "inf.res:2: time inf is not a finite number"},
      {"negative.res", " -.01 0 1 0\n .02 0 .5 0\n", "negative.res:1: negative time -0.01"},
      {"unsorted.res", " .01 0 1 0\n .03 0 .5 0\n .02 0 .7 0\n", "unsorted.res:3: time 0.02 is below 0.03 of line 2"},
      {"duplicate.res", " .01 0 1 0\n .02 0 .5 0\n .02 0 .4 0\n", "duplicate.res:3: time 0.02 repeats line 2"},
      {"word.res", " .01 0 1 0\n .02 0 half 0\n", "word.res:2: \"half\" is not a number"},
      {"short.res", " .01 0 1 0\n .02 0\n", "short.res:2: has 2 items; the signal column 3 is missing"},
      {"one.txt", " .01\n .02\n", "one.txt:1: has 1 item; column 2 is missing"},
      {"million.res", million, "million.res:100001: 1000000 points: more than the 100000"},
      {"tiny.dat", "0\n", "tiny.dat:1: not a valid signal file: shorter than 3 bytes"},
      {"one.dat", "1\r\n 1E-04 \r\n", "one.dat:1: not a valid signal file: its first item is not 0"},
      {"none.dat", signalFile(49, 0, {" 1"}), "none.dat:5: no measurements saved"},
      {"cut.dat", signalFile(49, 4, {" 1", " 2", " 3"}).substr(0, signalFile(49, 4, {" 1", " 2", " 3"}).find(" 2\r\n")),
       "cut.dat:36: the file ends after 1 of its 3 points"},
      {"mode.dat", signalFile(57, 4, {" 1"}), "mode.dat:5: processing mode 57 is not 48 to 52"},
      // Values no integer holds, checked before they become one.
      {"modeinf.dat", withLine(signalFile(49, 4, {" 1"}), 5, " 4   inf   1 "), "modeinf.dat:5: processing mode inf is not 48 to 52"},
      {"modebig.dat", withLine(signalFile(49, 4, {" 1"}), 5, " 4   1E+308   1 "), "modebig.dat:5: processing mode 1e+308 is not 48 to 52"},
      {"count.dat", withLine(signalFile(49, 4, {" 1"}), 35, " 1E+308 "), "count.dat:35: point count 1e+308 is not 1 to 2048"},
      {"countnan.dat", withLine(signalFile(49, 4, {" 1"}), 35, " nan "), "countnan.dat:35: point count nan is not 1 to 2048"},
      // Signals whose squares leave the range of the arithmetic.
      {"huge.res", " 1 0 1.4E+154 0\n 2 0 1E+154 0\n 3 0 .5E+154 0\n 4 0 .2E+154 0\n", "huge.res:1: signal 1.4e+154 is beyond 1e100"},
      {"small.res", " 1 0 1E-120 0\n 2 0 .6E-120 0\n 3 0 .3E-120 0\n 4 0 .1E-120 0\n", "small.res:1: the largest signal 1e-120 is below 1e-100"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.content);
    std::ostringstream out, err;
    EXPECT_EQ(runCli({"t2", path}, out, err), 2);
    EXPECT_NE(err.str().find(c.expected), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
  }
  std::ostringstream out, err;
  EXPECT_EQ(runCli({"t2", (dir.path / "missing.res").string()}, out, err), 2);
  EXPECT_NE(err.str().find("missing.res: cannot be opened"), std::string::npos);
}

// Inputs no measurement can be: refused with what they are before they fill the memory.
TEST(FitInput, WhatIsNoFileOfTheProgramIsRefusedUnread) {
  // The limit is a count of bytes: exactly it is read, one more is refused.
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{70000}, std::size_t{70001}}) {
    std::istringstream in(std::string(size, 'x'));
    if (size == 10 || size == 70001) {
      EXPECT_THROW(readInput("s", in, size - 1), InputError) << size;
    } else {
      EXPECT_EQ(readInput("s", in, size).size(), size);
    }
  }
  ScratchDir dir;
  // A file larger than the limit is refused by its size (it is sparse: no bytes are written).
  const std::string big = dir.write("BIG.DAT", "");
  std::filesystem::resize_file(big, kLargestInput + 1);
  const std::string lines = dir.write("LINES.RES", std::string(kMostLines + 1, '\n'));
  std::filesystem::create_directory(dir.path / "RUN.DAT");
  const std::string run = (dir.path / "RUN.DAT").string();
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"t2", big}, "BIG.DAT: is larger than 64 MiB: not a file the program writes"},
      {{"ilt", "/dev/zero"}, "/dev/zero: is larger than 64 MiB: not a file the program writes"},
      {{"map", run, run, "/dev/zero"}, "RUN.DAT: is a directory"},
      {{"map", big, big, big}, "BIG.DAT: is larger than 64 MiB"},
      {{"t2", lines}, "LINES.RES: has more than 1000000 lines: not a file the program writes"},
      {{"t2", run}, "RUN.DAT: is a directory"},
      {{"ilt", dir.path.string()}, "is a directory"},
      // Too few for a map, one of them no file: that file is said, not the count.
      {{"map", run}, "RUN.DAT: is a directory"},
      {{"map", (dir.path / "TEMP*.DAT").string()}, "TEMP*.DAT: cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::ostringstream out, err;
    EXPECT_EQ(runCli(c.args, out, err), 2);
    EXPECT_NE(err.str().find(c.expected), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace fit
