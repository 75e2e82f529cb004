/*
 * Compares number and text conversions with tables of exact results: numbers written in console
 * form or through digit pictures, rounding, print zones, the reader of separated items and the
 * parser of typed entries. Signs, widths and trailing blanks count, because the texts are compared
 * character by character. The writing and the reading side meet in one test, which reads back what
 * numberText wrote.
 */
#include "core/numtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// A number takes a place for its sign, blank unless negative, then at most 7 digits and a trailing
// blank; the zero before the point is dropped. The exponent form begins below 0.01 and at ten
// million: 0.01 gives " .01 " but 0.00999 gives " 9.99E-03 ". Infinity is written as the largest
// single and not-a-number as 0.
TEST(NumberText, ConsoleFormOfSingles) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {0.0f, " 0 "},
      {-0.0f, " 0 "},
      {1.0f, " 1 "},
      {-3.0f, "-3 "},
      {0.5f, " .5 "},
      {-0.5f, "-.5 "},
      {0.015f, " .015 "},
      {0.01f, " .01 "},
      {0.0999999f, " .0999999 "},
      {0.001f, " 1E-03 "},
      {0.0015f, " 1.5E-03 "},
      {0.00999f, " 9.99E-03 "},
      {1e-5f, " 1E-05 "},
      {-1.5e-10f, "-1.5E-10 "},
      {0.1f, " .1 "},
      {1.0f / 3.0f, " .3333333 "},
      {2.0f / 3.0f, " .6666667 "},
      {123.456f, " 123.456 "},
      {100.0f, " 100 "},
      {1e6f, " 1000000 "},
      {9999999.0f, " 9999999 "},
      {1234567.5f, " 1234568 "},  // 7 digits, the half goes up
      {1e7f, " 1E+07 "},
      {12345678.0f, " 1.234568E+07 "},
      {-12345678.0f, "-1.234568E+07 "},
      {123456789.0f, " 1.234568E+08 "},
      {3.4e38f, " 3.4E+38 "},
      {std::numeric_limits<float>::max(), " 3.402823E+38 "},
      {std::numeric_limits<float>::infinity(), " 3.402823E+38 "},
      {-std::numeric_limits<float>::infinity(), "-3.402823E+38 "},
      {std::numeric_limits<float>::quiet_NaN(), " 0 "},
      {0.11f, " .11 "},
      {2.675f, " 2.675 "},
      {99.99999f, " 99.99999 "},
      {99999.998f, " 100000 "},   // rounding carries into a new digit
      {9999999.6f, " 1E+07 "},     // ... and into exponent form
      {0.00999999f, " 9.99999E-03 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::numberText(c.v), c.text) << c.v;
    // numberString gives the same text less the trailing blank; the blank in the sign's place
    // stays.
    std::string s = c.text;
    EXPECT_EQ(app::numberString(c.v), s.substr(0, s.size() - 1)) << c.v;
  }
}

TEST(NumberText, Integers) {
  EXPECT_EQ(app::integerText(12), " 12 ");
  EXPECT_EQ(app::integerText(-3), "-3 ");
  EXPECT_EQ(app::integerText(0), " 0 ");
  EXPECT_EQ(app::integerString(12), " 12");
  EXPECT_EQ(app::integerString(-32768), "-32768");
  // The smallest long has no positive counterpart, so its digits cannot be had by simply negating
  // it.
  EXPECT_EQ(app::integerString(std::numeric_limits<long>::min()), "-9223372036854775808");
}

