#pragma once
// App: the whole shared state of one run of the program, with references to the virtual PC it
// runs on. The entry point creates one; tests create as many as they like. Every operation of
// the program takes App& first.
#include <array>
#include <string>
#include <vector>

#include "core/entries.h"
#include "core/folder_state.h"
#include "core/state.h"
#include "core/tables.h"
#include "platform/clock.h"
#include "platform/dosfs.h"
#include "platform/frontend.h"
#include "platform/ports.h"
#include "platform/pump.h"
#include "platform/screen.h"

// The folders' own parts of the state (each folder's state.h).
namespace device {
struct DeviceState;
}
namespace pulse {
struct PulseState;
}
namespace sig {
struct SignalState;
}
namespace sequence {
struct SequenceState;
}
namespace experiment {
struct ExperimentState;
}
namespace processing {
struct ProcessingState;
}
namespace files {
struct FilesState;
}

namespace app {

// The virtual PC: what the program runs on.
struct Pc {
  plat::Screen& screen;
  plat::Keyboard& keyboard;
  plat::Clock& clock;
  plat::Frontend& frontend;  // also the speaker
  plat::Pump& pump;
  plat::DosFs& fs;
  const plat::PortOpener& ports;  // the serial and parallel ports by name
};

// Ends the program from wherever an exit happens; caught by the entry point (and by tests),
// which returns the status to the operating system.
struct ProgramEnd {
  int status = 0;
};

struct App {
  explicit App(Pc pcIn) : pc(pcIn) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Pc pc;
  // The screens of the folders above, filled by the shell (see core/entries.h).
  ScreenEntries screens;

  AppConfig config;
  EditionSwitches edition;

  // --- status and timing (seconds since midnight unless said otherwise) --------------------
  int LastError = 0;
  int AbortStatus = 0;  // 0 normal, 1 Esc at a prompt or a failed load, 61 disk full
  double WaitDeadline = 0;
  double AcquisitionStartTime = 0;
  double AverageEndTime = 0;
  double ScanTime = 0;
  int averageCountOfRun = 0;  // average count of the current run (acquisition)
  std::uint32_t PollLimit = 0;
  std::array<double, 4> watchdogHistory{};  // last three deadlines seen + the spare slot
  // Seconds of one complete run of the sequence, at least 0.1. Ctrl+Esc during a status read (or
  // during a frame the programmer never confirms) sets it to -1, which the scope strip turns
  // into an Esc key.
  double SequencePeriod = 0.1;

  // --- the acquired signal ------------------------------------------------------------------
  SignalArrays SignalBuffer;
  std::array<int, 3> signalCursors{0, 50, 150};
  // Sweeps of the instrument-side averaging run in progress (the instrument's counter plus the
  // sweeps of earlier blocks); the transport's echo diary lines carry it.
  int sweepNumber = 0;

  // --- screen state -------------------------------------------------------------------------
  bool graphicsActive = false;  // a graphics screen is shown (the row of ScreenColours)
  bool colourDisplay = true;    // the screen mode shows colours
  int screenRows = 25;
  int pulseRowsPerColumn = 36;
  int maxPulseCount = 63;
  std::array<std::array<int, 4>, 2> ScreenColours{{{0, 7, 15, 12}, {0, 7, 15, 12}}};
  struct PlotWindowGeometry {
    std::array<int, 2> width{200, 512}, leftX{250, 100}, bottomY{300, 280}, height{128, 256};
  } PlotWindow;

  // Layout values of the graphics screens for the screen mode (signal and pulse program
  // screens place their labels with them).
  struct GraphicsLayout {
    int cellWidthPx = 8;     // 9 on the Hercules card
    int cellHeightPx = 14;   // 8 on CGA
    int screenHeightPx = 348;  // 200 on CGA
  } layout;

  // --- start values of the screens' shared values -------------------------------------------
  std::array<int, 4> knobCodes = KnobCodesDelivered;  // front-panel knob key codes (signal monitor)
  std::array<float, 2> monitorStepSizes{0.01f, 0.1f};  // pulse program monitor fine/coarse steps
  std::array<int, 2> monitorLabelTable{0, 9};
  // Relaxation measurement: expected time T, second time T1', averages, points.
  struct RelaxationDefaults {
    float T = 0.015f;
    float T1p = 0.015f;
    int averages = 64;
    int points = 8;
  } relaxation;
  // Series of experiments: number of experiments, delay between them (s), results name.
  struct SeriesDefaults {
    int experiments = 5;
    float delayS = 10;
    std::string resultsName = "TEMP";
  } series;
  // Work values of the plots and fits, resized by them (0..1 at start).
  std::vector<float> workArray = std::vector<float>(2, 0.0f);

  // --- the state of each folder (a.pulse->table: include the folder's state.h) --------------
  FolderState<device::DeviceState> device;
  FolderState<pulse::PulseState> pulse;
  FolderState<sig::SignalState> signal;
  FolderState<sequence::SequenceState> sequence;
  FolderState<experiment::ExperimentState> experiment;
  FolderState<processing::ProcessingState> processing;
  FolderState<files::FilesState> files;
};

// Colour number of a role on the text screen (graphics false) or the graphics screens.
inline int colourOf(const App& a, ColourRole role, bool graphics) {
  return a.ScreenColours[graphics ? 1 : 0][static_cast<std::size_t>(role)];
}
// Colour number of a role for the current screen (text or graphics row of ScreenColours).
inline int colourOf(const App& a, ColourRole role) { return colourOf(a, role, a.graphicsActive); }

}  // namespace app
