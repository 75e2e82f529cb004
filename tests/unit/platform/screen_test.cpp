/*
 * Exercises the in-memory screen through its public calls: drawing, colours, text with wrap and
 * scroll, and mode changes. Results are read back as pixels, characters and attributes, with no
 * rendering involved. Text positions are row and column counted from 1, while pixels are x and y
 * counted from 0. A graphics mode has to be set before drawing, because the text screen a new
 * object starts with has no pixels.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>

#include "platform/cp437.h"
#include "platform/font.h"

using plat::Screen;

namespace {
using Points = std::set<std::pair<int, int>>;

// Collects every dot whose colour is not 0. Drawing in colour 0 is therefore invisible here, and a
// dot drawn twice counts once.
Points litPixels(const Screen& s) {
  Points p;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s.point(x, y) != 0) p.insert({x, y});
  return p;
}

// The glyph of `ch` at text cell (row, col) of a graphics screen, compared dot for dot.
void expectGlyphAt(const Screen& s, int row, int col, std::uint8_t ch, int colour) {
  // Dots outside the glyph must be 0, so the cell may hold no other drawing and no coloured
  // background.
  const plat::ScreenModeInfo* m = plat::screenModeInfo(s.mode());
  const plat::Font& f = plat::Font::system();
  for (int r = 0; r < m->cellH; ++r)
    for (int x = 0; x < m->cellW; ++x) {
      // Cells 9 dots wide ask the font for each dot, ninth column included. Otherwise the row byte
      // is read from its highest bit: 0x80 lights only x = 0.
      bool on = m->cellW == 9 ? f.pixel9(m->cellH, ch, r, x)
                              : ((f.glyph(m->cellH, ch)[r] >> (7 - x)) & 1) != 0;
      // With an 8 x 14 cell, row 2 and column 3 start at px = 16, py = 14.
      int px = (col - 1) * m->cellW + x, py = (row - 1) * m->cellH + r;
      if (py >= s.height()) continue;
      ASSERT_EQ(s.point(px, py), on ? colour : 0) << "mode " << s.mode() << " dot " << x << "," << r;
    }
}
}  // namespace

// Each step rounds the exact position to the nearest dot. From (0,0) to (5,2), y grows by 0.4 a
// step: 0, 0.4, 0.8, 1.2, 1.6, 2 gives 0, 0, 1, 1, 2, 2. A tie moves away from the start: in the 1
// by 4 line, x = 0.5 at y = 2 becomes 1.
TEST(ScreenLine, BresenhamPointsAreExact) {
  struct Case {
    int x1, y1, x2, y2;
    Points expected;
  } cases[] = {
      {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {5, 2, 0, 0, {{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {3, 3, 3, 3, {{3, 3}}},
      {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {6, 0, 0, 2, {{6, 0}, {5, 0}, {4, 1}, {3, 1}, {2, 1}, {1, 2}, {0, 2}}},
  };
  for (const Case& c : cases) {
    Screen s;
    s.setMode(9);
    s.line(c.x1, c.y1, c.x2, c.y2, 15);
    EXPECT_EQ(litPixels(s), c.expected) << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
    // A line leaves the graphics position at its end point, even when that lies left of or above
    // its start.
    EXPECT_EQ(s.graphicsX(), c.x2);
    EXPECT_EQ(s.graphicsY(), c.y2);
  }
}

TEST(ScreenLine, WildCoordinatesAreClippedNotStepped) {
  Screen s;
  s.setMode(9);
  // A horizontal line from far left to far right lights the whole row and nothing else.
  s.line(INT_MIN, 10, INT_MAX, 10, 4);
  for (int x = 0; x < 640; ++x) ASSERT_EQ(s.point(x, 10), 4) << x;
  EXPECT_EQ(litPixels(s).size(), 640u);
  // A line that misses the screen draws nothing.
  Screen t;
  t.setMode(9);
  t.line(-2000000000, -5, 2000000000, -5, 4);
  // This one does cross all the visible lines, but at x = -100, so clipping by y alone would not
  // be enough.
  t.line(-100, -100, -100, 2000000000, 4);
  EXPECT_TRUE(litPixels(t).empty());
  // Relative moves saturate instead of overflowing.
  t.moveTo(INT_MAX / 2, 0);
  // The sum is about 1.5 times INT_MAX. If it wrapped to a negative x, the line would run back
  // across row 0 and light it; held at the limit, it stays right of the screen.
  t.lineRel(INT_MAX, 0, 1);
  t.moveRel(INT_MAX, INT_MIN);
  EXPECT_TRUE(litPixels(t).empty());
}

TEST(ScreenBoxes, OutlineFillAndClipping) {
  Screen s;
  s.setMode(9);
  s.box(10, 20, 13, 22, 2);
  Points outline = litPixels(s);
  EXPECT_EQ(outline.size(), 10u);  // 4 x 3 rectangle minus its 2 inner points
  EXPECT_EQ(outline.count({11, 21}), 0u);
  EXPECT_EQ(s.graphicsX(), 13);
  s.fillBox(13, 22, 10, 20, 3);  // corners in either order
  EXPECT_EQ(s.point(11, 21), 3);
  EXPECT_EQ(litPixels(s).size(), 12u);
  // Width and height of this box exceed an int as well, yet exactly the 640 x 350 visible dots are
  // filled.
  s.fillBox(-INT_MAX, -INT_MAX, INT_MAX, INT_MAX, 1);
  EXPECT_EQ(litPixels(s).size(), 640u * 350u);
}

TEST(ScreenColours, EachModeKeepsItsRange) {
  struct Case {
    int mode, given, stored;
  } cases[] = {{2, 5, 1}, {2, 0, 0}, {3, 15, 1}, {9, 17, 1}, {9, 15, 15}, {10, 5, 1}, {10, 3, 3},
               {9, -3, 0}};
  // The expected values follow the number of colours: 17 in a 16-colour mode becomes 1, and so
  // does 5 in a 4-colour mode. Negative colours become 0; wrapping -3 the same way would give 13.
  for (const Case& c : cases) {
    Screen s;
    s.setMode(c.mode);
    s.pset(1, 1, c.given);
    EXPECT_EQ(s.point(1, 1), c.stored) << "mode " << c.mode << " colour " << c.given;
  }
}

TEST(ScreenClear, ColoursPerMode) {
  Screen s;
  s.color(14, 1);
  s.print("x");
  s.cls();
  // The attribute holds the background in the high half and the foreground in the low half: 1 and
  // 14 make 0x1E.
  EXPECT_EQ(s.attrAt(1, 1), 0x1E);
  EXPECT_EQ(s.attrAt(25, 80), 0x1E);
  EXPECT_EQ(s.charAt(1, 1), ' ');
  EXPECT_EQ(s.cursorRow(), 1);
  struct Case {
    int mode, pixel;
  } cases[] = {{9, 1}, {2, 0}, {3, 0}, {10, 0}};
  // The background set with color is used for clearing in mode 9 only; the other modes listed
  // clear to 0.
  for (const Case& c : cases) {
    Screen g;
    g.setMode(c.mode);
    g.color(7, 1);
    g.pset(0, 0, 1);
    g.cls();
    EXPECT_EQ(g.point(5, 5), c.pixel) << "mode " << c.mode;
    EXPECT_EQ(g.point(0, 0), c.pixel) << "mode " << c.mode;
  }
}

TEST(ScreenText, AttributesAndBlink) {
  Screen s;
  s.color(12, 1);
  s.printAt(3, 5, "ab");
  s.color(23, 0);  // 16 + 7: blinking grey
  s.print("c");
  EXPECT_EQ(s.attrAt(3, 5), 0x1C);
  EXPECT_EQ(s.attrAt(3, 6), 0x1C);
  // Foreground 23 is 16 + 7: the 16 moves to the top bit, 0x80, and the 7 stays below it.
  EXPECT_EQ(s.attrAt(3, 7), 0x87);
  EXPECT_EQ(s.cursorCol(), 8);
  EXPECT_EQ(s.rowBytes(3).substr(4, 3), "abc");
  EXPECT_EQ(s.charAt(0, 1), 0) << "outside the screen";
  EXPECT_EQ(s.charAt(26, 1), 0);
  // Positions off the screen are pulled to the nearest edge, row 99 to 25 and column -4 to 1.
  s.locate(99, -4);
  EXPECT_EQ(s.cursorRow(), 25);
  EXPECT_EQ(s.cursorCol(), 1);
}

TEST(ScreenText, WrapAndScroll) {
  Screen s;
  // A different letter at the start of each row shows from charAt(1, 1) how far the screen has
  // scrolled.
  for (int r = 1; r <= 25; ++r) s.printAt(r, 1, std::string(1, static_cast<char>('A' + r - 1)));
  // Past column 80 the text goes on at the next row.
  s.printAt(10, 79, "123");
  EXPECT_EQ(s.charAt(10, 80), '2');
  EXPECT_EQ(s.charAt(11, 1), '3');
  EXPECT_EQ(s.cursorRow(), 11);
  // A full bottom row does not scroll until more text comes.
  s.printAt(25, 1, std::string(80, '='));
  EXPECT_EQ(s.charAt(1, 1), 'A');
  EXPECT_EQ(s.cursorRow(), 25);
  EXPECT_EQ(s.cursorCol(), 80);
  // The wrap left pending by the full row happens now: the screen scrolls first, then the mark
  // goes to column 1 of the new bottom row.
  s.print("!");
  EXPECT_EQ(s.charAt(1, 1), 'B');
  EXPECT_EQ(s.rowBytes(24), std::string(80, '='));
  EXPECT_EQ(s.charAt(25, 1), '!');
  // newline at the bottom scrolls one row.
  s.newline();
  EXPECT_EQ(s.charAt(1, 1), 'C');
  EXPECT_EQ(s.charAt(24, 1), '!');
  EXPECT_EQ(s.rowBytes(25), std::string(80, ' '));
}

TEST(ScreenText, FortyThreeRows) {
  Screen s;
  s.setTextRows(43);
  EXPECT_EQ(s.rows(), 43);
  s.printAt(43, 1, "bottom");
  EXPECT_EQ(s.rowBytes(43).substr(0, 6), "bottom");
  // A refused row count leaves the old one in force. Graphics mode 9 then has 25 rows, but the 43
  // are remembered for the return to text.
  s.setTextRows(30);  // not a row count of the adapters
  EXPECT_EQ(s.rows(), 43);
  s.setMode(9);
  EXPECT_EQ(s.rows(), 25);
  s.setMode(0);
  EXPECT_EQ(s.rows(), 43);
}

TEST(ScreenGraphicsText, DrawnWithTheModesCell) {
  for (int mode : {2, 3, 9, 10}) {
    Screen s;
    s.setMode(mode);
    ASSERT_EQ(s.font(), &plat::Font::system());
    // The colour must fit the mode, since expectGlyphAt compares the stored dots with it exactly.
    s.color(mode == 9 ? 14 : (mode == 10 ? 3 : 1));
    int colour = s.foreground();
    // cp437 turns each of these characters into one byte, so the four take columns 3 to 6.
    s.printAt(2, 3, cp437("Aµ╔─"));
    EXPECT_EQ(s.charAt(2, 3), 'A') << "shadow grid";
    EXPECT_EQ(s.charAt(2, 4), 0xE6);
    expectGlyphAt(s, 2, 3, 'A', colour);
    expectGlyphAt(s, 2, 4, 0xE6, colour);
    expectGlyphAt(s, 2, 5, 0xC9, colour);
    expectGlyphAt(s, 2, 6, 0xC4, colour);
    // The last row of the Hercules screen is cut by the 348 lines: drawing there is safe.
    s.printAt(25, 80, "X");
    expectGlyphAt(s, 25, 80, 'X', colour);
  }
}

TEST(ScreenGraphicsText, TextOverwritesAndScrollsWithPixels) {
  Screen s;
  s.setMode(9);
  s.color(15);
  s.printAt(5, 1, "M");
  s.printAt(5, 1, " ");
  EXPECT_TRUE(litPixels(s).empty()) << "a blank replaces the glyph under it";
  s.printAt(25, 1, "Z");
  s.line(0, 0, 639, 0, 2);
  s.newline();  // scrolls the graphics screen by one text row
  expectGlyphAt(s, 24, 1, 'Z', 15);
  EXPECT_EQ(s.charAt(24, 1), 'Z');
  EXPECT_EQ(s.point(0, 0), 0) << "the top pixel rows left the screen";
  EXPECT_EQ(s.point(0, 349), 0);
}

TEST(ScreenGraphicsText, SameTextAgainChangesNothingUnlessDrawnOver) {
  Screen s;
  s.setMode(9);
  s.color(15);
  s.printAt(24, 1, " 1 OSC.TRIGGER ");
  const auto v = s.version();
  s.printAt(24, 1, " 1 OSC.TRIGGER ");
  EXPECT_EQ(s.version(), v) << "the same text in the same colour: nothing to show again";
  // A frame over the cells (a key label's highlight) is removed by writing the text again.
  s.box(1, 23 * 14, 127, 24 * 14 - 1, 15);
  EXPECT_EQ(s.point(4, 23 * 14), 15);
  s.printAt(24, 1, " 1 OSC.TRIGGER ");
  EXPECT_EQ(s.point(4, 23 * 14), 0);
  EXPECT_GT(s.version(), v);
  // So is a filled box, and another colour draws the glyph again.
  s.fillBox(0, 23 * 14, 20, 24 * 14 - 1, 4);
  s.printAt(24, 1, " 1 OSC.TRIGGER ");
  EXPECT_EQ(s.point(0, 23 * 14), 0);
  s.color(7);
  s.printAt(24, 3, "1");
  expectGlyphAt(s, 24, 3, '1', 7);
}

TEST(ScreenMode, SwitchingAndVersion) {
  Screen s;
  EXPECT_FALSE(s.setMode(7));
  EXPECT_EQ(s.mode(), 0);
  struct Case {
    int mode, width, height;
  } cases[] = {{2, 640, 200}, {3, 720, 348}, {9, 640, 350}, {10, 640, 350}};
  for (const Case& c : cases) {
    ASSERT_TRUE(s.setMode(c.mode));
    EXPECT_EQ(s.width(), c.width);
    EXPECT_EQ(s.height(), c.height);
    EXPECT_EQ(s.pixels().size(), static_cast<size_t>(c.width * c.height));
  }
  auto v = s.version();
  s.pset(1, 1, 1);
  EXPECT_GT(s.version(), v);
  v = s.version();
  s.print("a");
  EXPECT_GT(s.version(), v);
  s.setMode(0);
  EXPECT_EQ(s.width(), 0);
  EXPECT_TRUE(s.pixels().empty());
  s.pset(1, 1, 1);  // ignored on the text screen
  s.line(0, 0, 10, 10, 1);
  // The text screen answers -1, which tells "no pixels" apart from colour 0.
  EXPECT_EQ(s.point(1, 1), -1);
}
