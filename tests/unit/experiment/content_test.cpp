// The content measurement's arithmetic and its two logs.
#include "experiment/content.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "core/numtext.h"
#include "tests/support/testpc.h"

namespace {

// Splits at the line feed and drops a carriage return before it, so files with either line ending
// compare alike. A last line without an ending still counts.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

TEST(Content, FactorAndContentAndTheRefusalWithoutCalibration) {
  float factor = 0;
  // The -1 is a mark: a refused calculation must leave the result as it was.
  float percent = -1;
  // No calibration yet: the factor is 0 and a content is refused, never divided by it.
  EXPECT_FALSE(experiment::contentPercent(1.8f, 4.0f, factor, percent));
  EXPECT_EQ(percent, -1);
  EXPECT_FALSE(experiment::calibrationFactor(2.0f, 0.0f, factor));
  ASSERT_TRUE(experiment::calibrationFactor(2.0f, 4.0f, factor));
  EXPECT_FLOAT_EQ(factor, 0.5f);
  // The content is signal / mass / factor in percent: 1.8 / 4 = 0.45, and 0.45 / 0.5 gives 90.
  ASSERT_TRUE(experiment::contentPercent(1.8f, 4.0f, factor, percent));
  EXPECT_EQ(app::pictureText(percent, "####.##"), "  90.00");
  // A valid factor does not help when the sample mass is 0, since the mass is a divisor too.
  EXPECT_FALSE(experiment::contentPercent(1.8f, 0.0f, factor, percent));
  EXPECT_EQ(experiment::calibrationLine("12-25-2026", "12:00:05", 0.1235f, 4.0f, 0.5f),
            "12-25-2026  12:00:05  1.235E-01  4.000E+00  5.000E-01");
  EXPECT_EQ(experiment::contentLine(7, "12-25-2026", "12:00:05", 1.8f, 4.0f, 90.0f),
            "   7 12-25-2026  12:00:05  1.800E+00  4.000E+00 90.00%");
}

TEST(Content, CalibrationLogKeepsTheTenNewest) {
  testing_support::TestPc pc;
  for (int i = 1; i <= 11; ++i) ASSERT_EQ(experiment::appendCalibration(pc.fs, "line " + std::to_string(i)), 0);
  std::vector<std::string> l = lines(pc.readFile("CALIBRAT.DTA"));
  ASSERT_EQ(l.size(), 13u);
  EXPECT_EQ(l[0], "Last 10 calibration values  ");
  EXPECT_EQ(l[2], "Date        Time      Signal     Mass       Signal/Mass");
  EXPECT_EQ(l[3], "line 2");  // the eleventh dropped the oldest
  EXPECT_EQ(l[12], "line 11");
  // The temporary file must not stay behind once the log has been replaced.
  EXPECT_FALSE(pc.hasFile("calibrat.tmp"));

  // A damaged log (one line, binary bytes) is read as far as it goes; the new header replaces it.
  pc.writeFile("CALIBRAT.DTA", std::string("\0\x01\xff", 3));
  ASSERT_EQ(experiment::appendCalibration(pc.fs, "after"), 0);
  l = lines(pc.readFile("CALIBRAT.DTA"));
  // The damaged line yields no entry, which leaves the three header lines and the new one.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[3], "after");
}

TEST(Content, ContentLogGetsItsHeaderOnceAndGrows) {
  testing_support::TestPc pc;
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(experiment::appendContent(pc.fs, "sample " + std::to_string(i)), 0);
  std::vector<std::string> l = lines(pc.readFile("CONTENT.DTA"));
  // Three header lines and three samples: unlike the calibration log, this one repeats no header
  // and the test sees no entry dropped.
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0], "Oil/Water content measurenent data");
  EXPECT_EQ(l[2], "Nr.  Date        Time      Signal     Mass       Signal/Mass/Cal");
  EXPECT_EQ(l[5], "sample 3");
}

}  // namespace
