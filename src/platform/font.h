#pragma once
// Code page 437 bitmap glyphs for text on the graphics screens and for the pixel-exact
// frontends: 8 x 8 (CGA), 8 x 14 (EGA, Hercules with a 9th column) and 8 x 16 (text screen),
// read from the console fonts of the system at run time.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// A console font file (PSF version 1 or 2) as read: glyph bitmaps and, when the file has one,
// the Unicode code points each glyph stands for.
struct PsfFont {
  int width = 0, height = 0, count = 0;
  int rowBytes = 0;                            // bytes per glyph row ((width + 7) / 8)
  std::vector<std::uint8_t> glyphs;            // count x height x rowBytes
  std::vector<std::vector<char32_t>> unicode;  // per glyph; empty when the file has no table
  // The glyph that shows code point cp, or -1.
  int glyphFor(char32_t cp) const;
};
// Parses the bytes of a PSF file (already decompressed). Returns false and names the fault in
// `error` for anything that is not a whole, sane font.
bool parsePsf(const std::string& bytes, PsfFont& out, std::string& error);

class Font {
 public:
  // Loads the glyph sets; returns false (and leaves the missing heights blank) when a font
  // file cannot be read. `error` names what was missing.
  bool load(std::string& error);
  // The same from another directory of console fonts (the default is defaultDirectory()).
  bool loadFrom(const std::string& directory, std::string& error);
  // NMR_FONT_DIR when set, else /usr/share/consolefonts.
  static std::string defaultDirectory();
  bool loaded() const { return loaded_; }
  // One byte per glyph row, bit 7 = leftmost pixel. cellH is 8, 14 or 16.
  const std::uint8_t* glyph(int cellH, std::uint8_t ch) const;
  // Whether pixel column x (0..8) of a 9-dot cell is lit: columns 0..7 from the glyph, column 8
  // repeats column 7 for the line-drawing characters 0xC0..0xDF, as the display adapters do.
  bool pixel9(int cellH, std::uint8_t ch, int row, int x) const;

  // The process-wide font, loaded on first use. A missing font is reported once on stderr
  // and through systemError(); its glyphs stay blank.
  static const Font& system();
  static const std::string& systemError();

 private:
  bool loaded_ = false;
  std::array<std::uint8_t, 256 * 8> g8_{};
  std::array<std::uint8_t, 256 * 14> g14_{};
  std::array<std::uint8_t, 256 * 16> g16_{};
};

}  // namespace plat
