/*
 * Compares a rendered screen or image pixel by pixel with a stored PNG, or first rewrites that PNG
 * when an environment variable is set. Both sides are held as one 0xRRGGBB value per pixel.
 */
#include "tests/support/golden.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <vector>

#include "platform/render.h"

namespace testing_support {

// Assigns out only after both libpng steps succeed, so a failed read leaves it unchanged.
bool readPng(const std::string& path, plat::Image& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Must follow the header read, which fills in the file's own format; the buffer size and the
  // three-bytes-per-pixel loop depend on it.
  img.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, bytes.data(), 0, nullptr)) return false;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.rgb.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (size_t i = 0; i < out.rgb.size(); ++i)
    out.rgb[i] = static_cast<std::uint32_t>(bytes[3 * i]) << 16 | static_cast<std::uint32_t>(bytes[3 * i + 1]) << 8 |
                 bytes[3 * i + 2];
  return true;
}

void expectGoldenScreen(const plat::Screen& screen, const std::string& name) {
  expectGoldenImage(plat::renderScreen(screen), name);
}

void expectGoldenImage(const plat::Image& img, const std::string& name) {
  const std::string path = std::string(NMR_SOURCE_DIR) + "/tests/fixtures/golden/" + name;
  // Any value counts, even an empty one. The new file is still read back and compared below.
  if (std::getenv("NMR_UPDATE_GOLDEN")) {
    ASSERT_TRUE(plat::writePng(img, path));
  }
  plat::Image golden;
  ASSERT_TRUE(readPng(path, golden)) << "missing " << path;
  // Equal sizes are required first because one index serves both pixel arrays.
  ASSERT_EQ(golden.width, img.width);
  ASSERT_EQ(golden.height, img.height);
  long differing = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x);
      // The counter advances only on a mismatch, so three wrong pixels give one located message
      // and a total of 3.
      if (img.rgb[i] != golden.rgb[i] && differing++ == 0)
        ADD_FAILURE() << name << ": first difference at " << x << "," << y << std::hex << ": 0x" << img.rgb[i]
                      << " instead of 0x" << golden.rgb[i];
    }
  EXPECT_EQ(differing, 0) << name << " (NMR_UPDATE_GOLDEN=1 rewrites it)";
}

}  // namespace testing_support
