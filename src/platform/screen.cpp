#include "platform/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/font.h"

namespace plat {

namespace {
// A line longer than this is clipped to the screen before it is stepped, so a wild coordinate
// (a corrupt signal value scaled into pixels) cannot stall the program on millions of points.
constexpr long long kLongLine = 4096;

int saturate(long long v) {
  return static_cast<int>(std::clamp<long long>(v, INT32_MIN / 2, INT32_MAX / 2));
}
}  // namespace

const ScreenModeInfo* screenModeInfo(int mode) {
  for (const auto& m : kScreenModes)
    if (m.mode == mode) return &m;
  return nullptr;
}

Screen::Screen() : font_(&Font::system()) { cells_.assign(80 * textRows_, Cell{}); }

std::uint8_t Screen::textAttr() const {
  return static_cast<std::uint8_t>((fg_ & 15) | ((bg_ & 7) << 4) | ((fg_ & 16) ? 0x80 : 0));
}

std::uint8_t Screen::blankAttr() const {
  // Blank cells keep the current colours without blink, as the BIOS scroll and clear do; on the
  // graphics screens the shadow grid only records the foreground.
  return mode_ == 0 ? static_cast<std::uint8_t>((fg_ & 15) | ((bg_ & 7) << 4))
                    : static_cast<std::uint8_t>(fg_ & 15);
}

std::uint8_t Screen::clearPixel() const {
  // The EGA colour mode clears to the background colour chosen with color(); the two-colour
  // and monochrome modes have no background choice and clear to black.
  return static_cast<std::uint8_t>(mode_ == 9 ? (bg_ & 7) : 0);
}

bool Screen::setMode(int mode) {
  const ScreenModeInfo* info = screenModeInfo(mode);
  if (!info) return false;
  mode_ = mode;
  pixelWidth_ = mode_ == 0 ? 0 : info->width;
  pixelHeight_ = mode_ == 0 ? 0 : info->height;
  cellWidth_ = info->cellW;
  cellHeight_ = info->cellH;
  if (mode_ == 0) {
    pixels_.clear();
  } else {
    pixels_.assign(static_cast<size_t>(info->width) * info->height, clearPixel());
  }
  cells_.assign(static_cast<size_t>(80 * rows()), Cell{' ', blankAttr()});
  glyphShown_.assign(mode_ == 0 ? 0 : cells_.size(), 0);
  row_ = col_ = 1;
  wrapPending_ = false;
  gx_ = width() / 2;
  gy_ = height() / 2;
  touch();
  return true;
}

void Screen::setTextRows(int rows) {
  if (rows != 25 && rows != 43) return;
  textRows_ = rows;
  if (mode_ == 0) {
    cells_.assign(static_cast<size_t>(80 * textRows_), Cell{' ', blankAttr()});
    row_ = col_ = 1;
    wrapPending_ = false;
    touch();
  }
}

int Screen::rows() const { return mode_ == 0 ? textRows_ : screenModeInfo(mode_)->textRows; }

int Screen::width() const { return pixelWidth_; }
int Screen::height() const { return pixelHeight_; }

void Screen::color(int fg, int bg) {
  if (fg >= 0) fg_ = fg & 31;
  if (bg >= 0) bg_ = bg & 7;
}

void Screen::locate(int row, int col) {
  row_ = std::clamp(row, 1, rows());
  col_ = std::clamp(col, 1, 80);
  wrapPending_ = false;
  if (cursorVisible_) touch();
}

void Screen::scrollUp() {
  std::rotate(cells_.begin(), cells_.begin() + 80, cells_.end());
  std::fill(cells_.end() - 80, cells_.end(), Cell{' ', blankAttr()});
  std::fill(glyphShown_.begin(), glyphShown_.end(), 0);
  if (mode_ != 0) {
    // The pixels move by one character row; on the Hercules screen the last row is cut short
    // (348 lines are not 25 whole rows of 14), so only what exists moves.
    const ScreenModeInfo* info = screenModeInfo(mode_);
    size_t rowPixels = static_cast<size_t>(info->width) * info->cellH;
    if (rowPixels >= pixels_.size()) {
      std::fill(pixels_.begin(), pixels_.end(), clearPixel());
    } else {
      std::rotate(pixels_.begin(), pixels_.begin() + static_cast<long>(rowPixels), pixels_.end());
      std::fill(pixels_.end() - static_cast<long>(rowPixels), pixels_.end(), clearPixel());
    }
  }
}

void Screen::advanceRow() {
  col_ = 1;
  if (++row_ > rows()) {
    row_ = rows();
    scrollUp();
  }
}

void Screen::putChar(std::uint8_t ch) {
  // Writing the last column of the bottom row leaves the cursor there with the wrap pending:
  // the screen scrolls only when more text follows, so a full-width key label line at row 25
  // stays in place.
  if (wrapPending_) {
    wrapPending_ = false;
    advanceRow();
  }
  std::uint8_t attr = mode_ == 0 ? textAttr() : static_cast<std::uint8_t>(fg_ & 15);
  const size_t i = static_cast<size_t>((row_ - 1) * 80 + (col_ - 1));
  Cell& c = cells_[i];
  if (mode_ == 0) {
    c.ch = ch;
    c.attr = attr;
    changed_ = true;
  } else if (!(glyphShown_[i] && c.ch == ch && c.attr == attr)) {
    // A graphics cell is drawn again only when its text or colour differs, or something was
    // drawn over it since: a screen that writes the same text on every pass changes nothing.
    c.ch = ch;
    c.attr = attr;
    drawGlyph(row_, col_, ch, attr);
    glyphShown_[i] = 1;
    changed_ = true;
  }
  if (col_ < 80) {
    ++col_;
  } else if (row_ < rows()) {
    advanceRow();
  } else {
    wrapPending_ = true;
  }
}

void Screen::print(std::string_view text) {
  changed_ = false;
  for (unsigned char ch : text) putChar(ch);
  if (changed_ || cursorVisible_) touch();
}

void Screen::newline() {
  wrapPending_ = false;
  advanceRow();
  touch();
}

void Screen::cls() {
  std::fill(cells_.begin(), cells_.end(), Cell{' ', blankAttr()});
  std::fill(glyphShown_.begin(), glyphShown_.end(), 0);
  std::fill(pixels_.begin(), pixels_.end(), clearPixel());
  row_ = col_ = 1;
  wrapPending_ = false;
  touch();
}

std::uint8_t Screen::charAt(int row, int col) const {
  if (row < 1 || row > rows() || col < 1 || col > 80) return 0;
  return cells_[static_cast<size_t>((row - 1) * 80 + (col - 1))].ch;
}

std::uint8_t Screen::attrAt(int row, int col) const {
  if (row < 1 || row > rows() || col < 1 || col > 80) return 0;
  return cells_[static_cast<size_t>((row - 1) * 80 + (col - 1))].attr;
}

std::string Screen::rowBytes(int row) const {
  std::string s;
  if (row < 1 || row > rows()) return s;
  for (int c = 1; c <= 80; ++c) s.push_back(static_cast<char>(charAt(row, c)));
  return s;
}

int Screen::clampColour(int c) const {
  const ScreenModeInfo* info = screenModeInfo(mode_);
  if (!info || c <= 0) return 0;
  // Two-colour modes: any colour but 0 lights the pixel. The others keep the low bits, as the
  // adapters' bit planes do.
  if (info->colours == 2) return 1;
  return c % info->colours;
}

void Screen::plot(int x, int y, std::uint8_t colour) {
  if (x < 0 || y < 0 || x >= pixelWidth_ || y >= pixelHeight_) return;
  pixels_[static_cast<size_t>(y) * static_cast<size_t>(pixelWidth_) + static_cast<size_t>(x)] = colour;
  const size_t cell = static_cast<size_t>(y / cellHeight_) * 80 + static_cast<size_t>(x / cellWidth_);
  if (cell < glyphShown_.size()) glyphShown_[cell] = 0;
}

void Screen::pset(int x, int y, int colour) {
  if (mode_ == 0) return;
  plot(x, y, static_cast<std::uint8_t>(clampColour(colour)));
  gx_ = x;
  gy_ = y;
  touch();
}

int Screen::point(int x, int y) const {
  if (mode_ == 0 || x < 0 || y < 0 || x >= width() || y >= height()) return -1;
  return pixels_[static_cast<size_t>(y) * width() + x];
}

namespace {
// Liang-Barsky: cuts the segment to the rectangle [lo, hi] on both axes; false when it misses.
bool clipSegment(double& x1, double& y1, double& x2, double& y2, double xlo, double ylo,
                 double xhi, double yhi) {
  double t0 = 0, t1 = 1, dx = x2 - x1, dy = y2 - y1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - xlo, xhi - x1, y1 - ylo, yhi - y1};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double t = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  double ax = x1 + t0 * dx, ay = y1 + t0 * dy, bx = x1 + t1 * dx, by = y1 + t1 * dy;
  x1 = ax;
  y1 = ay;
  x2 = bx;
  y2 = by;
  return true;
}
}  // namespace

