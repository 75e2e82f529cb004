#include "platform/render.h"

#include <png.h>

#include <cstdio>

#include "platform/font.h"
#include "platform/liblog.h"
#include "platform/screen.h"

namespace plat {

namespace {

// The 16 colours of the colour adapters' text attributes and of the EGA colour mode (brown,
// not dark yellow, at 6, as the monitors show it).
constexpr std::uint32_t kPalette16[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// Two-colour modes (CGA high resolution, Hercules): dark and lit.
constexpr std::uint32_t kPalette2[2] = {0x000000, 0xFFFFFF};
// EGA monochrome attributes: black, video, blinking video (shown steady, a little lighter so it
// stays distinguishable: it is the alert colour there), intense.
constexpr std::uint32_t kPaletteMono[4] = {0x000000, 0xAAAAAA, 0xD8D8D8, 0xFFFFFF};

Image renderText(const Screen& s, bool showCursor) {
  // 80 x 25 in 9 x 16 cells (720 x 400); 80 x 43 in 9 x 8 cells (720 x 344) with the 8 x 8
  // glyphs, so the picture keeps its width when the row count changes.
  const Font& font = s.font() ? *s.font() : Font::system();
  const int rows = s.rows();
  const int cellH = rows == 43 ? 8 : 16, cellW = 9;
  Image img;
  img.width = 80 * cellW;
  img.height = rows * cellH;
  img.rgb.assign(static_cast<size_t>(img.width) * img.height, 0);
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= 80; ++c) {
      std::uint8_t ch = s.charAt(r, c), attr = s.attrAt(r, c);
      // Blink (bit 7) is shown steady; the background has 8 colours.
      std::uint32_t fg = kPalette16[attr & 15], bg = kPalette16[(attr >> 4) & 7];
      bool cursorHere = showCursor && s.cursorVisible() && r == s.cursorRow() && c == s.cursorCol();
      for (int y = 0; y < cellH; ++y) {
        // The cursor is the adapter's underline: the two lowest scan lines of the cell.
        bool cursorLine = cursorHere && y >= cellH - 2;
        std::uint32_t* out =
            &img.rgb[static_cast<size_t>((r - 1) * cellH + y) * img.width + (c - 1) * cellW];
        for (int x = 0; x < cellW; ++x)
          out[x] = (cursorLine || font.pixel9(cellH, ch, y, x)) ? fg : bg;
      }
    }
  }
  return img;
}

Image renderGraphics(const Screen& s) {
  Image img;
  img.width = s.width();
  img.height = s.height();
  const std::uint32_t* pal = kPalette16;
  int colours = 16;
  if (s.mode() == 2 || s.mode() == 3) {
    pal = kPalette2;
    colours = 2;
  } else if (s.mode() == 10) {
    pal = kPaletteMono;
    colours = 4;
  }
  const auto& px = s.pixels();
  img.rgb.resize(px.size());
  for (size_t i = 0; i < px.size(); ++i) img.rgb[i] = pal[px[i] < colours ? px[i] : 0];
  return img;
}

}  // namespace

Image renderScreen(const Screen& screen, bool showCursor) {
  return screen.graphics() ? renderGraphics(screen) : renderText(screen, showCursor);
}

namespace {
// libpng's complaints: into the library log, since on the operator's terminal they would
// scramble the screen. An error then jumps back to the setjmp below.
void pngError(png_structp png, png_const_charp message) {
  noteInLibraryLog(std::string("libpng error: ") + (message ? message : ""));
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp message) {
  noteInLibraryLog(std::string("libpng warning: ") + (message ? message : ""));
}
void pngAppend(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void pngNoFlush(png_structp) {}

// libpng reports errors by longjmp: this function holds no object with a destructor, so the
// jump back leaves nothing behind but what the cleanup below frees.
bool writePngRows(std::string* out, int width, int height, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, pngAppend, pngNoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
}  // namespace

bool encodePng(const Image& image, std::string& out) {
  out.clear();
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * image.height)
    return false;
  std::vector<std::uint8_t> bytes(image.rgb.size() * 3);
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    bytes[3 * i] = static_cast<std::uint8_t>(image.rgb[i] >> 16);
    bytes[3 * i + 1] = static_cast<std::uint8_t>(image.rgb[i] >> 8);
    bytes[3 * i + 2] = static_cast<std::uint8_t>(image.rgb[i]);
  }
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y)
    rows[static_cast<size_t>(y)] = bytes.data() + static_cast<size_t>(y) * image.width * 3;
  if (!writePngRows(&out, image.width, image.height, rows.data())) {
    out.clear();
    return false;
  }
  return true;
}

bool writePng(const Image& image, const std::string& path) {
  std::string bytes;
  if (!encodePng(image, bytes)) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace plat
