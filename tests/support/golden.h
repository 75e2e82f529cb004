#pragma once
// Golden images of whole screens: the screen rendered as the display adapter shows it, compared
// pixel by pixel with a PNG in tests/fixtures/golden/ (NMR_UPDATE_GOLDEN=1 rewrites it).
#include <string>

#include "platform/render.h"
#include "platform/screen.h"

namespace testing_support {

// Adds a failure naming the first differing pixel and the count of differing pixels.
void expectGoldenScreen(const plat::Screen& screen, const std::string& name);
// The same for an image already rendered.
void expectGoldenImage(const plat::Image& img, const std::string& name);

// Reads an RGB PNG; false when it cannot be read.
bool readPng(const std::string& path, plat::Image& out);

}  // namespace testing_support
