// The y-axis titles of the pictures: one that would run past its panel into the next is drawn
// in two lines, split where the words allow.
#include "analysis/plot.h"

#include <gtest/gtest.h>

namespace fit {
namespace {

TEST(FitPlot, AxisTitlesTooLongForTheirPanelGoInTwoLines) {
  using Lines = std::vector<std::string>;
  // Character heights and panel heights (mm) as the pictures have them: the distribution's
  // 1000-pixel page with its three panels, the curve's 800-pixel page with two.
  struct Case {
    const char* title;
    double charMm, panelMm;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"echo amplitude, phase-corrected real part (V)", 5.644, 105.8, {"echo amplitude,", "phase-corrected real part (V)"}},
      {"echo amplitude, phase-corrected real part (V)", 5.080, 146.75, {"echo amplitude, phase-corrected real part (V)"}},
      {"amplitude (smoothing by L-curve)", 5.644, 102.3, {"amplitude", "(smoothing by L-curve)"}},
      {"amplitude (smoothing by GCV)", 5.644, 102.3, {"amplitude (smoothing by GCV)"}},
      {"residual", 5.644, 42.0, {"residual"}},
      // No comma or bracket where both halves fit: the blank nearest the middle.
      {"window integral X of the long signal", 5.644, 70.0, {"window integral X", "of the long signal"}},
      {"nowhere_to_break_this_very_long_title", 5.644, 40.0, {"nowhere_to_break_this_very_long_title"}},
  };
  for (const Case& c : cases) EXPECT_EQ(axisTitleLines(c.title, c.charMm, c.panelMm), c.lines) << c.title << " in " << c.panelMm << " mm";
}

}  // namespace
}  // namespace fit
