// The signal plot on the EGA colour screen: frames with their ticks, the trace of short and long
// pictures, the read-outs of the cursors, the scaled view and the entry of values with units.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/app.h"
#include "core/numtext.h"
#include "device/scope_state.h"
#include "device/state.h"
#include "pulse/state.h"
#include "signal/plot.h"
#include "signal/state.h"
#include "tests/support/golden.h"
#include "tests/support/testpc.h"

namespace {

using device::col::PictureBytes;
namespace col = device::col;

struct PlotPc {
  testing_support::TestPc pc;
  app::App& a;
  PlotPc() : a(*pc.app) {
    pc.screen.setMode(9);
    a.graphicsActive = true;
    a.pulse->ScreenContext = pulse::ContextSignal;
  }
  auto& row0() { return a.device->scope.ScopeSettings[0]; }
  auto& samples(int ch) { return a.SignalBuffer.samples[static_cast<size_t>(ch)]; }
  int px(int x, int y) const { return pc.screen.point(x, y); }
};

constexpr int kBright = 15, kNormal = 7;

TEST(PlotFrame, LargeAndSmallWindowsWithTheirTicks) {
  PlotPc p;
  auto& w = p.a.signal->window;
  sig::drawPlotFrame(p.a, sig::SmallWindow);
  EXPECT_EQ(w.left, 250);
  EXPECT_EQ(w.right, 450);
  EXPECT_EQ(w.bottom, 300);
  EXPECT_EQ(w.top, 171);
  // Small window: ticks below the bottom edge every 20 pixels, 5 pixels long; left ticks only.
  for (int x = 250; x <= 450; x += 20) {
    EXPECT_EQ(p.px(x, 305), kNormal) << x;
    EXPECT_EQ(p.px(x, 306), 0) << x;
  }
  EXPECT_EQ(p.px(260, 302), 0);
  EXPECT_EQ(p.px(242, 236), kNormal);  // middle (300 + 171) / 2 = 235.5 -> 236, 8 pixels left
  EXPECT_EQ(p.px(241, 236), 0);
  EXPECT_EQ(p.px(451, 236), 0);
  EXPECT_EQ(p.px(249, 236 - 2 * 16), kNormal);

  sig::drawPlotFrame(p.a, sig::LargeWindow);
  EXPECT_EQ(w.left, 100);
  EXPECT_EQ(w.right, 613);
  EXPECT_EQ(w.bottom, 280);
  EXPECT_EQ(w.top, 23);
  // Large window: 11 ticks at left + i x 51.2 below the bottom and above the top (from one
  // pixel above the edge), 9 at middle -/+ i x 32 on both sides, 8 pixels long.
  for (int i = 0; i <= 10; ++i) {
    int x = 100 + static_cast<int>(app::roundHalfEven(i * 51.2));
    EXPECT_EQ(p.px(x, 285), kNormal) << i;
    EXPECT_EQ(p.px(x, 286), 0) << i;
    EXPECT_EQ(p.px(x, 22), 0) << i;  // the pixel just above the top edge stays free
    EXPECT_EQ(p.px(x, 21), kNormal) << i;
    EXPECT_EQ(p.px(x, 17), kNormal) << i;
    EXPECT_EQ(p.px(x, 16), 0) << i;
  }
  for (int y : {24, 56, 88, 120, 152, 184, 216, 248, 280}) {
    EXPECT_EQ(p.px(92, y), kNormal) << y;
    EXPECT_EQ(p.px(91, y), 0) << y;
    EXPECT_EQ(p.px(621, y), kNormal) << y;
    EXPECT_EQ(p.px(622, y), 0) << y;
  }
  testing_support::expectGoldenScreen(p.pc.screen, "signal_plot_frames.png");
}

TEST(PlotSignal, LongPictureIsDrawnAs2000PointsInStrokesOfFour) {
  PlotPc p;
  sig::drawPlotFrame(p.a, sig::LargeWindow);
  p.row0()[PictureBytes] = 2048;
  // Within each group p + 1 .. p + 3 (p = 2, 6, ...) the samples are 150, 60, 90.
  for (int q = 1; q <= 2048; ++q) p.samples(0)[static_cast<size_t>(q)] = static_cast<std::int16_t>(60 + (q % 4 == 3 ? 90 : q % 4 == 1 ? 30 : 0));
  p.samples(1).fill(200);  // channel 2 is not in view 0
  sig::plotSignal(p.a, false);
  EXPECT_EQ(p.a.signal->plottedPoints, 2000);

  const auto& w = p.a.signal->window;
  // Every group p = 2, 6, .. 1996 is one vertical stroke at x = round(p x 512 / 1999 + left)
  // over its samples' range 60 .. 150; no other column holds a stroke that long.
  std::set<int> strokes, expected;
  for (int g = 2; g <= 1996; g += 4) expected.insert(100 + static_cast<int>(app::roundHalfEven(g * 512.0 / 1999)));
  for (int x = w.left + 1; x < w.right; ++x) {
    int lit = 0;
    for (int y = 279 - 150; y <= 279 - 60; ++y) lit += p.px(x, y) == kBright;
    if (lit == 91) strokes.insert(x);
  }
  EXPECT_EQ(expected.size(), 499u);
  EXPECT_EQ(strokes, expected);
  EXPECT_EQ(p.px(*expected.begin(), 279 - 151), 0);
  EXPECT_EQ(p.px(300, w.bottom - 1 - 200), 0);
  testing_support::expectGoldenScreen(p.pc.screen, "signal_plot_long_picture.png");
}

TEST(PlotSignal, PointCountsViewsCgaAndThePulseMonitorStrip) {
  struct Case {
    int pictureBytes, screenMode;
    pulse::ScreenContextCode context;
    int view, plotted;
  } cases[] = {
      {200, 9, pulse::ContextSignal, 0, 200},     {1024, 9, pulse::ContextSignal, 1, 1000},
      {777, 9, pulse::ContextSignal, 2, 200},     {200, 2, pulse::ContextSignal, 0, 200},
      {200, 9, pulse::ContextLiveChange, 0, 200},
  };
  for (const auto& c : cases) {
    PlotPc p;
    p.pc.screen.setMode(c.screenMode);
    if (c.screenMode == 2) p.a.PlotWindow = {{200, 512}, {250, 120}, {178, 136}, {64, 128}};
    sig::drawPlotFrame(p.a, sig::LargeWindow);
    p.row0()[PictureBytes] = c.pictureBytes;
    p.a.config.selectedInstrument = c.view;
    p.samples(0).fill(100);
    p.samples(1).fill(40);
    sig::plotSignal(p.a, false);
    SCOPED_TRACE(c.pictureBytes * 100 + c.view * 10 + c.screenMode);
    EXPECT_EQ(p.a.signal->plottedPoints, c.plotted);
    const int bright = c.screenMode == 2 ? 1 : kBright;
    const int y0 = p.a.signal->window.bottom - 1, x = 300;
    const bool ch1 = c.view != 1, ch2 = c.view != 0;
    if (c.context == pulse::ContextLiveChange) continue;
    // The sample is the pixel offset on EGA, half of it on CGA.
    const int div = c.screenMode == 2 ? 2 : 1;
    EXPECT_EQ(p.px(x, y0 - 100 / div) == bright, ch1);
    EXPECT_EQ(p.px(x, y0 - 40 / div) == bright, ch2);
  }
  // The pulse program monitor: one pixel per point from left + 1, scaled to the window height.
  PlotPc p;
  p.a.pulse->ScreenContext = pulse::ContextLiveChange;
  sig::drawPlotFrame(p.a, sig::SmallWindow);
  p.row0()[PictureBytes] = 200;
  p.samples(0).fill(200);
  sig::plotSignal(p.a, false);
  const auto& w = p.a.signal->window;  // (bottom - top - 1) / 256 = 0.5 a step
  EXPECT_EQ(p.px(w.left + 1, w.bottom - 1 - 100), kBright);
  EXPECT_EQ(p.px(w.left + 199, w.bottom - 1 - 100), kBright);
  EXPECT_EQ(p.px(w.left + 120, w.bottom - 1 - 100), kBright);
}

TEST(PlotSignal, NothingWhilePictureNotReadyAndKeepAreaKeepsWhatIsThere) {
  PlotPc p;
  sig::drawPlotFrame(p.a, sig::LargeWindow);
  p.row0()[PictureBytes] = 200;
  p.samples(0).fill(100);
  p.pc.screen.pset(300, 100, 4);
  p.a.device->scope.pictureNotReady = 1;
  sig::plotSignal(p.a, false);
  EXPECT_EQ(p.px(300, 179), 0);
  p.a.device->scope.pictureNotReady = 0;
  sig::plotSignal(p.a, true);
  EXPECT_EQ(p.px(300, 100), 4);
  EXPECT_EQ(p.px(300, 179), kBright);
  sig::plotSignal(p.a, false);
  EXPECT_EQ(p.px(300, 100), 0);
}

// Scope settings for the read-outs: 0.5 V/div (30 steps: 1/60 V a step), 1E-4 s/div (20 points:
// 5E-6 s a point), zero line at 128.
struct ReadoutPc : PlotPc {
  ReadoutPc() {
    row0()[col::VerticalBase] = 6;
    row0()[col::TimeBase] = 5;
    row0()[col::VerticalPosition] = 128;
    row0()[PictureBytes] = 200;
    samples(0).fill(128);
    samples(1).fill(128);
  }
};

TEST(Readouts, OneCursorTwoCursorsAndBothChannels) {
  struct Case {
    const char* name;
    int mode, c1, c2, view, offset;
    std::string row23, row22;
    float integral;
  } cases[] = {
      // 188 - 128 = 60 steps = 1 V; channel 2 at 98: -0.5 V.
      {"one cursor", 1, 60, 150, 0, 1, "CURSOR:  1.00E+00 V   ", "", 0},
      {"one cursor, channel Y", 1, 60, 150, 1, 1, "CURSOR: -5.00E-01 V   ", "", 0},
      {"one cursor, both", 1, 60, 150, 2, 1, "CURSOR:  1.00E+00 V   ", "CURSOR: -5.00E-01 V   ", 0},
      {"vector result, no offset", 1, 60, 150, 0, 0, "CURSOR:  3.13E+00 V   ", "", 0},
      // 101 points of 1 V x 5E-6 s = 5.05E-4 Vs; channel 2: -2.525E-4.
      {"two cursors", 2, 50, 150, 0, 1, "INTEGRAL: 50.50E-05  Vs", "", 5.05e-4f},
      {"cursor 2 left of cursor 1", 2, 150, 50, 0, 1, "INTEGRAL:-50.50E-05  Vs", "", -5.05e-4f},
      {"two cursors, both", 2, 50, 150, 2, 1, "INTEGRAL:-25.25E-05  Vs", "INTEGRAL: 50.50E-05  Vs", -2.525e-4f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadoutPc p;
    for (int q = 40; q <= 160; ++q) {
      p.samples(0)[static_cast<size_t>(q)] = 188;
      p.samples(1)[static_cast<size_t>(q)] = 98;
    }
    p.a.signal->cursorMode = c.mode;
    p.a.signalCursors = {0, c.c1, c.c2};
    p.a.config.selectedInstrument = c.view;
    float i1 = 0, i2 = 0;
    sig::showReadouts(p.a, 23, 55, 0, i1, i2, c.offset);
    EXPECT_EQ(p.pc.at(23, 55, static_cast<int>(c.row23.size())), c.row23);
    EXPECT_EQ(p.pc.at(22, 55, 23), c.row22.empty() ? std::string(23, ' ') : c.row22 + std::string(23 - c.row22.size(), ' '));
    if (c.mode == 2) {
      EXPECT_NEAR(p.a.signal->integralResult, c.integral, 1e-8);
      EXPECT_NEAR(i1, c.c2 < c.c1 ? -5.05e-4 : 5.05e-4, 1e-8);
      EXPECT_EQ(p.pc.screen.cursorRow(), 22);
      EXPECT_EQ(p.pc.screen.cursorCol(), 53);
    }
  }
}

TEST(Readouts, AveragedSumsAndClearing) {
  ReadoutPc p;
  // Sums of 4 sweeps: 4 x 188 at every point of 50..150 is 1 V a point, as for one sweep.
  p.a.SignalBuffer.values[0].fill(4 * 128);
  for (int q = 50; q <= 150; ++q) p.a.SignalBuffer.values[0][static_cast<size_t>(q)] = 4 * 188;
  p.a.signal->cursorMode = 2;
  p.a.signalCursors = {0, 50, 150};
  sig::showReadouts(p.a, 23, 55, 4, 1);
  EXPECT_EQ(p.pc.at(23, 55, 23), "INTEGRAL: 50.50E-05  Vs");
  sig::clearReadouts(p.a, 23, 55);
  EXPECT_EQ(p.pc.at(23, 55, 23), std::string(23, ' '));
  // Without a cursor nothing is written or blanked.
  p.pc.screen.printAt(23, 55, "X");
  p.a.signal->cursorMode = 0;
  sig::showReadouts(p.a, 23, 55, 0, 1);
  sig::clearReadouts(p.a, 23, 55);
  EXPECT_EQ(p.pc.at(23, 55, 1), "X");
}

TEST(SignalLabel, OnlyWithTwoInstruments) {
  PlotPc p;
  sig::showSignalLabel(p.a, 20, 40);
  EXPECT_EQ(p.pc.at(20, 40, 12), std::string(12, ' '));
  p.a.config.instruments = 2;
  p.a.config.selectedInstrument = 1;
  sig::showSignalLabel(p.a, 20, 40);
  EXPECT_EQ(p.pc.at(20, 40, 12), "SIGNAL  2   ");
  p.a.config.selectedInstrument = 2;
  sig::showSignalLabel(p.a, 20, 40);
  EXPECT_EQ(p.pc.at(20, 40, 10), "SIGNAL 1&2");
}

TEST(PlotScaled, ScaleIsHeldWithinTheSweepCount) {
  PlotPc p;
  sig::drawPlotFrame(p.a, sig::LargeWindow);
  p.row0()[PictureBytes] = 200;
  auto& values = p.a.SignalBuffer.values[0];
  values.fill(4 * 100);  // base 100 per sweep
  values[50] = 4 * 110;
  p.a.device->scope.pictureNotReady = 1;
  p.a.signal->displayScale = 4;
  sig::plotScaled(p.a, 4);
  // (440 - 400) x 4 / 4 + 400 / 4 = 140: the deviation from the base magnified four times.
  EXPECT_EQ(p.samples(0)[50], 140);
  EXPECT_EQ(p.samples(0)[51], 100);
  EXPECT_EQ(p.a.device->scope.pictureNotReady, 1);
  EXPECT_EQ(p.pc.at(1, 62, 12), "scale: 4 : 1");
  p.a.signal->displayScale = 8;
  sig::plotScaled(p.a, 4);
  EXPECT_EQ(p.a.signal->displayScale, 4);
  p.a.signal->displayScale = 0;
  sig::plotScaled(p.a, 4);
  EXPECT_EQ(p.a.signal->displayScale, 1);
}

TEST(Units, ParseValueWithUnit) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"10 m", 0.01}, {"2k", 2000}, {"5 s", 5}, {"3u", 3e-6}, {"3 U", 3e-6}, {"1.5M", 1.5e6},
               {"4K", 4000}, {"abc", 0}, {"", 0}, {"-2.5", -2.5}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(sig::parseValueWithUnit(c.text), c.value) << c.text;
}

