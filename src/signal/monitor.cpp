// The signal monitor screen and its key bars.
#include "signal/monitor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/app.h"
#include "device/state.h"
#include "pulse/state.h"
#include "signal/state.h"
#include "core/exits.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "core/tables.h"
#include "device/link.h"
#include "device/scope.h"
#include "pulse/commands.h"
#include "pulse/files.h"
#include "pulse/setup.h"
#include "pulse/steps.h"
#include "signal/acquire.h"
#include "signal/plot.h"
#include "signal/signal_file.h"
#include "signal/scope_panel.h"

namespace sig {

namespace {

namespace col = device::col;

// Runs an interactive oscilloscope screen as a loop of passes. Each pass lets modeStep fetch a
// live picture or carry out a requested run, then feeds waiting keys to handleKey, which serves
// the bar-changing keys first and hands the same key on to the handler of the chosen bar. The
// handlers start no run themselves: they change shared Monitor fields such as mode, length and
// start, and the next pass acts on them. A key travels in Monitor::pending, where 0 means none.
// Screen, scope flags and limits are set up before the first pass.
constexpr std::string_view kUpperBar =
    " 1 OSC.TRIGGER   2 OSC.SIGNAL    3 FUNCTIONS     4 PC SIGNALS    5 PULSE ";
// The complete lower-bar texts are 76 characters wide, so that one printed at column 1 covers the
// one before it. A shorter text would leave labels of the previous bar standing.
constexpr std::string_view kTriggerBarAtEntry =
    " 6 TRIG.LEVEL    7 TRIG.SLOPE    8 TRIG.SOURCE   9 TRIG.COUPL.              ";
constexpr std::string_view kTriggerBar =
    " 6 TRIG.LEVEL    7 TRIG.SLOPE                    9 TRIG.COUPL.              ";
constexpr std::string_view kSignalBar =
    " 6 VERT. BASE    7 HORIZ. BASE   8 VERT. POS.    9 SAMPL. MODE  10 SIG.COUPL";
constexpr std::string_view kFunctionsBar = " 6 HOLD/READY    7 AVERAGE       ";
constexpr std::string_view kFunctionsBarTwoUnits = "8 AVERAGEV      9 CYCLOPS      10 CYCLOPSV ";
constexpr std::string_view kPcSignalsBar =
    " 6 SIGNAL L/S    7 CURSOR        8 C2/C1         9 SAVE FELIX               ";
constexpr std::string_view kPulseBar =
    " 6 START/STOP    7 PULSE NUMBER  8 PARAMETER     9 SET VALUE    10 SAVE SIG.";

// The live picture's pace in the fast mode: ten pictures a second of real time.
constexpr double kFastLivePictureS = 0.1;

// Processing modes of the monitor (the digit of each is its code in files and tables).
enum Mode : int { Live = 0, Average = 1, AverageVector = 2, Cyclops = 3, CyclopsVector = 4 };
constexpr int kModes = 5;

// The last signal the monitor took in one mode, as a signal file stores it: the last live
// picture shown, or the result of the last run. The SignalBuffer holds what was taken last in
// any mode and what picture transfers brought since (a held live display fetches pictures it
// does not show, a mode changed after a run shows none of its own), so a save takes its signal
// from here: a file always holds the signal of the mode and the sweeps its line 5 states.
struct TakenSignal {
  long sweeps = 0;  // sweeps (cycles) behind it; 0: none taken in this mode
  float secondsPerDivision = 0, voltsPerDivision = 0;
  int points = 0;  // the point count (column 30)
  std::array<int, 31> pictureSettings{};
  app::SignalArrays signal;
};

struct Monitor {
  explicit Monitor(app::App& app) : a(app) {}
  app::App& a;
  int bar = 1;
  int selected = 0;
  bool hint = false;  // the knob hint is shown
  int mode = Live;
  std::string modeLabel;
  int start = 0;
  PictureLength length = ShortPicture;
  int offset = 1;
  // What each mode took last (by Mode): what its saves store.
  std::vector<TakenSignal> taken = std::vector<TakenSignal>(kModes);
  KeyCode pending = 0;
  int pulseNumber = 1;
  std::string parameter = "DEL";
  bool drawnFlag = false;  // the graphics-active flag the screen was drawn for
  bool leave = false;

