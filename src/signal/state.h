#pragma once
// Shared state of the signal screens, held by App (a.signal). The SignalBuffer and the signal
// cursors, which the picture transfer and the pulse files use too, are App's own
// (a.SignalBuffer, a.signalCursors). (Namespace `sig`: `signal` is taken by the C library.)

namespace sig {

// The plot window the signal is drawn in, in pixels (set by drawPlotFrame).
struct PlotArea {
  int left = 100, right = 613, top = 23, bottom = 280;
};

struct SignalState {
  int cursorMode = 0;          // 0 no cursor, 1 one cursor (voltage), 2 two cursors (integral)
  float displayScale = 1.0f;   // magnification of the scaled view ("scale:")
  float integralResult = 0;    // the integral the read-out wrote last (experiment runner)
  int plottedPoints = 200;     // points the last plotSignal drew: 200, 2000 or 1000
  PlotArea window;             // the current plot window
  // The pulse output switch of the live screens (signal monitor, pulse program monitor): 1
  // while the pulse sequence is meant to run.
  int pulseOutputSwitch = 0;
  int AverageCount = 4;
};

}  // namespace sig
