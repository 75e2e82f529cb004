// The oil/water content menu, the resonance adjustment, the calibration and the content
// measurement.
#include "experiment/oilwater.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/app.h"
#include "core/diary.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "experiment/content.h"
#include "experiment/relaxation.h"
#include "experiment/state.h"
#include "platform/cp437.h"
#include "pulse/download.h"
#include "pulse/files.h"
#include "pulse/setup.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "signal/acquire.h"
#include "signal/plot.h"
#include "signal/scope_panel.h"
#include "signal/state.h"

namespace experiment {

namespace {

namespace col = device::col;

constexpr int kMostAverages = 8192;
constexpr std::string_view kSignalPicture = "###.#######";
// The left and right arrow characters, and the up and down arrows.
constexpr std::string_view kLeftRight = "\x1b\x1a";
constexpr std::string_view kUpDown = "\x18\x19";

void setScope(app::App& a, std::string_view name, std::string_view value) {
  std::string v(value);
  device::setScopeParameter(a, name, v);
}

const std::array<int, 31>& status(const app::App& a) {
  const auto& scope = a.device->scope;
  return scope.ScopeSettings[scope.currentInstrument == 1 ? 1 : 0];
}

KeyCode keyIfAny(app::App& a) {
  a.pc.pump.poll();
  return a.pc.keyboard.take();
}

void bell(app::App& a) { a.pc.frontend.beep(); }

void readyAndRun(app::App& a) {
  setScope(a, "RD", "");
  setScope(a, "IS", "RU");
  device::readStatus(a, 1);
}

// The graphics screen of the three screens: the signal frame, the averages, the live picture
// to come.
void enterSignalScreen(app::App& a, int averages) {
  plat::Screen& s = a.pc.screen;
  s.setMode(a.config.screenMode);
  a.graphicsActive = true;
  a.pulse->ScreenContext = pulse::ContextSignal;
  s.cls();
  sig::drawMonitorLabels(a);
  a.signal->AverageCount = averages;
  a.signal->averageBlockLimit = 128;
  a.device->scope.pictureNotReady = 1;
  a.config.selectedInstrument = 0;
  a.pc.pump.poll();
  a.pc.keyboard.flush();
  a.AcquisitionStartTime = a.pc.clock.timeOfDay();
}

// How every screen ends: the scope's averaging ended, the text screen.
void leaveSignalScreen(app::App& a, pulse::ScreenContextCode context) {
  device::sendCommandByte(a, 0, 51);
  a.pc.screen.setMode(0);
  a.graphicsActive = false;
  a.pulse->ScreenContext = context;
}

// The live short picture until a key comes or the picture is valid; the key (0 when none).
// `integral` shows the window integral of the picture at row 23, column 55.
KeyCode liveSignal(app::App& a, bool integral) {
  // Without an instrument no picture comes: only a key can change anything.
  if (device::isDemo(a)) return a.pc.pump.waitKey();
  auto& scope = a.device->scope;
  KeyCode k = 0;
  do {
    // An instrument back from a restart is at its power-on settings: set up again before its
    // next picture is shown.
    pulse::keepInstrumentSetUp(a);
    std::string unused;
    device::getScopeParameter(a, "PS", unused);
    a.signal->samplesAroundZero = false;
    // An averaged picture a measurement left in the instrument is no live picture.
    const bool arrived = scope.pictureNotReady == 0 && scope.lastPictureType == device::wire::PictureShort;
    if (status(a)[col::Hold] == 0 && arrived) {
      sig::plotSignal(a, false);
      sig::showScopePanel(a, sig::ShortPicture);
      auto& buf = a.SignalBuffer;
      for (int ch = 0; ch < 2; ++ch)
        for (int p = 1; p <= a.signal->plottedPoints; ++p)
          buf.values[static_cast<size_t>(ch)][static_cast<size_t>(p)] =
              buf.samples[static_cast<size_t>(ch)][static_cast<size_t>(p)];
      if (integral) sig::showReadouts(a, 23, 55, 0, 1);
      a.AcquisitionStartTime = a.pc.clock.timeOfDay();
    }
    k = keyIfAny(a);
  } while (status(a)[col::PictureInvalid] != 0 && k == 0);
  // In the fast mode the instrument's waits take no time and picture would follow picture as
  // fast as the processor goes: the live picture keeps the pace of the eye, as in the monitor.
  if (a.pc.clock.skipsWaits() && k == 0) {
    a.pc.pump.paceFor(0.1);
    k = keyIfAny(a);
  }
  return k;
}

void showAverages(app::App& a) {
  a.pc.screen.printAt(1, 60, "AVERAGE  ");
  a.pc.screen.printAt(1, 70, app::integerText(a.signal->AverageCount));
}

// Up doubles the averages up to 8192, Down halves them down to 2; false for other keys.
bool averagesKey(app::App& a, KeyCode k) {
  int& n = a.signal->AverageCount;
  if (k == key::Down) {
    if (n > 2) n /= 2;
    return true;
  }
  if (k == key::Up) {
    if (n < kMostAverages) n *= 2;
    return true;
  }
  return false;
}

// The vertical position moved from the one the scope reports (ScopeSettings column 9).
void moveVerticalPosition(app::App& a, int base) {
  setScope(a, "VP", app::integerString(base - status(a)[col::VerticalPosition]));
}

// A mass in grams typed at row 23, column 1 after `prompt`; nothing else than a mass above 0
// is taken (a calibration divides by it). 0 gives `last` when there is one; every refusal
// rings and asks again.
float askMass(app::App& a, std::string_view prompt, float last, int clearWidth) {
  plat::Screen& s = a.pc.screen;
  for (;;) {
    s.printAt(23, 1, std::string(static_cast<size_t>(clearWidth), ' '));
    s.locate(23, 1);
    const double m = app::ReadNumber(a, prompt, {.noQuestionMark = true, .stayOnLine = true});
    // Text for a number had the prompt repeated below "Redo from start": those rows go.
    if (s.cursorRow() != 23)
      for (int r = 24; r <= 25; ++r) s.printAt(r, 1, std::string(79, ' '));
    if (m > 0 && std::isfinite(m) && m < 1E30) return static_cast<float>(m);
    if (m == 0 && last > 0) return last;
    bell(a);
  }
}

// The zero signal's sequence: the trigger without RF. It is loaded without scope parameters, so
// its .INI (should one exist) is deleted first and the scope keeps the calibration's settings.
constexpr std::string_view kZeroFile = "CALIZERO.PLS";
constexpr std::string_view kZeroScopeFile = "CALIZERO.INI";

// The signal S of the sample in the probe and the zero signal Z (the same acquisition with the
// sequence of CALIZERO.PLS, whose trigger has no RF pulse): the window integrals of channel X,
// each averaged over AverageCount sweeps. The pulse file `file` is loaded again afterwards.
struct ContentSignals {
  float sample = 0;  // S
  float zero = 0;    // Z
  // False when the instrument went away and came back during every try: S and Z are then no
  // signals of the sample.
  bool measured = true;
  // What the sample's spins give: S - Z, the receiver's offset over the window taken away.
  float net() const { return sample - zero; }
};

// The two signals are taken again, both, when the instrument went away and came back while
// they were taken (at most this many times in all).
constexpr int kMeasureTries = 3;

ContentSignals measureContentSignals(app::App& a, std::string_view file) {
  ContentSignals out;
  auto& sg = *a.signal;
  for (int attempt = 1; attempt <= kMeasureTries; ++attempt) {
    pulse::keepInstrumentSetUp(a);
    pulse::LinkWatch watch(a);
    // The window integral of the read-out: the two cursors of the scope parameters.
    sg.cursorMode = 2;
    float other = 0;
    sg.averageBlockLimit = 1;
    sig::acquireAverage(a, sg.AverageCount, sig::ShortPicture, out.sample, other);
    if (a.pc.fs.exists(kZeroScopeFile)) a.pc.fs.remove(kZeroScopeFile);
    pulse::loadPulseFile(a, kZeroFile, false);
    sg.averageBlockLimit = 128;
    sig::acquireAverage(a, sg.AverageCount, sig::ShortPicture, out.zero, other);
    pulse::loadPulseFile(a, file, false);
    if (!watch.cameBack()) return out;
    // Part of them came from an instrument at its power-on settings.
    app::logEvent(a, "Measured again: ", static_cast<float>(attempt), 0, 0);
  }
  out.measured = false;
  return out;
}

// Said on the message line when the signals could not be taken on a steady instrument.
constexpr std::string_view kLinkLostText = "LINK LOST, NOT MEASURED";

}  // namespace

void ResonanceAdjustment(app::App& a) {
  plat::Screen& s = a.pc.screen;
  const pulse::ScreenContextCode context = a.pulse->ScreenContext;
  readyAndRun(a);
  enterSignalScreen(a, 4);
  s.printAt(1, 1, "ADJUST RESONANCE OF THE MAGNET");
  s.printAt(24, 5, "Insert standard sample  ");
  s.printAt(25, 5, std::string(kLeftRight) + cp437(" change time base, 200µs/cm - 20µs/cm "));
  for (;;) {
    const KeyCode k = liveSignal(a, false);
    if (k == key::Left) setScope(a, "HB", ".0002");
    else if (k == key::Right) setScope(a, "HB", ".00002");
    else if (k == key::Esc) break;
  }
  leaveSignalScreen(a, context);
}

void Calibration(app::App& a, std::string_view file) {
  plat::Screen& s = a.pc.screen;
  const pulse::ScreenContextCode context = a.pulse->ScreenContext;
  pulse::loadPulseFile(a, file, true);
  readyAndRun(a);
  enterSignalScreen(a, 8);
  a.signal->cursorMode = 2;
  s.printAt(1, 1, "CALIBRATION OF STANDARD SAMPLE");
  showAverages(a);
  s.printAt(24, 1, "Insert standard sample, adjust amplitude and press ENTER to start !");
  s.printAt(25, 1, std::string(kLeftRight) + " correct vertical position  " + std::string(kUpDown) +
                       " change number of averages");
  for (;;) {
    const KeyCode k = liveSignal(a, true);
    if (k == key::Esc) break;
    if (k == key::Enter) {
      const float mass = askMass(a, "Enter mas of sample in grams ! ", 0, 79);
      pulse::savePulseFile(a, file, pulse::WithScopeFile);
      const ContentSignals sz = measureContentSignals(a, file);
      if (!sz.measured) {
        // No factor from signals that are none: the calibration before stays.
        bell(a);
        s.printAt(23, 1, std::string(79, ' '));
        s.printAt(23, 5, std::string(kLinkLostText));
        app::WaitKey(a);
        break;
      }
      s.printAt(23, 5, app::pictureText(sz.sample, kSignalPicture) + app::pictureText(sz.zero, kSignalPicture) +
                           app::pictureText(sz.sample - sz.zero, kSignalPicture));
      float& factor = a.experiment->calibrationFactor;
      calibrationFactor(sz.net(), mass, factor);
      const int err = appendCalibration(
          a.pc.fs, calibrationLine(a.pc.clock.dateText(), a.pc.clock.timeText(), sz.net(), mass, factor));
      app::reportWriteError(a, "CALIBRAT.DTA", err);
      s.cls();
      std::string text;
      a.pc.fs.readText("CALIBRAT.DTA", text);
      int row = 3;
      for (size_t at = 0; at < text.size() && row <= 22;) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        s.printAt(row++, 1, line);
      }
      app::ShowMessage(a, 21);
      break;
    }
    switch (k) {
      case key::Right: moveVerticalPosition(a, 158); break;
      case key::CtrlRight: moveVerticalPosition(a, 130); break;
      case key::Left: moveVerticalPosition(a, 98); break;
      case key::CtrlLeft: moveVerticalPosition(a, 126); break;
      default: averagesKey(a, k); break;
    }
    showAverages(a);
  }
  leaveSignalScreen(a, context);
}

