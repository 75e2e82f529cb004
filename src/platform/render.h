#pragma once
// Turns the screen into pixels exactly as the display adapter shows it: the text screen in
// 9 x 16 cells with the 16-colour palette (blink shown as steady), the graphics modes with
// their palettes, text over graphics with the mode's font. Used by the SDL window and by
// screenshots.
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

class Screen;

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0x00RRGGBB, row by row
};

Image renderScreen(const Screen& screen, bool showCursor = false);
// The PNG file of an image, in memory, for the file layer to write whole. libpng's own
// messages go to the library log (liblog.h), never to the terminal. False when it fails.
bool encodePng(const Image& image, std::string& bytes);
bool writePng(const Image& image, const std::string& path);

}  // namespace plat