void Screen::line(int x1, int y1, int x2, int y2, int colour) {
  if (mode_ == 0) return;
  std::uint8_t c = static_cast<std::uint8_t>(clampColour(colour));
  long long ldx = std::llabs(static_cast<long long>(x2) - x1);
  long long ldy = std::llabs(static_cast<long long>(y2) - y1);
  int ax = x1, ay = y1, bx = x2, by = y2;
  if (ldx > kLongLine || ldy > kLongLine) {
    double fx1 = x1, fy1 = y1, fx2 = x2, fy2 = y2;
    if (clipSegment(fx1, fy1, fx2, fy2, -1, -1, width(), height())) {
      ax = static_cast<int>(std::lround(fx1));
      ay = static_cast<int>(std::lround(fy1));
      bx = static_cast<int>(std::lround(fx2));
      by = static_cast<int>(std::lround(fy2));
    } else {
      ax = bx = -1;
      ay = by = -1;
    }
  }
  // Bresenham from the first point to the second, both ends drawn.
  int dx = std::abs(bx - ax), sx = ax < bx ? 1 : -1;
  int dy = -std::abs(by - ay), sy = ay < by ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    plot(ax, ay, c);
    if (ax == bx && ay == by) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      ax += sx;
    }
    if (e2 <= dx) {
      err += dx;
      ay += sy;
    }
  }
  gx_ = x2;
  gy_ = y2;
  touch();
}