void ContentMeasurement(app::App& a, std::string_view file) {
  plat::Screen& s = a.pc.screen;
  // Without a calibration there is no content to give: nothing is measured, so the operator
  // weighs no sample in vain. The notice is longer than the message line from column 25.
  if (a.experiment->calibrationFactor == 0) {
    bell(a);
    s.printAt(24, 1, NoCalibrationText);
    app::WaitKey(a);
    s.printAt(24, 1, std::string(79, ' '));
    return;
  }
  const pulse::ScreenContextCode context = a.pulse->ScreenContext;
  pulse::loadPulseFile(a, file, true);
  float& WT = a.pulse->table.WT;
  float savedWT = WT;
  enterSignalScreen(a, 8);
  a.signal->cursorMode = 2;
  int number = 0;
  float mass = 0;
  auto sendWaitTime = [&a, &WT](float wt) {
    WT = pulse::normalizeWaitTime(wt);
    pulse::computeSequencePeriod(a);
    pulse::sendChange(a, {.kind = pulse::ChangeSequence, .part = 1});
  };
  auto showNumber = [&] { s.printAt(21, 1, "Number:" + app::integerText(number)); };
  for (;;) {
    readyAndRun(a);
    s.printAt(1, 1, "MEASUREMENT OF WATER OIL CONTENT");
    showAverages(a);
    s.printAt(20, 1, "Sample");
    showNumber();
    ++number;
    s.printAt(24, 1, "Insert sample, select number of averages and press ENTER to start !");
    s.printAt(25, 1, std::string(kUpDown) + ": number of averages  " + "F1: Wait Time  F2: Sample Number");
    KeyCode k = 0;
    while (k != key::Enter) {
      k = liveSignal(a, true);
      if (averagesKey(a, k)) {
        showAverages(a);
      } else if (k == key::F1) {
        s.printAt(23, 1, std::string(50, ' '));
        s.printAt(23, 1, "Enter WAIT TIME [" + app::numberText(WT) + "]s ! ");
        const double wt = app::ReadNumber(a, "", {.noQuestionMark = true, .stayOnLine = true});
        s.printAt(23, 1, std::string(50, ' '));
        if (wt > 0 && std::isfinite(wt)) {
          sendWaitTime(static_cast<float>(wt));
          savedWT = WT;
          // The programmer plays waits in steps, the longest 8388.608 s: where the wait it
          // plays is not the one typed, the line says which it is until the next entry.
          if (std::fabs(WT - wt) > 1E-6 * wt) s.printAt(23, 1, "WAIT TIME TAKEN:" + app::numberText(WT) + "s");
        } else if (wt < 0) {
          s.printAt(23, 1, "WAIT TIME BELOW 0, NOT TAKEN");
        }
      } else if (k == key::F2) {
        s.printAt(23, 1, std::string(50, ' '));
        s.printAt(23, 1, "Enter SAMPLE NUMBER [" + app::integerText(number) + "] ! ");
        const double typed = app::ReadNumber(a, "", {.noQuestionMark = true, .stayOnLine = true});
        s.printAt(23, 1, std::string(50, ' '));
        // The content log has four columns for the number: 0 to 9999, or the number stays.
        if (typed > -0.5 && typed < 9999.5)
          number = static_cast<int>(app::roundHalfEven(typed));
        else
          s.printAt(23, 1, "SAMPLE NUMBER IS 0 TO 9999, NOT TAKEN");
        showNumber();
      } else if (k == key::Esc) {
        leaveSignalScreen(a, context);
        return;
      }
    }
    s.printAt(22, 1, std::string(25, ' '));
    s.printAt(23, 1, std::string(54, ' '));
    s.printAt(24, 1, std::string(79, ' '));
    s.locate(23, 1);
    mass = askMass(a, "Enter mass of the sample [" + app::numberText(mass) + "]g ! ", mass, 54);
    showNumber();
    s.printAt(22, 1, "Measuring in progress    ");
    s.printAt(23, 1, "Mass of the sample " + app::numberText(mass) + "g               ");
    const ContentSignals sz = measureContentSignals(a, file);
    sendWaitTime(savedWT);
    s.printAt(1, 40, std::string(20, ' '));
    s.printAt(22, 1, "Ready for next sample !");
    float percent = 0;
    if (!sz.measured) {
      s.printAt(23, 1, std::string(54, ' '));
      s.printAt(23, 1, std::string(kLinkLostText));
      bell(a);
    } else if (contentPercent(sz.net(), mass, a.experiment->calibrationFactor, percent)) {
      const std::string line =
          contentLine(number, a.pc.clock.dateText(), a.pc.clock.timeText(), sz.net(), mass, percent);
      app::reportWriteError(a, "CONTENT.DTA", appendContent(a.pc.fs, line));
      s.printAt(23, 1, "OIL/WATER content =" + app::pictureText(percent, "####.##") + "%               ");
    } else {
      // A factor too small for any content (a calibration of an empty probe): no number.
      s.printAt(23, 1, std::string(54, ' '));
      bell(a);
    }
  }
}

void OilWaterMenu(app::App& a) {
  plat::Screen& s = a.pc.screen;
  bool calibrated = false;  // F2 used in this visit
  for (;;) {
    app::ShowBanner(a);
    s.printAt(4, 25, "Oil/Water Content Measurement Menu");
    s.printAt(7, 20, "F1 - ADJUST RESONANCE          'RESONANC.PLS'");
    s.printAt(9, 20, "F2 - CALIBRATE STANDARD SAMPLE 'CALIBRAT.PLS'");
    s.printAt(11, 20, "F3 - MEASURE OIL/WATER CONTENT");
    s.printAt(20, 20, "ESC - EXIT TO OPENING MENU");
    const KeyCode k = app::SelectFunction(a);
    if (k == key::F1) {
      a.AbortStatus = 0;
      pulse::loadPulseFile(a, kResonanceFile, true);
      ResonanceAdjustment(a);
    } else if (k == key::F2) {
      calibrated = true;
      Calibration(a, kCalibrationFile);
    } else if (k == key::F3) {
      if (calibrated)
        ContentMeasurement(a, kCalibrationFile);
      else
        bell(a);
    } else if (k == key::Esc) {
      return;
    }
  }
}

}  // namespace experiment