TEST(EditLine, NumericCheckUnitLettersAndEndKeys) {
  struct Case {
    const char* name;
    std::string start, typed;
    std::vector<KeyCode> endKeys;
    std::string value;
    KeyCode result;
  } cases[] = {
      // "1x2" is refused: the entry starts again, and "7" then stands.
      {"refused then retyped", "", "1x2", {key::Enter, '7', key::Enter}, "7", key::Down},
      {"exponent", "1", ".5E-3", {key::Enter}, "1.5E-3", key::Down},
      {"unit letter ends the entry", "1", "0m", {}, "10 m", key::Down},
      {"backspace", "", "12", {key::Backspace, '3', key::Enter}, "13", key::Down},
      {"extended key", "", "4", {key::Up}, "4", key::Up},
      {"Esc", "", "", {key::Esc}, "old", 27},
      {"longer than allowed", "", "12345678", {key::Enter}, "123456", key::Down},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlotPc p;
    p.pc.frontend.typeText(c.typed);
    for (KeyCode k : c.endKeys) p.pc.frontend.type(k);
    std::string value = "old";
    KeyCode r = sig::editLine(p.a, 18, 22, value, 6, true, c.start);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(p.pc.at(22, 18, 6), (c.value + "      ").substr(0, 6));
    EXPECT_EQ(p.pc.frontend.keysLeft(), 0u);
    // A click for every key.
    ASSERT_FALSE(p.pc.frontend.tones().empty());
    EXPECT_EQ(p.pc.frontend.tones()[0].hz, 159);
  }
}

}  // namespace