  plat::Screen& screen() { return a.pc.screen; }
  const std::array<int, 31>& status() const {
    // Row 1 belongs to instrument 1; every other instrument number falls back to row 0. A
    // reference is returned, so a test made after readStatus sees the fresh values.
    return a.device->scope.ScopeSettings[a.device->scope.currentInstrument == 1 ? 1 : 0];
  }
  bool holds() const { return status()[col::Hold] != 0; }
  bool twoUnits() const { return a.config.instruments == 2; }
  int bright() const { return app::colourOf(a, app::BrightText, true); }
  void now() { a.AcquisitionStartTime = a.pc.clock.timeOfDay(); }
};

KeyCode keyIfAny(app::App& a) {
  // The poll comes first, so that a key pressed since the last call can already be taken. Nothing
  // here waits for the operator.
  a.pc.pump.poll();
  return a.pc.keyboard.take();
}

void set(app::App& a, std::string_view name, std::string_view value) {
  std::string v(value);
  device::setScopeParameter(a, name, v);
}

// The sequence is stopped before the scope is held; readyAndRun goes the opposite way and makes
// the scope ready before the sequence runs.
void stopAndHold(app::App& a) {
  set(a, "IS", "ST");
  set(a, "HR", "HD");
}

void readyAndRun(app::App& a) {
  set(a, "RD", "  ");
  set(a, "IS", "RU");
}

void brightText(Monitor& m) {
  if (m.a.colourDisplay) m.screen().color(m.bright(), 0);
}

// The key bars fill their rows to column 80: a highlight frame reaches into the last columns,
// beyond the labels' text, and writing the bar again is what removes it there too.
std::string wholeRow(std::string_view text) {
  std::string row(text);
  if (row.size() < 80) row.resize(80, ' ');
  return row;
}

void writeUpperBar(Monitor& m) { m.screen().printAt(24, 1, wholeRow(kUpperBar)); }
void writeLowerBar(Monitor& m, std::string_view text) { m.screen().printAt(25, 1, wholeRow(text)); }

// Number texts of the parameter commands go without their sign position.
std::string commandNumber(double v) { return app::numberString(static_cast<float>(v)).substr(1); }

// --- acquisition runs and stored signals ------------------------------------------------------

ProcessingMode processingModeOf(int mode) { return processingModeOfKey('0' + mode); }

// The signal in the SignalBuffer kept as the one the mode took, with the sweeps behind it; a
// run that ended without a signal (stopped before any, or by a key in the middle of a cycle)
// leaves the mode with none.
void keepTaken(Monitor& m, int mode, long sweeps) {
  app::App& a = m.a;
  TakenSignal& t = m.taken[static_cast<size_t>(mode)];
  t.sweeps = std::max(sweeps, 0L);
  if (t.sweeps == 0) return;
  const auto& scope = a.device->scope;
  t.secondsPerDivision = timePerDivision(a);
  t.voltsPerDivision = voltsPerDivision(a);
  t.points = scope.ScopeSettings[0][col::PictureBytes];
  t.pictureSettings = scope.PictureSettings;
  t.signal.samples = a.SignalBuffer.samples;
  t.signal.values = a.SignalBuffer.values;
}

// The mode's signal put back into the SignalBuffer for the writer (and the converters), with
// its point count, settings and scale, which hold until the next picture transfer.
void putBackTaken(Monitor& m, const TakenSignal& t) {
  app::App& a = m.a;
  auto& scope = a.device->scope;
  a.SignalBuffer.samples = t.signal.samples;
  a.SignalBuffer.values = t.signal.values;
  scope.ScopeSettings[0][col::PictureBytes] = scope.ScopeSettings[1][col::PictureBytes] = t.points;
  scope.PictureSettings = t.pictureSettings;
  a.signal->fileScale = {true, t.secondsPerDivision, t.voltsPerDivision, scope.pictureSerial};
  const bool cyclops = m.mode == Cyclops;
  a.signal->cyclopsValues = {cyclops, scope.pictureSerial};
  a.signal->samplesAroundZero = cyclops;
}

// One run of processing mode 1..4 with `count` sweeps or cycles.
void runProcessingMode(Monitor& m, long count) {
  app::App& a = m.a;
  float i1 = 0, i2 = 0;
  const int n = static_cast<int>(std::clamp(count, 1L, 131072L));
  // A run during which the instrument went away and came back ends there, as on a key: what
  // came after the return is not averaged with what came before.
  pulse::LinkWatch watch(a);
  switch (m.mode) {
    case Average: acquireAverage(a, n, m.length, i1, i2); break;
    case AverageVector: acquireVectorAverage(a, n, m.length, i1, i2); break;
    case Cyclops: acquireCyclops(a, n, m.length, i1, i2); break;
    case CyclopsVector: acquireCyclopsVector(a, n, m.length, i1, i2); break;
    default: return;
  }
  // The sweeps (cycles) the result holds: fewer than asked for when a key stopped the run.
  keepTaken(m, m.mode, a.signal->signalSweeps);
}

// The compress factor of stored Average signals: the one the experiment table editor sets.
int compressFactor(app::App& a) { return a.signal->compressFactor; }

// The signal the current mode took last, stored with its settings (empty name: the operator is
// asked for one). A mode that has taken none stores nothing and says so. Returns whether the
// signal went to the writer.
bool saveSignal(Monitor& m, std::string fileName, bool askComment) {
  // The monitor's modes 0..4 are the digits of the mode keys; live mode stores a single picture.
  const ProcessingMode mode = processingModeOf(m.mode);
  const TakenSignal& taken = m.taken[static_cast<size_t>(m.mode)];
  if (taken.sweeps <= 0) {
    const std::string_view label = monitorModeLabel(mode);
    app::ShowNotice(m.a, (label.empty() ? std::string("NO LIVE PICTURE") : "NO " + std::string(label) + " SIGNAL") +
                             ", NOTHING SAVED - PRESS ANY KEY");
    return false;
  }
  putBackTaken(m, taken);
  SaveSignalFile(m.a, fileName, taken.sweeps, mode,
                 {.askComment = askComment, .confirmOverwrite = true, .compressFactor = compressFactor(m.a)});
  return true;
}

// The signal in memory converted for FELIX or MATLAB (the export screens' converters).
void convertForOutsideProgram(Monitor& m, bool felix) {
  auto& entries = m.a.screens;
  if (felix)
    app::enter(entries.writeFelixFile, m.a, "felix.dat", false);
  else
    app::enter(entries.writeMatlabFile, m.a, "matnmr.dat", false);
}

// --- the passes of the main loop --------------------------------------------------------------

void liveStep(Monitor& m) {
  app::App& a = m.a;
  auto& scope = a.device->scope;
  m.offset = 1;
  if (m.pending == 0) {
    do {
      // An instrument back from a restart holds at its power-on settings: it is set up again
      // before its next picture is shown.
      pulse::keepInstrumentSetUp(a);
      if (device::isDemo(a)) scope.pictureNotReady = false;
      if (scope.pictureNotReady && m.holds()) {
        device::readStatus(a, 1);
      } else {
        std::string unused;
        device::getScopeParameter(a, m.length == ShortPicture ? "PS" : "PL", unused);
        a.signal->samplesAroundZero = false;
        // An averaged picture a run left standing in the instrument is not shown as samples.
        const int wanted = m.length == ShortPicture ? device::wire::PictureShort : device::wire::PictureLong;
        if (!m.holds() && !scope.pictureNotReady && (device::isDemo(a) || scope.lastPictureType == wanted)) {
          plotSignal(a, false);
          showScopePanel(a, m.length);
          auto& buf = a.SignalBuffer;
          for (int ch = 0; ch < 2; ++ch)
            for (int p = 1; p <= a.signal->plottedPoints; ++p)
              buf.values[static_cast<size_t>(ch)][static_cast<size_t>(p)] =
                  buf.samples[static_cast<size_t>(ch)][static_cast<size_t>(p)];
          keepTaken(m, Live, 1);
          showReadouts(a, 23, 55, 0, 1);
          m.now();
        }
      }
      if (m.pending == 0) m.pending = keyIfAny(a);
    } while (m.status()[col::PictureInvalid] != 0 && m.pending == 0);
  }
  showScopePanel(a, m.length);
  showSignalLabel(a, 20, 40);
  // In the fast mode the instrument's waits take no time, and picture would follow picture
  // as fast as the processor goes: the live display keeps the pace of the eye instead.
  if (a.pc.clock.skipsWaits() && m.pending == 0) {
    a.pc.pump.paceFor(kFastLivePictureS);
    m.pending = keyIfAny(a);
  }
}

// Returns false when the monitor ends at once (Esc after an Average run).
bool modeStep(Monitor& m) {
  app::App& a = m.a;
  switch (m.mode) {
    case Live:
      liveStep(m);
      break;
    case Average:
      m.offset = 1;
      m.screen().printAt(3, 70, app::integerText(a.signal->AverageCount));
      if (m.pending == 0 && m.start == 1) {
        runProcessingMode(m, a.signal->AverageCount);
      }
      m.now();
      showScopePanel(a, m.length);
      if (m.pending == key::Esc) return false;
      m.start = 0;
      break;
    case AverageVector:
      m.offset = 0;
      if (m.pending == 0 && m.start == 1) {
        runProcessingMode(m, a.signal->AverageCount);
        a.pc.frontend.beep();
        m.start = 0;
        device::readStatus(a, 1);
        showScopePanel(a, m.length);
      }
      m.now();
      break;
    case Cyclops:
      m.offset = 1;
      if (m.pending == 0 && m.start == 1) {
        runProcessingMode(m, a.signal->AverageCount);
      }
      device::readStatus(a, 1);
      showScopePanel(a, m.length);
      m.start = 0;
      m.now();
      break;
    case CyclopsVector:
      m.offset = 0;
      a.config.selectedInstrument = 0;
      if (m.pending == 0 && m.start == 1) {
        runProcessingMode(m, a.signal->AverageCount);
        m.start = 0;
        device::readStatus(a, 1);
        m.screen().printAt(22, 28, app::integerText(a.signal->AverageCount));
        showScopePanel(a, m.length);
      }
      m.now();
      break;
    default:
      break;
  }
  return true;
}

void pulseLine(Monitor& m) {
  app::App& a = m.a;
  plat::Screen& s = m.screen();
  s.locate(22, 16);
  const auto& table = a.pulse->table;
  if (m.parameter == "WAI") {
    s.print("wait :" + app::numberText(table.WT) + " s          ");
  } else {
    // Slot 0 holds no pulse for this display, and the clamp keeps the index inside the table
    // whatever pulseNumber holds.
    const auto& row = table.rows[static_cast<size_t>(std::clamp(m.pulseNumber, 1, pulse::kPulseSlots - 1))];
    // A delay is shown as its mantissa with its own unit name, a width in microseconds. valueEntry
    // sends widths in the same microseconds.
    std::string value;
    if (m.parameter == "DEL")
      value = app::numberText(row.delay.mantissa) + std::string(app::UnitNames[static_cast<size_t>(std::clamp(static_cast<int>(row.delay.unit), 0, 2))]);
    else
      value = app::numberText(row.width) + "\xE6s";
    s.print("P#" + app::pictureText(m.pulseNumber, "##") + " - " + m.parameter + " : " + value + "   ");
  }
  // Blanks up to column 35 remove the end of a longer value shown before: with the cursor at
  // column 30, five blanks follow. The row test skips this if the text has run on to another line.
  if (s.cursorCol() < 35 && s.cursorRow() == 22) s.print(std::string(static_cast<size_t>(35 - s.cursorCol()), ' '));
}

// --- keys ---------------------------------------------------------------------------------------

bool isValueKey(KeyCode k) {
  // These keys act on the selected function, so handleKey keeps its frame and hint for them. Any
  // other key drops the selection.
  return (k >= '0' && k <= '9') || k == '.' || k == key::Left || k == key::Right || k == key::CtrlLeft ||
         k == key::CtrlRight;
}

void selectBar(Monitor& m, int bar) {
  // The old frame has to go while m.bar still names it; after the assignment its position would be
  // lost.
  highlightKeyLabel(m.a, m.bar, 0, UpperBar);
  m.bar = bar;
  highlightKeyLabel(m.a, bar, m.bright(), UpperBar);
}

void selectFunction(Monitor& m, int f, bool withHint) {
  m.selected = f;
  highlightKeyLabel(m.a, f, m.bright(), LowerBar);
  if (withHint) m.hint = true;
}

void askBlockLimit(Monitor& m, int& limit, std::string_view question) {
  app::App& a = m.a;
  plat::Screen& s = m.screen();
  s.printAt(23, 20, std::string(question) + app::integerText(limit) + ":");
  const std::string answer = app::ReadEntry(a, "", app::EntryKind::Text, {.stayOnLine = true});
  limit = blockLimitFromAnswer(answer);
  // A long answer leaves little of the row: the new limit is cut at its end rather than run on
  // over the key bar, and the whole row to column 80 is cleaned afterwards.
  const int room = s.cursorRow() == 23 ? 81 - s.cursorCol() : 0;
  s.print(app::integerText(limit).substr(0, static_cast<size_t>(std::max(0, room))));
  device::waitSeconds(a, 1.0);
  m.now();
  s.printAt(23, 20, std::string(61, ' '));
}

void barKeysEverywhere(Monitor& m, KeyCode k) {
  app::App& a = m.a;
  plat::Screen& s = m.screen();
  const bool knobs = m.hint && (m.bar == 1 || m.bar == 2);
  switch (k) {
    case key::F1:
      selectBar(m, 1);
      m.hint = false;
      writeLowerBar(m, kTriggerBar);
      break;
    case key::F2:
      selectBar(m, 2);
      s.printAt(22, 1, std::string(39, ' '));
      m.hint = false;
      writeLowerBar(m, kSignalBar);
      break;
    case key::F3:
      selectBar(m, 3);
      writeLowerBar(m, std::string(kFunctionsBar) + (m.twoUnits() ? std::string(kFunctionsBarTwoUnits) : std::string(43, ' ')));
      if (m.mode > 0) {
        highlightKeyLabel(a, m.mode + 1, m.bright(), LowerBar);
        m.hint = true;
      }
      break;
    case key::F4:
      selectBar(m, 4);
      m.hint = false;
      writeLowerBar(m, kPcSignalsBar);
      if (m.twoUnits()) s.printAt(25, 64, " 10 SIG. 1&2 ");
      break;
    case key::F5:
      selectBar(m, 5);
      m.selected = 0;
      s.printAt(22, 1, std::string(39, ' '));
      m.hint = false;
      if (a.edition.pulseProgramming == 0)
        writeLowerBar(m, kPulseBar);
      else
        writeLowerBar(m, std::string(64, ' ') + "10 SAVE SIG.");
      break;
    case key::CtrlLeft:
      if (knobs) device::sendCommandByte(a, device::SyncFirst, 0x01);
      break;
    case key::CtrlRight:
      if (knobs) device::sendCommandByte(a, device::SyncFirst, static_cast<std::uint8_t>(a.knobCodes[3]));
      break;
    case key::Left:
    case key::Right:
      if (knobs) {
        if (m.holds()) set(a, "HR", "RD");
        device::sendCommandByte(a, device::SyncFirst, static_cast<std::uint8_t>(a.knobCodes[k == key::Left ? 1 : 2]));
      }
      break;
    case key::Esc:
      m.leave = true;
      break;
    default:
      break;
  }
}

void triggerBar(Monitor& m, KeyCode k) {
  app::App& a = m.a;
  switch (k) {
    case key::F6:
      device::sendCommandByte(a, device::SyncFirst, 'g');
      // Selecting the function turns the hint on, and that is what lets the arrow keys through in
      // barKeysEverywhere. The other three keys are single presses without a knob.
      selectFunction(m, 1, true);
      break;
    case key::F7: device::sendCommandByte(a, device::SyncFirst, '_'); break;
    case key::F8: device::sendCommandByte(a, device::SyncFirst, 'O'); break;
    case key::F9: device::sendCommandByte(a, device::SyncFirst, 'o'); break;
    default: break;
  }
  // Reached for key 0 too, so on this bar the panel is refreshed at least once per pass.
  showScopePanel(a, m.length);
}

void signalBar(Monitor& m, KeyCode k) {
  app::App& a = m.a;
  switch (k) {
    case key::F6:
      device::sendCommandByte(a, device::SyncFirst, 's');
      selectFunction(m, 1, true);
      break;
    case key::F7:
      device::sendCommandByte(a, device::SyncFirst, 'c');
      selectFunction(m, 2, true);
      break;
    case key::F8:
      device::sendCommandByte(a, device::SyncFirst, 'w');
      selectFunction(m, 3, true);
      break;
    case key::F9: device::sendCommandByte(a, device::SyncFirst, 'G'); break;
    case key::F10: device::sendCommandByte(a, device::SyncFirst, 0x7F); break;
    default: break;
  }
}

void switchMode(Monitor& m, int wanted, std::string_view label) {
  toggleProcessingMode(m.a, m.mode, wanted, m.hint);
  m.modeLabel = label;
  // Back in live mode the label and count of the mode that was left would stay on row 3, and
  // the result line of its last run ("AVERAGED SIGNAL") on row 22.
  if (m.mode == Live) {
    m.screen().printAt(3, 60, std::string(21, ' '));
    m.screen().printAt(22, 60, std::string(19, ' '));
  }
  m.start = 0;
}

void functionsBar(Monitor& m, KeyCode k) {
  app::App& a = m.a;
  auto& sg = *a.signal;
  switch (k) {
    case key::F6:
      // The status is read before the decision, which depends on whether the sequence is running
      // now, and again afterwards so that the panel shows the result.
      device::readStatus(a, 1);
      // In a processing mode the key does not toggle: it turns the output switch off and, through
      // start, requests a run from the next pass. In live mode it alternates between running and
      // holding.
      if (m.mode > 0) {
        sg.pulseOutputSwitch = 0;
      } else {
        sg.pulseOutputSwitch = sg.pulseOutputSwitch ? 0 : 1;
        if (sg.pulseOutputSwitch) {
          readyAndRun(a);
        } else if (m.status()[col::Running] != 0) {
          stopAndHold(a);
        }
      }
      device::readStatus(a, 1);
      showScopePanel(a, m.length);
      m.now();
      m.start = 1;
      break;
    case key::F7: switchMode(m, Average, "AVERAGE  "); break;
    case key::ShiftF7: askBlockLimit(m, sg.averageBlockLimit, "Enter max number of averages [1-128] "); break;
    case key::F8:
      switchMode(m, AverageVector, "AVERAGE-V");
      clearReadouts(a, 23, 55);
      m.now();
      break;
    case key::ShiftF8:
      askBlockLimit(m, sg.vectorBlockLimit, "Enter max number of vector averages [1-128] ");
      break;
    case key::F9:
      if (m.twoUnits()) {
        switchMode(m, Cyclops, "CYCLOPS  ");
        m.now();
      }
      break;
    case key::F10:
      if (m.twoUnits()) {
        switchMode(m, CyclopsVector, "CYCLOPS-V");
        clearReadouts(a, 23, 55);
        m.now();
      }
      break;
    case key::Left:
      // Halving stops at 2 and doubling at 131072 for counts that are powers of two: 4 becomes 2,
      // and a further press changes nothing.
      if (sg.AverageCount > 2) sg.AverageCount /= 2;
      break;
    case key::Right:
      if (sg.AverageCount < 131072) sg.AverageCount *= 2;
      break;
    case key::Up:
      // The new scale is not checked here. plotScaled takes it back when it exceeds the count:
      // with 8 sweeps, 8 becomes 16 and is halved to 8 again.
      sg.displayScale *= 2;
      plotScaled(a, sg.AverageCount);
      break;
    case key::Down:
      // From scale 1 this gives a value below 1, which plotScaled sets back to 1.
      sg.displayScale = static_cast<float>(app::roundHalfEven(sg.displayScale) / 2);
      plotScaled(a, sg.AverageCount);
      break;
    default: break;
  }
}

// Bar 4, F9 and Shift+F9: the signal stored under the converter's name, converted, and on the
// operator's yes the program ends so that the outer command script starts FELIX or MATLAB.
void quickExport(Monitor& m, bool felix) {
  app::App& a = m.a;
  // Without a signal of the mode there is nothing to convert either.
  const bool saved = saveSignal(m, felix ? "felix.dat" : "matnmr.dat", false);
  if (saved) convertForOutsideProgram(m, felix);
  if (saved && app::ShowMessage(a, felix ? 37 : 40) == 1) {
    const std::string_view marker = felix ? "felixx.run" : "matlabx.run";
    app::writeMarkerFile(a, marker);
    a.AbortStatus = 0;
    a.LastError = 0;
    pulse::savePulseFile(a, "TEMP.PLS", pulse::WithoutScopeFile);
    if (a.LastError != 61 && a.AbortStatus != 61) app::endProgram(a);
    // The operator stays: a marker left behind would send the next ordinary exit to the
    // outside program.
    if (a.pc.fs.exists(marker)) a.pc.fs.remove(marker);
  }
  brightText(m);
  writeUpperBar(m);
  highlightKeyLabel(a, 4, m.bright(), UpperBar);
}

void pcSignalsBar(Monitor& m, KeyCode k) {
  app::App& a = m.a;
  switch (k) {
    // Only the choice changes here; the next live pass requests the other picture length.
    case key::F6: m.length = m.length == ShortPicture ? LongPicture : ShortPicture; break;
    case key::F7:
    case key::F8: adjustCursors(a, 55, 23, 0, m.offset); break;
    case key::F9: quickExport(m, true); break;
    case key::ShiftF9: quickExport(m, false); break;
    case key::F10:
      if (m.twoUnits()) {
        // Steps through signal 1 (0), signal 2 (1) and both (2), then back to 0. The read-outs are
        // cleared because the second line is used for the view of both.
        a.config.selectedInstrument = (a.config.selectedInstrument + 1) % 3;
        clearReadouts(a, 23, 55);
      }
      break;
    default: break;
  }
}

void saveSignalKey(Monitor& m) {
  selectFunction(m, 5, false);
  saveSignal(m, "", true);
  brightText(m);
  writeUpperBar(m);
  highlightKeyLabel(m.a, 5, m.bright(), UpperBar);
  m.selected = 0;
}

// Bar 5 value entry: the typed number, with its time unit where the value is a time.
void valueEntry(Monitor& m, KeyCode first) {
  app::App& a = m.a;
  plat::Screen& s = m.screen();
  s.printAt(22, 16, std::string(23, ' '));
  std::string entry;
  // The key that opened the entry becomes its first character, so no digit is lost.
  editLine(a, 18, 22, entry, 10, true, std::string(1, static_cast<char>(first)));
  const char last = entry.empty() ? '\0' : entry.back();
  // A pulse number (selected 2) has no unit. For a time without m, u or s at its end the question
  // is repeated until one of these letters is given.
  if (last != 'm' && last != 'u' && last != 's' && m.selected > 2) {
    std::string unit;
    do {
      s.locate(10, 40);
      unit = app::ReadEntry(a, "time unit ??", app::EntryKind::Text, {.noQuestionMark = true});
    } while (unit != "m" && unit != "u" && unit != "s");
    s.printAt(10, 40, std::string(15, ' '));
    entry += unit;
  }
  m.pending = 0;
  const double v = parseValueWithUnit(entry);
  if (m.selected == 2) {
    // The fraction is cut off, so 3.7 selects pulse 3. A number outside the accepted range leaves
    // the selection as it was.
    const double whole = std::trunc(v);
    if (whole > 0 && whole < a.pulse->table.count) m.pulseNumber = static_cast<int>(whole);
  } else if (m.selected == 4) {
    // The command names its pulse and the kind of value: for pulse 3 and an entry of 5u as width,
    // the target is I3 and the argument WI5, because widths go out in microseconds and delays in
    // seconds.
    std::string target = "I" + std::to_string(m.pulseNumber), argument;
    if (m.parameter == "DEL") {
      argument = "DE" + commandNumber(v);
    } else if (m.parameter == "WID") {
      argument = "WI" + commandNumber(v * 1000000);
    } else {
      // The wait time belongs to the sequence, so the target carries no pulse number.
      target = "WT";
      argument = commandNumber(v);
    }
    pulse::applyParameterCommand(a, target, argument);
    brightText(m);
    writeUpperBar(m);
    highlightKeyLabel(a, 5, m.bright(), UpperBar);
  }
}

// The WT of the running sequence halved or doubled, as the pulse program monitor does it.
void scaleWaitTime(Monitor& m, double factor) {
  // The result goes through the same command as a typed value: a WT of 1.5 with factor 0.5 is sent
  // as 0.75.
  std::string target = "WT", argument = commandNumber(m.a.pulse->table.WT * factor);
  pulse::applyParameterCommand(m.a, target, argument);
}

// The value the steps of bar 5 change: 0 the delay, 1 the width of the pulse.
pulse::ValueWhich valueOf(const Monitor& m) { return m.parameter == "WID" ? pulse::WhichWidth : pulse::WhichDelay; }

void pulseBar(Monitor& m, KeyCode k) {
  app::App& a = m.a;
  if (a.edition.pulseProgramming != 0) {
    if (k == key::F10) saveSignalKey(m);
    return;
  }
  static constexpr std::array<std::string_view, 3> kCycle = {"WID", "DEL", "WAI"};
  auto cycle = [&](int by) {
    int i = 0;
    while (i < 3 && kCycle[static_cast<size_t>(i)] != m.parameter) ++i;
    // Adding 3 keeps the index from going negative: one step left from WID gives (0 - 1 + 3) % 3 =
    // 2, which is WAI.
    m.parameter = kCycle[static_cast<size_t>((i + by + 3) % 3)];
  };
  switch (k) {
    case key::F6:
      if (m.status()[col::Running] != 0) {
        selectFunction(m, 1, false);
        stopAndHold(a);
      } else {
        readyAndRun(a);
        // In a processing mode this also requests a run, just as F6 on the functions bar does.
        m.start = 1;
      }
      break;
    case key::F7: selectFunction(m, 2, true); break;
    case key::F8: selectFunction(m, 3, true); break;
    case key::F9: selectFunction(m, 4, true); break;
    case key::F10: saveSignalKey(m); break;
    case key::Left:
      if (m.selected == 2 && m.pulseNumber > 1) --m.pulseNumber;
      if (m.selected == 3) cycle(-1);
      if (m.selected == 4 && m.parameter == "WAI") scaleWaitTime(m, 0.5);
      // The plain arrows pass true and the Ctrl arrows false to the same step functions. The wait
      // time is halved or doubled instead and has no Ctrl step.
      if (m.selected == 4 && m.parameter != "WAI") pulse::stepDown(a, true, valueOf(m), m.pulseNumber);
      break;
    case key::Right:
      if (m.selected == 2 && m.pulseNumber < a.pulse->table.count) ++m.pulseNumber;
      if (m.selected == 3) cycle(1);
      if (m.selected == 4 && m.parameter == "WAI") scaleWaitTime(m, 2);
      if (m.selected == 4 && m.parameter != "WAI") pulse::stepUp(a, true, valueOf(m), m.pulseNumber);
      break;
    case key::CtrlLeft:
      if (m.selected == 4 && m.parameter != "WAI") pulse::stepDown(a, false, valueOf(m), m.pulseNumber);
      break;
    case key::CtrlRight:
      if (m.selected == 4 && m.parameter != "WAI") pulse::stepUp(a, false, valueOf(m), m.pulseNumber);
      break;
    default:
      // Any digit or point opens the entry; valueEntry decides from m.selected what the number is
      // used for.
      if ((k >= '0' && k <= '9') || k == '.') valueEntry(m, k);
      break;
  }
}

void handleKey(Monitor& m, KeyCode k) {
  plat::Screen& s = m.screen();
  // Key 0 is the idle call and must not count as another key, or every pass would drop the
  // selection.
  if (m.selected != 0 && k > 0 && !isValueKey(k)) {
    highlightKeyLabel(m.a, m.selected, 0, LowerBar);
    m.hint = false;
    m.selected = 0;
  }
  // Drawn from the state before this key. A hint switched on below appears with the next call, and
  // the main loop makes one more, with key 0, before it ends the pass.
  if (m.hint) {
    s.printAt(22, 1, "(^)\x1B\x1A change");
    if (m.bar == 3) s.print(", \x18\x19 expand");
  } else {
    s.printAt(22, 1, std::string(39, ' '));
  }
  // The text goes down before selectBar draws its frame, which it would otherwise overwrite.
  if (k >= key::F2 && k <= key::F9) writeUpperBar(m);
  barKeysEverywhere(m, k);
  // After Esc the bar handler must not run, since the caller is about to close the screen.
  if (m.leave) return;
  switch (m.bar) {
    case 1: triggerBar(m, k); break;
    case 2: signalBar(m, k); break;
    case 3: functionsBar(m, k); break;
    case 4: pcSignalsBar(m, k); break;
    case 5: pulseBar(m, k); break;
    default: break;
  }
}

void leaveMonitor(Monitor& m, bool wholeLeave) {
  app::App& a = m.a;
  // The short form skips all this and only sends the last command; screen mode, switch and
  // sequence stay as they are.
  if (wholeLeave) {
    a.pulse->ScreenContext = pulse::ContextMenus;
    m.screen().setMode(0);
    a.graphicsActive = false;
    a.signal->pulseOutputSwitch = 0;
    stopAndHold(a);
    // Takes one waiting key and drops it, so that it does not reach the next screen.
    keyIfAny(a);
  }
  // Clears the instrument's average memory.
  device::sendCommandByte(a, 0, 0x33);
}

}  // namespace

int blockLimitFromAnswer(std::string_view answer) {
  const long n = app::roundHalfEven(pulse::leadingNumber(std::string(answer)));
  if (n > 128) return 128;
  if (n <= 1) return 1;
  // The exponent is cut to a whole number. Adding 0.01 keeps an exact power from falling just
  // below its exponent, so 8 gives 3 and returns 8, while 127 gives about 6.99 and returns 64.
  return 1 << static_cast<int>(std::log(static_cast<double>(n) + 0.01) / std::log(2.0));
}

void highlightKeyLabel(app::App& a, int k, int colour, KeyBar bar) {
  const auto& l = a.layout;
  // Labels are a little under 16 columns wide. With 8-pixel cells label 2 runs from 128 to 255 and
  // label 5 ends at 636; a full 16 columns would take label 5 to 641.
  const int x1 = static_cast<int>(app::roundHalfEven(l.cellWidthPx * (k - 1) * 15.87 + 1));
  const int x2 = static_cast<int>(app::roundHalfEven(x1 + l.cellWidthPx * 15.87));
  if (bar == UpperBar)
    a.pc.screen.box(x1, 23 * l.cellHeightPx, x2, 24 * l.cellHeightPx - 1, colour);
  else
    a.pc.screen.box(x1, 24 * l.cellHeightPx, x2, l.screenHeightPx - 1, colour);
}

void toggleProcessingMode(app::App& a, int& mode, int wanted, bool& hint) {
  // wanted is expected to be 1 to 4. From Live this removes a frame at label 1.
  highlightKeyLabel(a, mode + 1, 0, LowerBar);
  hint = false;
  mode = mode == wanted ? 0 : wanted;
  if (mode == wanted) {
    highlightKeyLabel(a, mode + 1, app::colourOf(a, app::BrightText, true), LowerBar);
    hint = true;
  }
  device::readStatus(a, 1);
  stopAndHold(a);
}

void runSignalMonitor(app::App& a) {
  set(a, "RD", "");
  set(a, "IS", "RU");
  device::readStatus(a, 1);
  plat::Screen& s = a.pc.screen;
  s.setMode(a.config.screenMode);
  a.graphicsActive = true;
  a.pulse->ScreenContext = pulse::ContextSignal;
  s.cls();
  drawMonitorLabels(a);

  Monitor m(a);
  a.signal->averageBlockLimit = 128;
  a.signal->vectorBlockLimit = 1;
  a.device->scope.pictureNotReady = true;
  a.signal->pulseOutputSwitch = 1;

  highlightKeyLabel(a, 1, m.bright(), UpperBar);
  s.printAt(25, 1, wholeRow(kTriggerBarAtEntry));
  m.pending = keyIfAny(a);
  m.now();

  for (;;) {
    brightText(m);
    if (a.graphicsActive != m.drawnFlag) {
      writeUpperBar(m);
      highlightKeyLabel(a, m.bar, m.bright(), UpperBar);
      m.drawnFlag = a.graphicsActive;
    }
    pulse::keepInstrumentSetUp(a);
    if (m.mode == Live) {
      s.printAt(1, 20, std::string(59, ' '));
    } else {
      s.printAt(3, 60, m.modeLabel);
      s.printAt(3, 70, app::integerText(a.signal->AverageCount));
    }
    if (!modeStep(m)) {
      leaveMonitor(m, false);
      return;
    }
    if (m.bar != 5 && m.mode == Live) s.printAt(22, 15, std::string(24, ' '));
    if (m.bar == 5 && m.selected != 0) pulseLine(m);

    bool anyKey = false;
    for (;;) {
      const KeyCode k = m.pending;
      m.pending = 0;
      handleKey(m, k);
      if (m.leave) {
        leaveMonitor(m, true);
        return;
      }
      if (m.pending == 0) m.pending = keyIfAny(a);
      if (k == 0) break;
      anyKey = true;
    }
    // Without the instrument's answers nothing else paces a pass. Without an instrument, and
    // in the modes that wait for their start key, nothing on the screen changes until a key
    // comes; Cyclops reads the status on every pass, once a clock tick.
    if (!anyKey && m.pending == 0 && (m.mode != Live || device::isDemo(a))) {
      if (device::isDemo(a) || m.mode != Cyclops) {
        // The label and count lie inside the plot window, which a run's last plot cleared; the
        // next pass would write them again, but it waits for the key.
        if (m.mode != Live) {
          s.printAt(3, 60, m.modeLabel);
          s.printAt(3, 70, app::integerText(a.signal->AverageCount));
        }
        m.pending = a.pc.pump.waitKey();
      } else if (a.pc.clock.skipsWaits()) {
        // The status read of every pass is there for the screen: in the fast mode, where the
        // tick's wait takes no time, the passes keep the eye's pace instead of a whole processor.
        a.pc.pump.paceFor(kFastLivePictureS);
        m.pending = keyIfAny(a);
      } else {
        a.pc.pump.idleUntil(a.pc.clock.monotonic() + 0.055);
        m.pending = keyIfAny(a);
      }
    }
  }
}

}  // namespace sig
