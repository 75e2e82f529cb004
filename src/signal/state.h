#pragma once
// Shared state of the signal screens, held by App (a.signal). The SignalBuffer and the signal
// cursors, which the picture transfer and the pulse files use too, are App's own
// (a.SignalBuffer, a.signalCursors). (Namespace `sig`: `signal` is taken by the C library.)

namespace sig {

// The plot window the signal is drawn in, in pixels (set by drawPlotFrame).
struct PlotArea {
  int left = 100, right = 613, top = 23, bottom = 280;
};

// Processing modes, coded by the character code of their digit (keys "0" to "4"); signal files
// and experiment tables store these codes.
enum class ProcessingMode : int {
  ModeNone = 0,  // an experiment table whose mode is not chosen yet
  ModeSingle = 48,
  ModeAverage = 49,
  ModeAverageVector = 50,
  ModeCyclops = 51,
  ModeCyclopsVector = 52,
};
using enum ProcessingMode;
// One of the five modes; a file may hold any other number.
constexpr bool isProcessingMode(ProcessingMode m) { return m >= ModeSingle && m <= ModeCyclopsVector; }
// The mode of a mode key "0".."4" (its character code); any other key is no mode of the five.
constexpr ProcessingMode processingModeOfKey(int key) { return static_cast<ProcessingMode>(key); }

// The time and volt scale of a signal read from a signal file. It belongs to that signal alone:
// it holds while no picture transfer has begun since the file was read (pictureSerial), and the
// constant tables keep their standard values (see timePerDivision in signal/signal_file.h).
struct SignalFileScale {
  bool active = false;
  float secondsPerDivision = 0;
  float voltsPerDivision = 0;
  unsigned pictureSerial = 0;  // ScopeState::pictureSerial when the file was read
};

// The values of the SignalBuffer hold a Cyclops combination: the sums of -X4 + X3 + Y2 - Y1
// (and of Y4 - Y3 + X2 - X1) over the cycles, the signal's sign reversed. It holds while no
// picture transfer has begun since (pictureSerial); see heldCyclopsValues in signal/signal_file.h.
struct CyclopsValues {
  bool active = false;
  unsigned pictureSerial = 0;
};

struct SignalState {
  // The scale of a signal read from a file (signal_file.h: timePerDivision, voltsPerDivision).
  SignalFileScale fileScale;
  // Set by a Cyclops run and by reading a Cyclops signal file.
  CyclopsValues cyclopsValues;
  int cursorMode = 0;          // 0 no cursor, 1 one cursor (voltage), 2 two cursors (integral)
  float displayScale = 1.0f;   // magnification of the scaled view ("scale:")
  float integralResult = 0;    // the integral the read-out wrote last (experiment runner)
  int plottedPoints = 200;     // points the last plotSignal drew: 200, 2000 or 1000
  PlotArea window;             // the current plot window
  // The pulse output switch of the live screens (signal monitor, pulse program monitor): 1
  // while the pulse sequence is meant to run.
  int pulseOutputSwitch = 0;
  int AverageCount = 4;
  // Neighbouring points summed into one stored point of an Average signal file (at least 1);
  // set in the experiment table editor, kept as long as the program runs.
  int compressFactor = 1;
  // Set when an acquisition took a key press to end early (the key is then used up); the
  // experiment runner clears it before each measurement.
  int keyStopped = 0;
  // Sweeps behind the signal the last acquisition left in the SignalBuffer (Cyclops: cycles; a
  // single picture: 1); 0 when it ended without one, a key or the lost instrument having stopped
  // it before its signal came. The experiment runner stores no measurement without a signal.
  int signalSweeps = 0;
  // The samples in the SignalBuffer are a Cyclops result with its baseline taken away: they lie
  // around 0, not around the picture's zero line, and are drawn with their zero on that line.
  // Every picture taken from the instrument, and every signal file read, sets it anew.
  bool samplesAroundZero = false;

  // --- acquisition --------------------------------------------------------------------------
  // Largest block of sweeps the instrument averages by itself in an Average run (a power of two
  // 1..128; below 2 the computer averages). The signal monitor sets 128 on entry.
  int averageBlockLimit = 128;
  // The same for Average Vector; the signal monitor sets 1 on entry.
  int vectorBlockLimit = 1;
  // Sweeps of the instrument-side block in progress.
  int blockAverages = 0;
};

}  // namespace sig
