#pragma once
// The acquired signal of both channels. (Namespace `sig`: `signal` is taken by the C library.)
#include <array>
#include <cstdint>

namespace sig {

// Rows 0 (channel X, instrument 1) and 1 (channel Y, instrument 2); points 1..2048 are used.
struct SignalArrays {
  static constexpr int kPoints = 2048;
  std::array<std::array<std::int16_t, kPoints + 1>, 2> samples{};  // 0..255 as delivered
  std::array<std::array<float, kPoints + 1>, 2> values{};          // sums over scans when averaging
  std::array<std::array<float, kPoints + 1>, 2> sums{};            // working sums
};

// The plot window the signal is drawn in, in pixels (set by drawPlotFrame).
struct PlotArea {
  int left = 100, right = 613, top = 23, bottom = 280;
};

struct SignalState {
  SignalArrays SignalBuffer;
  // Point numbers of cursors 1 and 2 (index 0 unused).
  std::array<int, 3> signalCursors{0, 50, 150};
  int cursorMode = 0;          // 0 no cursor, 1 one cursor (voltage), 2 two cursors (integral)
  float displayScale = 1.0f;   // magnification of the scaled view ("scale:")
  float integralResult = 0;    // the integral the read-out wrote last (experiment runner)
  int plottedPoints = 200;     // points the last plotSignal drew: 200, 2000 or 1000
  PlotArea window;             // the current plot window
  // The pulse output switch of the live screens (signal monitor, pulse program monitor): 1
  // while the pulse sequence is meant to run.
  int pulseOutputSwitch = 0;
  int AverageCount = 4;
  // Sweeps of the instrument-side averaging run in progress (the instrument's counter plus the
  // sweeps of earlier blocks); the transport's echo diary lines carry it.
  int sweepNumber = 0;
};

}  // namespace sig
