/*
 * Checks what the renderer makes of a screen, pixel by pixel, and what the PNG writer makes of an
 * image. Two helpers draw fixed screens, one of text and one of graphics for a given mode; the
 * tests render them and compare the result with golden pictures and with colours read at computed
 * positions. Those positions follow from the coordinates in the helpers, so moving anything there
 * means recalculating the checks and renewing the golden images. The last two tests write below
 * the temporary directory, with the process number in each name so that parallel runs keep apart.
 */
#include "platform/render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "platform/cp437.h"
#include "platform/font.h"
#include "platform/liblog.h"
#include "platform/frontend/headless.h"
#include "platform/screen.h"
#include "tests/support/golden.h"

using plat::Image;
using plat::Screen;

namespace {

using testing_support::expectGoldenImage;
using testing_support::readPng;

// Pixels lie row after row, one 0xRRGGBB value each. x and y count from 0 and are not
// range-checked, so callers must stay inside the image.
std::uint32_t at(const Image& img, int x, int y) { return img.rgb[static_cast<size_t>(y) * img.width + x]; }

// A text screen with every foreground on two backgrounds, frames, the micro sign and blink.
Screen colourTextScreen() {
  Screen s;
  s.cls();
  s.color(15, 1);
  s.printAt(1, 1, cp437("╔══════════════════╗"));
  s.printAt(2, 1, cp437("║ NMR  τ = 12.5 µs ║"));
  s.printAt(3, 1, cp437("╚══════════════════╝"));
  for (int fg = 0; fg < 16; ++fg) {
    // Black letters get a light grey background, as on black they would not be seen.
    s.color(fg, fg == 0 ? 7 : 0);
    s.printAt(5, 1 + fg * 3, "Ab");
    s.color(fg, 4);
    s.printAt(6, 1 + fg * 3, "Ab");
  }
  s.color(7, 0);
  s.printAt(8, 1, cp437("┌──┬──┐ ░▒▓█ ☺♥→"));
  s.color(16 + 14, 2);  // blinking yellow on green: shown steady
  s.printAt(10, 1, "BLINK");
  s.color(7, 0);
  // The cursor stays in this cell, which the cursor check computes as x 18 to 26 and y 176 to 191.
  s.locate(12, 3);
  s.showCursor(true);
  return s;
}

// Diagonals, a box, a filled box per colour and a line of text.
Screen graphicsPattern(int mode) {
  Screen s;
  s.setMode(mode);
  int w = s.width(), h = s.height();
  int colours = plat::screenModeInfo(mode)->colours;
  s.box(0, 0, w - 1, h - 1, colours - 1);
  s.line(0, 0, w - 1, h - 1, 1);
  s.line(w - 1, 0, 0, h - 1, colours - 1);
  // Boxes are 21 pixels wide and start every 30: colour 6 covers x 200 to 220. With 16 colours the
  // last ends at x 490, inside the 640 pixels of mode 9. They come after the diagonals, so nothing
  // crosses their fill.
  for (int c = 0; c < colours; ++c) s.fillBox(20 + c * 30, 20, 40 + c * 30, 40, c);
  s.color(colours - 1);
  s.printAt(10, 5, cp437("PLOT ╔═╗ 100 µs"));
  return s;
}

}  // namespace

TEST(RenderText, GoldenImageAndPixelChecks) {
  Screen s = colourTextScreen();
  Image img = plat::renderScreen(s, true);
  ASSERT_EQ(img.width, 720);
  ASSERT_EQ(img.height, 400);
  expectGoldenImage(img, "text_screen.png");

  const plat::Font& f = plat::Font::system();
  // Cell (2,2) is a blank in bright white on blue; (2,3) is 'N'.
  EXPECT_EQ(at(img, 9 + 4, 16 + 8), 0x0000AAu);
  // Rows and columns of text count from 1, so cell (2,3) starts at x = 2 * 9 = 18 and y = 1 * 16 =
  // 16.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 9; ++x)
      ASSERT_EQ(at(img, 18 + x, 16 + y), f.pixel9(16, 'N', y, x) ? 0xFFFFFFu : 0x0000AAu) << x << "," << y;
  // The double line repeats into the 9th column, so frames join across cells.
  int litNinth = 0;
  // x = 17 is the last dot column of cell (1,2), which holds a horizontal double line: two lit
  // scan lines, one for each stroke.
  for (int y = 0; y < 16; ++y) litNinth += at(img, 9 * 2 - 1, y) == 0xFFFFFFu;
  EXPECT_EQ(litNinth, 2);
  // The 16 foreground colours on a red background.
  const std::uint32_t palette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                     0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                     0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int fg = 0; fg < 16; ++fg) {
    // Text column 1 + fg * 3 begins at pixel fg * 3 * 9, and row 6 at 80; colour 2 thus starts at
    // x = 54.
    int x0 = fg * 3 * 9, y0 = 5 * 16;
    bool sawFg = false, sawBg = false;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 9; ++x) {
        std::uint32_t p = at(img, x0 + x, y0 + y);
        sawFg = sawFg || p == palette[fg];
        sawBg = sawBg || p == 0xAA0000u;
        // Red on red has a single colour, which sets both flags at once. In the other cells no
        // third colour may appear.
        if (fg != 4) {
          ASSERT_TRUE(p == palette[fg] || p == 0xAA0000u) << fg;
        }
      }
    EXPECT_TRUE(sawFg && sawBg) << "colour " << fg;
  }
  // Blink is steady: yellow letters on green, background not brightened.
  EXPECT_EQ(at(img, 0, 9 * 16), 0x00AA00u);
  // The cursor: the two bottom scan lines of cell (12,3) in its foreground.
  for (int x = 0; x < 9; ++x) {
    EXPECT_EQ(at(img, 18 + x, 11 * 16 + 14), 0xAAAAAAu);
    EXPECT_EQ(at(img, 18 + x, 11 * 16 + 15), 0xAAAAAAu);
    EXPECT_EQ(at(img, 18 + x, 11 * 16 + 13), 0x000000u);
  }
  Image noCursor = plat::renderScreen(s, false);
  EXPECT_EQ(at(noCursor, 18, 11 * 16 + 15), 0x000000u);
}