TEST(PictureText, DigitPictures) {
  struct Case {
    double v;
    const char* picture;
    const char* text;
  } cases[] = {
      {3.14159, "###.##", "  3.14"},
      {-3.14159, "###.##", " -3.14"},
      {0.5, "###.##", "  0.50"},
      {-0.5, "###.##", " -0.50"},
      {-0.5, "#.##", "-.50"},
      {0.5, ".##", ".50"},
      {-12.5, "###.##", "-12.50"},
      {123.456, "###.##", "123.46"},
      {0.125, "#.##", "0.13"},  // halves away from zero
      {-0.125, "#.##", "-.13"},
      {-0.001, "#.##", "0.00"},  // rounds to zero: no sign
      {999.996, "###.##", "%1000.00"},
      {1234.5, "###.##", "%1234.50"},
      {-123.0, "###.##", "%-123.00"},
      {12.5, "####", "  13"},
      {13.5, "####", "  14"},
      {0.4, "####", "   0"},
      {0.0, "####", "   0"},
      {-7.0, "####", "  -7"},
      {12345.0, "####", "%12345"},
      {1.0005, "####.###", "   1.001"},
      {10.0, "##.##", "10.00"},
      {1234.5, "##.##^^^^", " 1.23E+03"},
      {-1234.5, "##.##^^^^", "-1.23E+03"},
      {0.000123456, "##.##^^^^", " 1.23E-04"},
      {9.996, "##.##^^^^", " 1.00E+01"},  // the rounding carries into the exponent
      {0.0, "##.##^^^^", " 0.00E+00"},
      {1.0, "##.##^^^^", " 1.00E+00"},
      {1234.5, "###.##^^^^", " 12.35E+02"},
      {1234.5, "#.##^^^^", " .12E+04"},
      {-1234.5, "#.##^^^^", "-.12E+04"},
      {-1234.5, ".##^^^^", "%-.12E+04"},
      {1e150, "##.##^^^^", "% 1.00E+150"},
      {1e150, "##.##^^^^^", " 1.00E+150"},
      {5.0, "#^^^^", "5E+00"},
      {2.5, "T=##.# s", "T= 2.5 s"},
      {std::nan(""), "##.##", " 0.00"},
  };
  // With ^^^^ and a point in the picture, one # is kept for the sign and the others set the
  // exponent: 1234.5 gives " 1.23E+03" in "##.##^^^^" but " 12.35E+02" in "###.##^^^^". An
  // exponent of three digits needs a fifth ^ to avoid the %.
  for (const auto& c : cases) EXPECT_EQ(app::pictureText(c.v, c.picture), c.text) << c.v << " " << c.picture;
}

TEST(PictureText, SinglesRoundAsWritten) {
  // 2.675 as a single lies just below 2.675; the operator typed 2.675 and sees 2.68.
  EXPECT_EQ(app::pictureText(2.675f, "#.##"), "2.68");
  // The single nearest to 0.015 also lies just below it; rounding its exact value would give 0.01.
  EXPECT_EQ(app::pictureText(0.015f, "#.##"), "0.02");
  EXPECT_EQ(app::pictureText(7, "####"), "   7");
  EXPECT_EQ(app::pictureText(-7L, "###.#"), " -7.0");
}