void Screen::box(int x1, int y1, int x2, int y2, int colour) {
  line(x1, y1, x2, y1, colour);
  line(x2, y1, x2, y2, colour);
  line(x2, y2, x1, y2, colour);
  line(x1, y2, x1, y1, colour);
  gx_ = x2;
  gy_ = y2;
}

void Screen::fillBox(int x1, int y1, int x2, int y2, int colour) {
  if (mode_ == 0) return;
  std::uint8_t c = static_cast<std::uint8_t>(clampColour(colour));
  int lx = std::max(std::min(x1, x2), 0), hx = std::min(std::max(x1, x2), width() - 1);
  int ly = std::max(std::min(y1, y2), 0), hy = std::min(std::max(y1, y2), height() - 1);
  for (int y = ly; y <= hy && lx <= hx; ++y) {
    auto row = pixels_.begin() + static_cast<std::ptrdiff_t>(y) * pixelWidth_;
    std::fill(row + lx, row + hx + 1, c);
  }
  for (int cy = ly / cellHeight_; cy <= hy / cellHeight_ && lx <= hx; ++cy)
    for (int cx = lx / cellWidth_; cx <= hx / cellWidth_; ++cx) {
      const size_t cell = static_cast<size_t>(cy) * 80 + static_cast<size_t>(cx);
      if (cell < glyphShown_.size()) glyphShown_[cell] = 0;
    }
  gx_ = x2;
  gy_ = y2;
  touch();
}

void Screen::moveRel(int dx, int dy) {
  gx_ = saturate(static_cast<long long>(gx_) + dx);
  gy_ = saturate(static_cast<long long>(gy_) + dy);
}

void Screen::lineRel(int dx, int dy, int colour) {
  line(gx_, gy_, saturate(static_cast<long long>(gx_) + dx),
       saturate(static_cast<long long>(gy_) + dy), colour);
}

void Screen::drawGlyph(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  const ScreenModeInfo* info = screenModeInfo(mode_);
  if (!info) return;
  int x0 = (col - 1) * info->cellW, y0 = (row - 1) * info->cellH;
  std::uint8_t fgc = static_cast<std::uint8_t>(clampColour(attr & 15));
  // Text cells are drawn whole: lit dots in the foreground, the rest in colour 0, so text
  // written again over old text replaces it.
  for (int r = 0; r < info->cellH; ++r) {
    for (int x = 0; x < info->cellW; ++x) {
      bool on = false;
      if (font_)
        on = info->cellW == 9 ? font_->pixel9(info->cellH, ch, r, x)
                              : ((font_->glyph(info->cellH, ch)[r] >> (7 - x)) & 1) != 0;
      plot(x0 + x, y0 + r, on ? fgc : 0);
    }
  }
}

}  // namespace plat
