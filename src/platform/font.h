#pragma once
// Code page 437 bitmap glyphs for text on the graphics screens and for the pixel-exact
// frontends: 8 x 8 (CGA), 8 x 14 (EGA, Hercules with a 9th column) and 8 x 16 (text screen),
// read from the console fonts of the system at run time.
#include <array>
#include <cstdint>
#include <string>

namespace plat {

class Font {
 public:
  // Loads the glyph sets; returns false (and leaves the missing heights blank) when a font
  // file cannot be read. `error` names what was missing.
  bool load(std::string& error);
  bool loaded() const { return loaded_; }
  // One byte per glyph row, bit 7 = leftmost pixel. cellH is 8, 14 or 16.
  const std::uint8_t* glyph(int cellH, std::uint8_t ch) const;
  // Whether pixel column x (0..8) of a 9-dot cell is lit: columns 0..7 from the glyph, column 8
  // repeats column 7 for the line-drawing characters 0xC0..0xDF, as the display adapters do.
  bool pixel9(int cellH, std::uint8_t ch, int row, int x) const;

  // The process-wide font, loaded on first use.
  static const Font& system();

 private:
  bool loaded_ = false;
  std::array<std::uint8_t, 256 * 8> g8_{};
  std::array<std::uint8_t, 256 * 14> g14_{};
  std::array<std::uint8_t, 256 * 16> g16_{};
};

}  // namespace plat
