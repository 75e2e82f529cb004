// The relaxation fit's computation: reading result tables, the reference subtraction with the
// sign turned, the straight-line fit of the logarithm (plain and stretched), the peeling of a
// second component, the relative amplitudes, and the fits that give no result.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "processing/relaxation_fit.h"

namespace {

using processing::LineFit;
using processing::RelaxationPoint;
using processing::ResultTableRead;

// A result table in the runner's form: t, 0, s, Y integral.
[[maybe_unused]] std::string resLines(const std::vector<RelaxationPoint>& pts) {
  std::string out;
  // std::to_string writes six decimals, so a signal of 2.5e-4 appears as 0.000250 and anything
  // under 5e-7 as zero.
  for (const auto& p : pts) out += std::to_string(p.t) + " 0 " + std::to_string(p.s) + "  1E-04\r\n";
  return out;
}

// T divides t raised to alpha, not t itself, so the logarithm is a straight line over t^alpha.
// With alpha 0.5 and T 0.3, the delay 0.01 gives S exp(-0.1 / 0.3).
std::vector<RelaxationPoint> decay(const std::vector<double>& ts, double S, double T, double alpha = 1) {
  std::vector<RelaxationPoint> v;
  for (double t : ts) v.push_back({static_cast<float>(t), static_cast<float>(S * std::exp(-std::pow(t, alpha) / T))});
  return v;
}

TEST(ResultTable, ReadsRecordsAndRefusesBadInput) {
  struct Case {
    const char* name;
    std::string content;
    ResultTableRead::Problem problem;
    size_t points;
    // Records count from one; zero means that no record was refused.
    int badRecord;
    bool incomplete;
  };
  std::string many;
  // Five records beyond the 300 the reader keeps. The expected result is still Fine, so the
  // surplus is dropped without a message.
  for (int i = 1; i <= 305; ++i) many += std::to_string(i) + " 0 " + std::to_string(1000 - i) + " 0\r\n";
  // A record is four numbers in any layout, with blanks, tabs, commas or line ends between them.
  // One bad number discards the records before it too, while a short last record is only dropped
  // and flagged. The binary case passes its length of 10 because the string holds a zero byte, and
  // the literal with the end-of-file mark is split so that the hex escape cannot take in the digit
  // 2.
  const Case cases[] = {
      {"two records", "1 0 5 9\r\n2,0,4,9\r\n", ResultTableRead::Fine, 2, 0, false},
      {"free layout", " .1 0  3.5E-04\t\t-1.15E-04\n.2\n0\n2E-04 0", ResultTableRead::Fine, 2, 0, false},
      {"empty", "", ResultTableRead::NoRecords, 0, 0, false},
      {"blank lines only", "\r\n \r\n", ResultTableRead::NoRecords, 0, 0, false},
      {"last record cut short", "1 0 5 9\r\n2 0 4", ResultTableRead::Fine, 1, 0, true},
      {"only a part of a record", "1 0", ResultTableRead::NoRecords, 0, 0, true},
      {"text where a number belongs", "1 0 5 9\r\n2 0 abc 9\r\n", ResultTableRead::NotANumber, 0, 2, false},
      {"NaN written out", "1 0 NaN 0\r\n", ResultTableRead::NotANumber, 0, 1, false},
      {"binary bytes", std::string("\x01\xff\x00\x80 0 1 0", 10), ResultTableRead::NotANumber, 0, 1, false},
      {"beyond a single", "1 0 5 0\r\n2 0 1E39 0\r\n", ResultTableRead::OutOfRange, 0, 2, false},
      {"more than 300 records", many, ResultTableRead::Fine, 300, 0, false},
      {"end-of-file mark", "1 0 5 0\r\n\x1a" "2 0 4 0\r\n", ResultTableRead::Fine, 1, 0, false},
  };
  for (const Case& c : cases) {
    ResultTableRead r = processing::readResultTable(c.content);
    EXPECT_EQ(r.problem, c.problem) << c.name;
    EXPECT_EQ(r.points.size(), c.points) << c.name;
    EXPECT_EQ(r.badRecord, c.badRecord) << c.name;
    EXPECT_EQ(r.lastRecordIncomplete, c.incomplete) << c.name;
    // The text depends on the problem alone: a table whose last record was cut short is still Fine
    // and gives an empty text.
    EXPECT_EQ(processing::resultTableProblemText(r, "X.RES").empty(), c.problem == ResultTableRead::Fine) << c.name;
  }
  // The counts above would not notice swapped columns, so this checks that t is the first number
  // of a record and s the third.
  ResultTableRead r = processing::readResultTable("1 0 5 9\r\n2,0,4,9\r\n");
  EXPECT_FLOAT_EQ(r.points[1].t, 2);
  EXPECT_FLOAT_EQ(r.points[1].s, 4);
  EXPECT_EQ(processing::resultTableProblemText(processing::readResultTable("1 0 x 0"), "A.RES"),
            "NOT A RESULT FILE: A.RES, RECORD 1 - PRESS ANY KEY");
}

TEST(RelaxationFit, RisingRecoveryIsTurnedAndGivesT1WithoutTheLastPoint) {
  // s = S (1 - exp(-t/T1)) up to its plateau, the plateau measured last.
  const double S = 2.5e-4, T1 = 0.04;
  std::vector<RelaxationPoint> file;
  for (double t : {0.005, 0.01, 0.02, 0.04, 0.06, 0.09, 0.13}) file.push_back({float(t), float(S * (1 - std::exp(-t / T1)))});
  // At 5 s the exponential has vanished, so this point equals S. Subtracting it leaves -S
  // exp(-t/T1), which is negative throughout; turned, it is a plain decay with amplitude S. The
  // first point goes from 2.94e-5 to -2.206e-4 and then to 2.206e-4.
  file.push_back({5.0f, float(S)});
  bool turned = false;
  // Start and reference are record numbers counted from one, so the file's size names its last
  // record.
  auto pts = processing::subtractReference(file, 1, static_cast<int>(file.size()), &turned);
  EXPECT_TRUE(turned);
  ASSERT_EQ(pts.size(), 7u);  // the reference (the last point) is not fitted
  for (const auto& p : pts) EXPECT_GT(p.s, 0);
  LineFit f = processing::fitLine(pts, 1, 7, false, 1);
  ASSERT_TRUE(f.ok());
  // The points are held in single precision, hence a relative tolerance of one part in a thousand.
  EXPECT_NEAR(f.T, T1, T1 * 1e-3);
  EXPECT_NEAR(f.amplitude, S, S * 1e-3);
  EXPECT_LT(f.oneMinusR2, 1e-5);
  EXPECT_EQ(f.leftOut, 0);
}

TEST(RelaxationFit, StartPointAndReferenceChooseThePoints) {
  std::vector<RelaxationPoint> file;
  for (int i = 1; i <= 10; ++i) file.push_back({float(i), float(100 + i)});
  auto pts = processing::subtractReference(file, 3, 10);
  ASSERT_EQ(pts.size(), 7u);  // records 3 to 9
  EXPECT_FLOAT_EQ(pts.front().t, 3);
  EXPECT_FLOAT_EQ(pts.back().t, 9);
  EXPECT_FLOAT_EQ(pts.front().s, 7);  // |103 - 110|, the sign turned
  // The fit takes the records from the start up to the one before the reference, so a start on the
  // reference leaves none.
  EXPECT_TRUE(processing::subtractReference(file, 10, 10).empty());
}

TEST(RelaxationFit, StretchedModels) {
  const std::vector<double> ts{0.01, 0.02, 0.05, 0.1, 0.2, 0.4};
  // alpha 1 is the plain model, to the last digit.
  auto plain = decay(ts, 3.0, 0.08);
  LineFit a = processing::fitLine(plain, 1, 6, false, 1);
  LineFit b = processing::fitLine(plain, 1, 6, true, 1.0f);
  ASSERT_TRUE(a.ok());
  // Compared exactly on purpose: raising t to the power 1 must not change a single bit, so any
  // extra rounding on the stretched path shows up here.
  EXPECT_EQ(a.slope, b.slope);
  EXPECT_EQ(a.intercept, b.intercept);
  EXPECT_EQ(a.sigma, b.sigma);
  EXPECT_EQ(a.oneMinusR2, b.oneMinusR2);
  // alpha 0.5: the abscissa is the square root of t, in the fit and in the peeling.
  auto stretched = decay(ts, 3.0, 0.3, 0.5);
  LineFit s = processing::fitLine(stretched, 1, 6, true, 0.5f);
  ASSERT_TRUE(s.ok());
  EXPECT_NEAR(s.T, 0.3, 1e-4);
  EXPECT_LT(s.sigma, 1e-5);
  // The same points over plain t lie on a curve, and the scatter about the best line shows that
  // the wrong model was used.
  EXPECT_GT(processing::fitLine(stretched, 1, 6, false, 1).sigma, 0.05);
  auto peeled = stretched;
  // The line's slope and intercept hold only for the abscissa they were fitted on, so the peeling
  // must get the same mode and alpha as the fit. It changes the vector in place, hence the copy.
  processing::peelComponent(peeled, 6, s.slope, s.intercept, true, 0.5f);
  for (const auto& p : peeled) EXPECT_NEAR(p.s, 0, 1e-5);
}

// The logarithms lie off the line ln s = -t by +a, -a, -a, +a, which leaves the line where it
// is: the residuals are those four, and sigma is the root of their squares over n - 1.
TEST(RelaxationFit, SigmaIsTheRootOfTheSquaredResidualsOverNMinusOne) {
  const double a = 0.1;
  std::vector<processing::RelaxationPoint> pts;
  const double off[] = {a, -a, -a, a};
  for (int i = 0; i < 4; ++i) pts.push_back({static_cast<float>(i + 1), static_cast<float>(std::exp(-(i + 1) + off[i]))});
  LineFit f = processing::fitLine(pts, 1, 4, false, 1);
  ASSERT_TRUE(f.ok());
  EXPECT_NEAR(f.slope, -1, 1e-6);
  EXPECT_NEAR(f.sigma, std::sqrt(4 * a * a / 3), 1e-6);
}

TEST(RelaxationFit, PeelingKeepsPointsUpToCursorOneAboveFivePercent) {
  // Fast 0.01 s and slow 0.2 s components; the slow one fitted on the late points 5..10.
  std::vector<RelaxationPoint> pts;
  const std::vector<double> ts{0.002, 0.005, 0.01, 0.035, 0.08, 0.15, 0.25, 0.4, 0.6, 0.8};
  for (double t : ts) pts.push_back({float(t), float(1.0 * std::exp(-t / 0.01) + 0.5 * std::exp(-t / 0.2))});
  // From point 5 on, the fast part is at most exp(-8), about 0.0003 against 0.335 for the slow
  // one, so these points give the slow line almost undisturbed.
  LineFit slow = processing::fitLine(pts, 5, 10, false, 1);
  ASSERT_TRUE(slow.ok());
  EXPECT_NEAR(slow.T, 0.2, 0.01);
  // The fast remainders at points 1 to 5 are about 0.82, 0.61, 0.37, 0.030 and 0.0003. Five
  // percent of the first is 0.041, which drops the last two. Points 6 to 10 go as well, but are
  // not listed in the result.
  auto removed = processing::peelComponent(pts, 5, slow.slope, slow.intercept, false, 1);
  // Left: points 1..5 less those below 5 % of the first remainder (points 4 and 5).
  ASSERT_EQ(pts.size(), 3u);
  ASSERT_EQ(removed.size(), 2u);
  // The index is the point's number before the peeling, counted from one.
  EXPECT_EQ(removed[0].index, 4);
  EXPECT_EQ(removed[1].index, 5);
  LineFit fast = processing::fitLine(pts, 1, 3, false, 1);
  ASSERT_TRUE(fast.ok());
  EXPECT_NEAR(fast.T, 0.01, 0.001);
}

TEST(RelaxationFit, RelativeAmplitudesSumTo100) {
  std::vector<processing::FitResult> r{{0.2, 0.5, 1}, {0.01, 1.0, 1}, {0.003, 0.25, 1}};
  auto pct = processing::relativeAmplitudes(r);
  EXPECT_NEAR(pct[0] + pct[1] + pct[2], 100.0, 1e-9);
  // The second value of each result is its amplitude. They add up to 1.75, so the middle one has
  // 57.14 percent.
  EXPECT_NEAR(pct[1], 100.0 / 1.75, 1e-9);
}

// The fits that have no logarithm, no slope or no time: left-out points are counted, and a
// fit that cannot be made says so instead of giving NaN or infinity.
TEST(RelaxationFit, PointsAndRangesWithoutAResult) {
  struct Case {
    const char* name;
    std::vector<RelaxationPoint> pts;
    bool alphaMode;
    float alpha;
    LineFit::Status status;
    int used, leftOut;
    bool sigmaValid;
  };
  // Two points fix the line exactly and leave nothing to estimate sigma from. Alpha 0 turns every
  // delay into 1, which is the same as having one delay. In the last case the logarithm falls by
  // 69 per unit of t, so going back from 1000 to zero gives an amplitude of about exp(69000).
  const Case cases[] = {
      {"zero and negative signals left out", {{1, 8}, {2, 0}, {3, 2}, {4, -1}, {5, 0.5f}}, false, 1, LineFit::Ok, 3, 2, true},
      {"two points: no sigma", {{1, 8}, {2, 4}}, false, 1, LineFit::Ok, 2, 0, false},
      {"one point with a logarithm", {{1, 8}, {2, 0}, {3, -4}}, false, 1, LineFit::TooFewPoints, 1, 2, false},
      {"one point", {{1, 8}}, false, 1, LineFit::TooFewPoints, 1, 0, false},
      {"no points", {}, false, 1, LineFit::TooFewPoints, 0, 0, false},
      {"one delay", {{2, 8}, {2, 4}, {2, 2}}, false, 1, LineFit::NoSpread, 3, 0, true},
      {"alpha 0: one abscissa", {{1, 8}, {2, 4}, {3, 2}}, true, 0, LineFit::NoSpread, 3, 0, true},
      {"flat signal", {{1, 3}, {2, 3}, {3, 3}}, false, 1, LineFit::NoDecay, 3, 0, true},
      {"negative delay has no square root", {{-1, 8}, {1, 4}, {4, 2}, {9, 1}}, true, 0.5f, LineFit::Ok, 3, 1, true},
      {"amplitude beyond a single", {{1000, 1}, {1001, 1e-30f}}, false, 1, LineFit::OutOfRange, 2, 0, false},
  };
  for (const Case& c : cases) {
    LineFit f = processing::fitLine(c.pts, 1, static_cast<int>(c.pts.size()), c.alphaMode, c.alpha);
    EXPECT_EQ(f.status, c.status) << c.name;
    // With too few points only the left-out count is compared, not the used one.
    if (f.status != LineFit::TooFewPoints) {
      EXPECT_EQ(f.used, c.used) << c.name;
    }
    EXPECT_EQ(f.leftOut, c.leftOut) << c.name;
    if (f.ok()) {
      EXPECT_EQ(f.sigmaValid, c.sigmaValid) << c.name;
    }
    // Checked for failed fits as well: whatever the status, the numbers must stay finite.
    EXPECT_TRUE(std::isfinite(f.T) && std::isfinite(f.amplitude) && std::isfinite(f.sigma) &&
                std::isfinite(f.oneMinusR2))
        << c.name;
    EXPECT_EQ(processing::lineFitProblemText(f).empty(), f.ok()) << c.name;
  }
}

}  // namespace
