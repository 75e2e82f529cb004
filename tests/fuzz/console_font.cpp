// Console font files: any bytes as a PSF font, and the glyph lookups on whatever was read.
#include <cstdint>
#include <string>

#include "platform/font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  plat::PsfFont font;
  std::string error;
  if (plat::parsePsf(bytes, font, error)) {
    size_t need = static_cast<size_t>(font.count) * font.height * font.rowBytes;
    if (font.glyphs.size() != need) __builtin_trap();
    if (!font.unicode.empty() && font.unicode.size() != static_cast<size_t>(font.count)) __builtin_trap();
    font.glyphFor(0x2554);
  }
  return 0;
}
