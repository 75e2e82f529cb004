#include "platform/screen.h"

#include <algorithm>
#include <cstdlib>

#include "platform/font.h"

namespace plat {

const ScreenModeInfo* screenModeInfo(int mode) {
  for (const auto& m : kScreenModes)
    if (m.mode == mode) return &m;
  return nullptr;
}

Screen::Screen() { cells_.assign(80 * textRows_, Cell{}); }

bool Screen::setMode(int mode) {
  const ScreenModeInfo* info = screenModeInfo(mode);
  if (!info) return false;
  mode_ = mode;
  if (mode_ == 0) {
    pixels_.clear();
  } else {
    pixels_.assign(static_cast<size_t>(info->width) * info->height, 0);
  }
  cells_.assign(80 * rows(), Cell{' ', static_cast<std::uint8_t>((fg_ & 15) | ((bg_ & 7) << 4))});
  row_ = col_ = 1;
  gx_ = width() / 2;
  gy_ = height() / 2;
  touch();
  return true;
}

void Screen::setTextRows(int rows) {
  if (rows != 25 && rows != 43) return;
  textRows_ = rows;
  if (mode_ == 0) {
    cells_.assign(80 * textRows_, Cell{});
    row_ = col_ = 1;
    touch();
  }
}

int Screen::rows() const { return mode_ == 0 ? textRows_ : screenModeInfo(mode_)->textRows; }

int Screen::width() const { return mode_ == 0 ? 0 : screenModeInfo(mode_)->width; }
int Screen::height() const { return mode_ == 0 ? 0 : screenModeInfo(mode_)->height; }

void Screen::color(int fg, int bg) {
  if (fg >= 0) fg_ = fg & 31;
  if (bg >= 0) bg_ = bg & 7;
}

void Screen::locate(int row, int col) {
  row_ = std::clamp(row, 1, rows());
  col_ = std::clamp(col, 1, 80);
  touch();
}

void Screen::scrollUp() {
  std::rotate(cells_.begin(), cells_.begin() + 80, cells_.end());
  std::fill(cells_.end() - 80, cells_.end(), Cell{' ', static_cast<std::uint8_t>((7) | ((bg_ & 7) << 4))});
  if (mode_ != 0) {
    const ScreenModeInfo* info = screenModeInfo(mode_);
    size_t rowPixels = static_cast<size_t>(info->width) * info->cellH;
    std::rotate(pixels_.begin(), pixels_.begin() + static_cast<long>(rowPixels), pixels_.end());
    std::fill(pixels_.end() - static_cast<long>(rowPixels), pixels_.end(), 0);
  }
}

void Screen::putChar(std::uint8_t ch) {
  std::uint8_t attr;
  if (mode_ == 0) {
    attr = static_cast<std::uint8_t>((fg_ & 15) | ((bg_ & 7) << 4) | ((fg_ & 16) ? 0x80 : 0));
  } else {
    attr = static_cast<std::uint8_t>(fg_ & 15);
  }
  Cell& c = cells_[static_cast<size_t>((row_ - 1) * 80 + (col_ - 1))];
  c.ch = ch;
  c.attr = attr;
  if (mode_ != 0) drawGlyph(row_, col_, ch, attr);
  if (++col_ > 80) {
    col_ = 1;
    if (++row_ > rows()) {
      row_ = rows();
      scrollUp();
    }
  }
}

void Screen::print(std::string_view text) {
  for (unsigned char ch : text) putChar(ch);
  touch();
}

void Screen::newline() {
  col_ = 1;
  if (++row_ > rows()) {
    row_ = rows();
    scrollUp();
  }
  touch();
}

void Screen::cls() {
  std::uint8_t attr = static_cast<std::uint8_t>(mode_ == 0 ? ((7) | ((bg_ & 7) << 4)) : 7);
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attr});
  std::fill(pixels_.begin(), pixels_.end(), static_cast<std::uint8_t>(mode_ == 9 ? (bg_ & 7) : 0));
  row_ = col_ = 1;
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
  if (!info) return 0;
  if (c < 0) c = 0;
  return c % info->colours == c ? c : (info->colours == 2 ? (c ? 1 : 0) : c % info->colours);
}

void Screen::pset(int x, int y, int colour) {
  if (mode_ == 0 || x < 0 || y < 0 || x >= width() || y >= height()) return;
  pixels_[static_cast<size_t>(y) * width() + x] = static_cast<std::uint8_t>(clampColour(colour));
  gx_ = x;
  gy_ = y;
  touch();
}

int Screen::point(int x, int y) const {
  if (mode_ == 0 || x < 0 || y < 0 || x >= width() || y >= height()) return -1;
  return pixels_[static_cast<size_t>(y) * width() + x];
}

void Screen::line(int x1, int y1, int x2, int y2, int colour) {
  int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    pset(x1, y1, colour);
    if (x1 == x2 && y1 == y2) break;
    int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x1 += sx; }
    if (e2 <= dx) { err += dx; y1 += sy; }
  }
  gx_ = x2;
  gy_ = y2;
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
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) pset(x, y, colour);
  gx_ = x2;
  gy_ = y2;
}

void Screen::lineRel(int dx, int dy, int colour) { line(gx_, gy_, gx_ + dx, gy_ + dy, colour); }

void Screen::drawGlyph(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  const ScreenModeInfo* info = screenModeInfo(mode_);
  if (!info || !font_) return;
  int x0 = (col - 1) * info->cellW, y0 = (row - 1) * info->cellH;
  int fgc = clampColour(attr & 15);
  for (int r = 0; r < info->cellH; ++r) {
    for (int x = 0; x < info->cellW; ++x) {
      bool on = info->cellW == 9 ? font_->pixel9(info->cellH, ch, r, x)
                                 : ((font_->glyph(info->cellH, ch)[r] >> (7 - x)) & 1) != 0;
      if (y0 + r < info->height && x0 + x < info->width)
        pixels_[static_cast<size_t>(y0 + r) * info->width + x0 + x] = static_cast<std::uint8_t>(on ? fgc : 0);
    }
  }
}

}  // namespace plat
