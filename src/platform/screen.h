#pragma once
// The PC's display as the program sees it: one screen that is either the 80-column text screen
// (25 or 43 rows of code page 437 bytes with attributes) or one of the graphics modes, on which
// text is still written in the character grid (drawn with the bitmap font). A shadow character
// grid is kept in graphics modes too, so tests and the terminal frontend can read text back.
//
// Rows and columns count from 1, as every screen of the program does. Pixel coordinates count
// from 0 at the top left.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class Font;

//                         mode  width height cellW cellH colours textRows
struct ScreenModeInfo {
  int mode, width, height, cellW, cellH, colours, textRows;
};
inline constexpr ScreenModeInfo kScreenModes[] = {
    {0, 720, 400, 9, 16, 16, 25},   // text screen (rendered with the 8 x 16 font, 9-dot cells)
    {2, 640, 200, 8, 8, 2, 25},     // CGA high resolution
    {3, 720, 348, 9, 14, 2, 25},    // Hercules
    {9, 640, 350, 8, 14, 16, 25},   // EGA colour
    {10, 640, 350, 8, 14, 4, 25},   // EGA monochrome: black, video, blink, intense
};
// The table entry of a mode; unknown modes give nullptr.
const ScreenModeInfo* screenModeInfo(int mode);

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;  // bits 0-3 foreground, 4-6 background, 7 blink
};

class Screen {
 public:
  Screen();

  // --- mode -------------------------------------------------------------------------------
  // 0 = text screen; 2, 3, 9, 10 = graphics. Switching clears the screen. Returns false (and
  // stays in the current mode) for a mode that does not exist.
  bool setMode(int mode);
  int mode() const { return mode_; }
  bool graphics() const { return mode_ != 0; }
  // Text rows of the text screen: 25 or 43 (other values are ignored).
  void setTextRows(int rows);
  int rows() const;
  int cols() const { return 80; }

  // --- text (both kinds of screen) ---------------------------------------------------------
  // Foreground 0..31 (16..31 blink), background 0..7; a negative value leaves it unchanged.
  void color(int fg, int bg = -1);
  int foreground() const { return fg_; }
  int background() const { return bg_; }
  void locate(int row, int col);
  int cursorRow() const { return row_; }
  int cursorCol() const { return col_; }
  void showCursor(bool on) { cursorVisible_ = on; touch(); }
  bool cursorVisible() const { return cursorVisible_; }
  // Writes code page 437 bytes at the cursor and moves it on; past column 80 it wraps to the
  // next row, below the last row the screen scrolls up one row. After the last column of the
  // bottom row the cursor stays there and the scroll waits for the next character.
  // Every byte is a glyph (0x01..0x1F included): control codes are not interpreted.
  void print(std::string_view cp437);
  void printAt(int row, int col, std::string_view cp437) {
    locate(row, col);
    print(cp437);
  }
  // Cursor to column 1 of the next row (scrolling at the bottom).
  void newline();
  // Clears to the current background and homes the cursor. Text screen: blanks in the current
  // colours; mode 9: pixels in the background colour; modes 2, 3, 10: pixels 0.
  void cls();

  std::uint8_t charAt(int row, int col) const;
  std::uint8_t attrAt(int row, int col) const;
  // The cp437 bytes of one row (80 characters).
  std::string rowBytes(int row) const;
  const std::vector<Cell>& cells() const { return cells_; }

  // --- graphics ------------------------------------------------------------------------------
  int width() const;
  int height() const;
  // Palette index of each pixel, width() x height(), row by row (graphics modes only).
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  void pset(int x, int y, int colour);
  int point(int x, int y) const;
  void line(int x1, int y1, int x2, int y2, int colour);
  void box(int x1, int y1, int x2, int y2, int colour);
  void fillBox(int x1, int y1, int x2, int y2, int colour);
  // The graphics cursor for relative moves (last point drawn or moved to).
  void moveTo(int x, int y) { gx_ = x; gy_ = y; }
  void moveRel(int dx, int dy);
  void lineRel(int dx, int dy, int colour);
  int graphicsX() const { return gx_; }
  int graphicsY() const { return gy_; }

  // Font used for text on graphics screens (not owned; Font::system() unless set). With
  // nullptr, text on graphics screens only goes to the shadow grid (its cells are cleared).
  void setFont(const Font* font) {
    font_ = font;
    std::fill(glyphShown_.begin(), glyphShown_.end(), 0);
  }
  const Font* font() const { return font_; }

  // Bumped on every change, so frontends redraw only when something changed.
  std::uint64_t version() const { return version_; }

 private:
  void touch() { ++version_; }
  void putChar(std::uint8_t ch);
  void advanceRow();
  void scrollUp();
  void plot(int x, int y, std::uint8_t colour);
  std::uint8_t textAttr() const;
  std::uint8_t blankAttr() const;
  std::uint8_t clearPixel() const;
  void drawGlyph(int row, int col, std::uint8_t ch, std::uint8_t attr);
  int clampColour(int c) const;

  int mode_ = 0;
  int pixelWidth_ = 0, pixelHeight_ = 0;  // of the graphics mode (0 on the text screen)
  int cellWidth_ = 9, cellHeight_ = 16;     // of the mode's character cells
  // Graphics modes: per text cell, 1 while its pixels are the glyph last drawn there (nothing
  // drawn over it since), so that writing the same text again changes nothing.
  std::vector<std::uint8_t> glyphShown_;
  bool changed_ = false;
  int textRows_ = 25;
  int fg_ = 7, bg_ = 0;
  int row_ = 1, col_ = 1;
  bool wrapPending_ = false;
  bool cursorVisible_ = false;
  std::vector<Cell> cells_;
  std::vector<std::uint8_t> pixels_;
  int gx_ = 0, gy_ = 0;
  const Font* font_ = nullptr;
  std::uint64_t version_ = 0;
};

}  // namespace plat