TEST(RoundHalfEven, NearestWithHalvesToEven) {
  struct Case {
    double v;
    long r;
  } cases[] = {
      {2.5, 2},   {3.5, 4},   {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {2.4999, 2},
      {2.5001, 3}, {-0.4, 0}, {1e30, std::numeric_limits<long>::max()},
      {-1e30, std::numeric_limits<long>::min()}, {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(app::roundHalfEven(c.v), c.r) << c.v;
}

// At least one blank is always added: a line of 13 grows to 14, but one of 14 already fills its
// zone and goes on to 28.
TEST(PrintZones, PadToTheNextFourteenColumns) {
  struct Case {
    size_t len, padded;
  } cases[] = {{0, 14}, {1, 14}, {13, 14}, {14, 28}, {15, 28}, {27, 28}, {28, 42}};
  for (const auto& c : cases) {
    std::string line(c.len, 'x');
    app::padToNextZone(line);
    EXPECT_EQ(line.size(), c.padded) << c.len;
    EXPECT_EQ(line.find_first_not_of('x', 0), c.len);
    // For length 0 the subtraction wraps round to npos, which is also what the search returns for
    // a line of blanks alone.
    EXPECT_EQ(line.find_last_not_of(' '), c.len - 1);
  }
}

struct Item {
  bool number;
  double value;
  bool ok;
  std::string text;
};

// Nothing between two commas counts as an item of value 0, so "1,,2" gives three numbers, yet a
// line end after a comma adds none. The byte 0x1A ends the input, D works as an exponent letter
// like E, and 1e-999 is a good number that underflows to 0.
TEST(ItemReader, NumbersSeparatedByBlanksCommasAndLineEnds) {
  struct Case {
    std::string input;
    std::vector<double> values;
  } cases[] = {
      {"1 2 3", {1, 2, 3}},
      {"1,2,3", {1, 2, 3}},
      {" 1 , 2 ,3 ", {1, 2, 3}},
      {"1\r\n2\n3\r4", {1, 2, 3, 4}},
      {"1,\r\n2", {1, 2}},
      {"1,,2", {1, 0, 2}},
      {"-.5 1e3 1.5D+02 +7 5. -3.25E-2", {-0.5, 1000, 150, 7, 5, -0.0325}},
      {" 1.234568E+07  1E-05 ", {12345680, 1e-5}},
      {"\r\n\r\n 8 \r\n\r\n", {8}},
      {"", {}},
      {" , , ", {}},
      {"1 2\x1a 3 4", {1, 2}},
      {"1e-999", {0}},
  };
  for (const auto& c : cases) {
    app::ItemReader r(c.input);
    std::vector<double> got;
    double v;
    bool ok;
    while (r.nextNumber(v, &ok)) {
      EXPECT_TRUE(ok) << testing::PrintToString(c.input);
      got.push_back(v);
    }
    EXPECT_EQ(got, c.values) << testing::PrintToString(c.input);
    // Once the items are used up a further read fails, and the position stays within the text.
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.nextNumber(v));
    EXPECT_LE(r.position(), c.input.size());
  }
}

// A bad item is still consumed whole: the call returns true, the value becomes 0 and only ok tells
// the difference. 1e999 belongs here because it overflows.
TEST(ItemReader, ItemsThatAreNotNumbersReadAsZero) {
  for (const char* bad : {"abc", "1.2.3", "1e", "--1", "12abc", ".", "1e999", "\"5\"", "0x10"}) {
    std::string input = std::string(bad) + ", 7";
    app::ItemReader r(input);
    // Both start values differ from the expected ones, so the checks prove that the reader writes
    // them.
    double v = 99;
    bool ok = true;
    ASSERT_TRUE(r.nextNumber(v, &ok)) << bad;
    EXPECT_FALSE(ok) << bad;
    EXPECT_EQ(v, 0) << bad;
    ASSERT_TRUE(r.nextNumber(v, &ok)) << bad;  // the reader goes on with the next item
    EXPECT_TRUE(ok);
    EXPECT_EQ(v, 7);
  }
}

TEST(ItemReader, TextsAndMixedLines) {
  // The shape of nmr.ini: key and value pairs, then scope setting pairs with quoted texts.
  std::string ini = "INST, 1\r\nSCMODE,9\r\n\"*\",0\r\n\"VB\", \"5 mV\" \r\nhb , 2e-3\r\n\"unterminated\r\nlast";
  app::ItemReader r(ini);
  std::string t;
  double v;
  ASSERT_TRUE(r.nextText(t));
  EXPECT_EQ(t, "INST");
  ASSERT_TRUE(r.nextNumber(v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(r.nextText(t));
  EXPECT_EQ(t, "SCMODE");
  ASSERT_TRUE(r.nextNumber(v));
  EXPECT_EQ(v, 9);
  ASSERT_TRUE(r.nextText(t));
  EXPECT_EQ(t, "*");
  ASSERT_TRUE(r.nextNumber(v));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(r.nextText(t));
  EXPECT_EQ(t, "VB");
  ASSERT_TRUE(r.nextText(t));
  EXPECT_EQ(t, "5 mV");
  ASSERT_TRUE(r.nextText(t));
  EXPECT_EQ(t, "hb");
  ASSERT_TRUE(r.nextText(t));
  // A text item comes back as written, even where it would also read as a number.
  EXPECT_EQ(t, "2e-3");
  ASSERT_TRUE(r.nextText(t));
  EXPECT_EQ(t, "unterminated");  // an open quote ends at the line end
  ASSERT_TRUE(r.nextText(t));
  EXPECT_EQ(t, "last");
  EXPECT_FALSE(r.nextText(t));
  EXPECT_TRUE(r.atEnd());
}

TEST(ItemReader, QuotedTextsKeepCommasAndDropWhatFollowsTheQuote) {
  app::ItemReader r("\"a, b\"junk,\" c \",,x y ,");
  std::vector<std::string> got;
  std::string t;
  while (r.nextText(t)) got.push_back(t);
  // Blanks within quotes are kept and those around an unquoted item dropped. An unquoted text may
  // hold blanks inside, as "x y" does, where numbers would be separated by them. The last comma
  // adds no empty item.
  EXPECT_EQ(got, (std::vector<std::string>{"a, b", " c ", "", "x y"}));
}

TEST(ItemReader, SkipLine) {
  app::ItemReader r("header line, 1, 2\r\n3 4\n5\r6");
  r.skipLine();
  double v;
  ASSERT_TRUE(r.nextNumber(v));
  EXPECT_EQ(v, 3);
  // Reading 3 left the 4 on its line; this call drops it, so the next number is 5.
  r.skipLine();
  ASSERT_TRUE(r.nextNumber(v));
  EXPECT_EQ(v, 5);
  // The line end after 5 went with the item: skipLine now passes over the line "6".
  r.skipLine();
  EXPECT_TRUE(r.atEnd());
  r.skipLine();
  EXPECT_TRUE(r.atEnd());
}

TEST(ItemReader, WrittenNumbersReadBack) {
  // What numberText writes, ItemReader reads as the same single.
  for (float f : {0.0f, 1.0f, -0.5f, 0.015f, 1e-5f, 12345678.0f, 3.4e38f, 1.0f / 3.0f, -2.0f / 7.0f, 6.02e23f}) {
    // The trailing blank of the first text is what separates the two numbers.
    std::string line = app::numberText(f) + app::numberText(-f);
    app::ItemReader r(line);
    double a = 0, b = 0;
    ASSERT_TRUE(r.nextNumber(a));
    ASSERT_TRUE(r.nextNumber(b));
    // Seven digits cannot hold every single exactly, 1/3 being written as .3333333, so the exact
    // comparison is with the written text; the distance from f itself is checked apart.
    float expect = std::stof(app::numberString(f));
    EXPECT_EQ(static_cast<float>(a), expect) << line;
    EXPECT_EQ(static_cast<float>(b), -expect) << line;
    EXPECT_NEAR(a, f, std::fabs(f) * 1e-6) << line;
  }
}

// Apart from blanks and tabs around it, the whole entry must be one decimal number. "inf", "nan"
// and "0x1A" are refused although the C library's strtod takes them.
TEST(ParseNumber, TypedEntries) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1e3", true, 1000},   {"-.5", true, -0.5}, {" 12 ", true, 12},  {"+4", true, 4},
      {"5.", true, 5},       {"2.5E-3", true, 0.0025}, {"1D2", true, 100}, {"\t7\t", true, 7},
      {"1.2.3", false, 0},   {"", false, 0},      {"  ", false, 0},    {"-", false, 0},
      {".", false, 0},       {"1e", false, 0},    {"1e+", false, 0},   {"1 2", false, 0},
      {"abc", false, 0},     {"12abc", false, 0}, {"1e400", false, 0}, {"0x1A", false, 0},
      {"inf", false, 0},     {"nan", false, 0},   {"1,5", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -99, so a value left alone can be told from one set to 0.
    double v = -99;
    EXPECT_EQ(app::parseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    else EXPECT_EQ(v, -99) << c.text;  // left alone
  }
  double v = 0;
  // For 5000 nines a refusal or a finite value will do, but not success with infinity. The number
  // after it, far too small for a double, must be accepted.
  EXPECT_TRUE(app::parseNumber(std::string(5000, '9'), v) == false || std::isfinite(v));
  EXPECT_TRUE(app::parseNumber("0." + std::string(5000, '0') + "1", v));
}

}  // namespace
