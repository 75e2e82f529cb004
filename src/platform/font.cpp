#include "platform/font.h"

// Placeholder until the console fonts are read: blank glyphs.
namespace plat {

bool Font::load(std::string& error) {
  error = "fonts not read yet";
  return false;
}

const std::uint8_t* Font::glyph(int cellH, std::uint8_t ch) const {
  if (cellH == 8) return &g8_[ch * 8u];
  if (cellH == 14) return &g14_[ch * 14u];
  return &g16_[ch * 16u];
}

bool Font::pixel9(int cellH, std::uint8_t ch, int row, int x) const {
  const std::uint8_t* g = glyph(cellH, ch);
  if (x < 8) return (g[row] >> (7 - x)) & 1;
  return ch >= 0xC0 && ch <= 0xDF && (g[row] & 1);
}

const Font& Font::system() {
  static Font f = [] {
    Font font;
    std::string err;
    font.load(err);
    return font;
  }();
  return f;
}

}  // namespace plat