TEST(RenderText, FortyThreeRowsUseEightLineCells) {
  Screen s;
  s.setTextRows(43);
  s.color(10, 0);
  // The last cell of the screen: x 711 to 719 and y 336 to 343. The checks take its two opposite
  // corners and the pixel diagonally outside it.
  s.printAt(43, 80, cp437("█"));
  Image img = plat::renderScreen(s);
  ASSERT_EQ(img.width, 720);
  ASSERT_EQ(img.height, 344);
  EXPECT_EQ(at(img, 719, 343), 0x55FF55u) << "full block fills the 9-dot cell";
  EXPECT_EQ(at(img, 711, 336), 0x55FF55u);
  EXPECT_EQ(at(img, 710, 335), 0x000000u);
}

TEST(RenderGraphics, GoldenPatternOfTheEgaColourMode) {
  Image img = plat::renderScreen(graphicsPattern(9));
  ASSERT_EQ(img.width, 640);
  ASSERT_EQ(img.height, 350);
  expectGoldenImage(img, "graphics_mode9.png");
  EXPECT_EQ(at(img, 5, 0), 0xFFFFFFu) << "frame in colour 15";
  EXPECT_EQ(at(img, 320, 175), 0x0000AAu) << "diagonal in colour 1";
  EXPECT_EQ(at(img, 20 + 6 * 30 + 5, 30), 0xAA5500u) << "colour 6 is brown";
}

TEST(RenderGraphics, PalettesOfEachMode) {
  struct Case {
    int mode, width, height;
    std::vector<std::uint32_t> colours;
  } cases[] = {
      {2, 640, 200, {0x000000, 0xFFFFFF}},
      {3, 720, 348, {0x000000, 0xFFFFFF}},
      {10, 640, 350, {0x000000, 0xAAAAAA, 0xD8D8D8, 0xFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Screen s = graphicsPattern(c.mode);
    Image img = plat::renderScreen(s);
    ASSERT_EQ(img.width, c.width);
    ASSERT_EQ(img.height, c.height);
    // Samples the inside of each colour's box, at x = 25, 55, 85 and 115 for the four colours of
    // mode 10.
    for (size_t i = 0; i < c.colours.size(); ++i)
      EXPECT_EQ(at(img, 20 + static_cast<int>(i) * 30 + 5, 30), c.colours[i]) << "colour " << i;
    // Text drawn with the mode's cell: 'P' starts at column 5 of row 10.
    const plat::ScreenModeInfo* m = plat::screenModeInfo(c.mode);
    bool any = false;
    for (int y = 0; y < m->cellH; ++y)
      for (int x = 0; x < m->cellW; ++x) any = any || at(img, 4 * m->cellW + x, 9 * m->cellH + y) != 0;
    EXPECT_TRUE(any);
  }
}

TEST(Png, ScreenshotRoundTripsAndFailuresLeaveNoFile) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("rendertest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Screen s = graphicsPattern(2);
  std::string path = (dir / "shot.png").string();
  ASSERT_TRUE(plat::writeScreenshot(s, path));
  Image back;
  ASSERT_TRUE(readPng(path, back));
  Image img = plat::renderScreen(s);
  EXPECT_EQ(back.width, img.width);
  EXPECT_EQ(back.rgb, img.rgb);

  EXPECT_FALSE(plat::writePng(img, (dir / "no-such-dir" / "x.png").string()));
  // The size promises 100 pixels but the pixel vector is empty; the writer must refuse it and
  // leave no file behind.
  Image broken;
  broken.width = 10;
  broken.height = 10;  // no pixels
  EXPECT_FALSE(plat::writePng(broken, (dir / "broken.png").string()));
  EXPECT_FALSE(fs::exists(dir / "broken.png"));
  fs::remove_all(dir);
}

// A complaint of libpng goes to the library log, never onto the operator's terminal.
TEST(Png, LibraryComplaintsGoToTheLogNotTheTerminal) {
  namespace fs = std::filesystem;
  fs::path log = fs::temp_directory_path() / ("rendertest-log-" + std::to_string(::getpid()));
  // A log left by an earlier process with the same number could otherwise satisfy the search for
  // the message.
  fs::remove(log);
  plat::setLibraryLog(log.string());
  Image wide;  // wider than libpng takes
  wide.width = 2000000;
  wide.height = 1;
  // The pixel count matches the size, so the width alone is the reason for the refusal.
  wide.rgb.assign(2000000, 0);
  std::string bytes;
  // By default libpng prints its errors to stderr, so the capture has to begin before the
  // encoding.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(plat::encodePng(wide, bytes));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(bytes.empty());
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("libpng error: "), std::string::npos) << text;
  plat::setLibraryLog("");
  fs::remove(log);
}
