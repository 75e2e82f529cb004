// The experiment runner: one signal per value of the table, on the graphics screen.
#include <algorithm>
#include <string>

#include "core/app.h"
#include "core/diary.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "experiment/experiment.h"
#include "experiment/state.h"
#include "pulse/commands.h"
#include "pulse/files.h"
#include "pulse/setup.h"
#include "pulse/state.h"
#include "signal/acquire.h"
#include "signal/scope_panel.h"
#include "signal/signal_file.h"
#include "signal/state.h"

namespace experiment {

namespace {

constexpr std::string_view kInitialising = "INITIALIZING EXTERNAL DEVICE, PLEASE WAIT ...    ";

void setScope(app::App& a, std::string_view name, std::string_view value) {
  std::string v(value);
  device::setScopeParameter(a, name, v);
}

bool keyWaiting(app::App& a) {
  a.pc.pump.poll();
  return a.pc.keyboard.hit();
}

struct Run {
  app::App& a;
  ExperimentTable& t;
  int pulseNumber = 0;
  bool inGroup = false;
  bool width = false;
  float commanded = 0;  // the value last commanded (µs for a width)
};

// A measurement is taken again this many times when the instrument goes away during it; beyond
// that the run ends.
constexpr int kMeasureAgain = 3;

// The parameter set to value j of the table, on the pulse alone or on every pulse of the
// equivalence group it belongs to; the change goes to the pulse programmer as well.
void setValue(Run& r, int j) {
  const float v = r.t.values[static_cast<size_t>(std::clamp(j, 0, kMaxValues + 1))];
  r.commanded = r.width ? static_cast<float>(static_cast<double>(v) * 1E6) : v;
  if (r.pulseNumber <= 0) return;
  const std::string command = (r.width ? "WI" : "DE") + app::numberString(r.commanded).substr(1);
  auto apply = [&](int pulse) {
    std::string target = "I" + std::to_string(pulse), argument = command;
    pulse::applyParameterCommand(r.a, target, argument);
    double applied = 0;
    if (target == "ERROR")
      app::logEvent(r.a, "Exp. value? " + command, static_cast<float>(pulse), 0, 0);
    else if (app::parseNumber(argument, applied))
      // The sequence keeps times to two digits (and delays in µs whole): what is shown and
      // recorded is the value it plays, not more digits than it took.
      r.commanded = static_cast<float>(applied);
  };
  const pulse::EquivalenceGroup& g = r.a.pulse->table.group;
  if (r.inGroup)
    for (int m = 0; m < g.size; ++m) apply(g.members[static_cast<size_t>(m)]);
  else
    apply(r.pulseNumber);
}

void externalDeviceMessage(app::App& a) {
  a.pc.screen.printAt(24, 1, kInitialising);
  a.pc.screen.printAt(24, 1, std::string(79, ' '));
}

std::string signalFileName(const ExperimentTable& t, int index, int pass) {
  if (t.count > 1)
    return t.rootName + sig::SignalFileNumber(index) + (t.passCount > 0 ? "." + sig::SignalFileNumber(pass) : ".dat");
  return t.rootName + sig::SignalFileNumber(pass) + ".dat";
}

// The stepped value goes to the pulse programmer as a record while the sequence plays, and the
// programmer takes a record from its next scan on: the scan in progress still has the value of
// before (at a run's first point, the value of the sequence file the relaxation menu loaded and
// the parameter dialog left playing). The sequence is therefore started afresh at the value and
// one whole scan is let pass unused, so that the spins are at the steady state of the value
// when the first scan that counts begins.
void startAtValue(app::App& a) {
  if (device::isDemo(a)) return;
  setScope(a, "IS", "ST");
  setScope(a, "IS", "RU");
  device::waitSeconds(a, a.ScanTime);
}

// One signal in the table's mode; the two window integrals come back.
void acquire(app::App& a, const ExperimentTable& t, float& i1, float& i2) {
  const sig::PictureLength length = t.longWindow ? sig::LongPicture : sig::ShortPicture;
  const int n = static_cast<int>(std::clamp(t.sampleCount, 1L, 131072L));
  setScope(a, "IS", "RU");
  switch (t.processingMode) {
    case sig::ModeAverage: sig::acquireAverage(a, n, length, i1, i2); break;
    case sig::ModeAverageVector: sig::acquireVectorAverage(a, n, length, i1, i2); break;
    case sig::ModeCyclops: sig::acquireCyclops(a, n, length, i1, i2); break;
    case sig::ModeCyclopsVector: sig::acquireCyclopsVector(a, n, length, i1, i2); break;
    default: sig::acquireSingle(a, length, i1, i2); break;
  }
  setScope(a, "IS", "ST");
}

// The result line of one measurement.
std::string resultLine(float commanded, float i1, float i2) {
  std::string line = app::numberText(commanded) + app::integerText(0) + app::numberText(i1);
  app::padToNextZone(line);
  return line + app::numberText(i2) + "\r\n";
}

// The measurements of every pass; how they ended.
RunEnd measure(Run& r) {
  app::App& a = r.a;
  ExperimentTable& t = r.t;
  plat::Screen& s = a.pc.screen;
  std::string results;  // TEMP.RES as written so far
  const int passes = std::max(t.passCount, 1);
  for (int pass = 1; pass <= passes; ++pass) {
    for (int i = 1; i <= t.count; ++i) {
      if (t.externalDevice) s.printAt(24, 1, "Ext. device:     ");
      const std::string comment = t.parameter + ":" + app::numberString(t.values[static_cast<size_t>(i)]) + ",";
      s.printAt(22, 1, (r.width ? "Width:" : "Delay:") + app::numberString(r.commanded) + std::string(8, ' '));
      std::string counter = "measurement:" + app::integerText(i);
      if (t.passCount > 0) counter += "." + app::integerText(pass);
      s.printAt(1, 14, counter + " /" + app::integerText(t.count) + "  ");
      if (a.edition.pulseDownload == 0) {
        s.printAt(24, 1, "Press any key for next experiment !!");
        const KeyCode k = app::WaitKey(a);
        s.printAt(24, 1, std::string(50, ' '));
        if (k == key::Esc) return RunEnd::Stopped;
      }
      float i1 = 0, i2 = 0;
      bool stopped = false;
      for (int again = 0;; ++again) {
        // After a return the instrument is set up again (the sequence with the value of the
        // measurement in progress) before the measurement starts.
        pulse::keepInstrumentSetUp(a);
        a.signal->keyStopped = 0;
        a.signal->signalSweeps = 0;
        startAtValue(a);
        bool cameBack = false;
        {
          // The acquisition ends early when the link comes back meanwhile.
          pulse::LinkWatch watch(a);
          acquire(a, t, i1, i2);
          cameBack = watch.cameBack();
        }
        stopped = a.signal->keyStopped != 0;
        // Without the instrument (the operator went on in demo mode after it stopped answering)
        // nothing more can be measured, and what this measurement left is no signal of it.
        if (device::isDemo(a)) return RunEnd::NoInstrument;
        if (!cameBack) break;
        // The instrument went away during the measurement: what came before and after its
        // return are not one signal, and what came after may be of power-on settings. Nothing
        // of it is stored; it is taken again from its start.
        app::logEvent(a, "Measured again: ", static_cast<float>(i), static_cast<float>(pass),
                      static_cast<float>(again + 1));
        if (stopped) return RunEnd::Stopped;
        if (again + 1 >= kMeasureAgain) return RunEnd::LinkUnsteady;
      }
      // A measurement stopped before its signal came (a key during the retries of a missing
      // trigger, a cut picture or a stalled averaging block) is no measurement: nothing of it
      // is stored. One stopped after part of its sweeps keeps them, with their true number.
      if (a.signal->signalSweeps > 0) {
        // The file says the sweeps (cycles) its signal holds, which are not always the table's
        // count: a run a key stopped, whole blocks of the instrument's averaging, one picture.
        const long scans = a.signal->signalSweeps;
        std::string name = signalFileName(t, i, pass);
        sig::SaveSignalFile(a, name, scans, t.processingMode,
                            {.useGivenComment = true, .comment = comment, .compressFactor = a.signal->compressFactor});
        bool full = a.AbortStatus == 61;
        // TEMP.RES is written whole each time, so that a full disk keeps the lines before.
        results += resultLine(r.commanded, i1, i2);
        if (int err = a.pc.fs.replaceWhole(kResultFile, results); err != 0) {
          app::reportWriteError(a, kResultFile, err);
          full = full || a.AbortStatus == 61;
          if (!full) return RunEnd::DiskFull;
        }
        if (full) {
          a.AbortStatus = 0;
          return RunEnd::DiskFull;
        }
      }
      if (stopped) return RunEnd::Stopped;
      if (keyWaiting(a)) {
        device::sendCommandByte(a, device::SyncFirst, 0x33);
        a.pc.frontend.beep();
        return RunEnd::Stopped;
      }
      if (a.signal->signalSweeps <= 0) return RunEnd::Stopped;
      if (i < t.count) setValue(r, i + 1);
    }
    setValue(r, 1);
  }
  return RunEnd::Completed;
}

}  // namespace

std::string_view runEndText(RunEnd end) {
  switch (end) {
    case RunEnd::NotRun: return "NOTHING MEASURED";
    case RunEnd::Stopped: return "RUN STOPPED";
    case RunEnd::DiskFull: return "DISK FULL, RUN ENDED";
    case RunEnd::NoInstrument: return "NO INSTRUMENT, RUN ENDED";
    case RunEnd::LinkUnsteady: return "LINK LOST, RUN ENDED";
    case RunEnd::Completed: break;
  }
  return {};
}

RunEnd RunExperimentTable(app::App& a, ExperimentTable& t, bool runDirect, std::string* tableFile) {
  plat::Screen& s = a.pc.screen;
  a.pc.pump.poll();
  a.pc.keyboard.flush();
  s.locate(20, 1);

  Run r{a, t};
  pulse::PulseTable& p = a.pulse->table;
  r.pulseNumber = t.parameter.empty() ? 0 : parameterPulse(t.parameter);
  if (const std::string refusal = runRefusal(t, p); !refusal.empty()) {
    s.printAt(20, 1, refusal);
    // The editor draws itself again after a run: the notice stays until a key.
    if (!runDirect) app::WaitKey(a);
    return RunEnd::NotRun;
  }
  r.inGroup = p.group.contains(r.pulseNumber);
  r.width = t.parameter[0] == 'W';
  const bool known = t.parameter[0] == 'D' || t.parameter[0] == 'W';

  const pulse::ScreenContextCode contextBefore = a.pulse->ScreenContext;
  const std::string pulseFileBefore = p.fileName;
  bool sequenceKept = false;
  RunEnd end = RunEnd::NotRun;
  if (known) {
    pulse::savePulseFile(a, pulse::kTempPulseFile, pulse::WithoutScopeFile);
    sequenceKept = a.LastError == 0;
    if (!sequenceKept) a.AbortStatus = 0;
  }
  // Without the copy of the sequence there is nothing to put back after the run: nothing runs.
  if (sequenceKept) {
    a.pulse->ScreenContext = pulse::ContextSignal;
    // The settings the run begins with are the ones an instrument back from a restart gets.
    pulse::keepInstrumentSetUp(a);
    setValue(r, 1);
    // The copy of the table; a full disk keeps the old one and nothing is measured.
    ExperimentTable copy = t;
    if (int err = a.pc.fs.replaceWhole(kRunTableFile, tableText(copy)); err != 0) {
      app::reportWriteError(a, kRunTableFile, err);
      a.AbortStatus = 0;
      end = RunEnd::DiskFull;
    } else {
      if (tableFile) *tableFile = std::string(kRunTableFile);
      s.setMode(a.config.screenMode);
      a.graphicsActive = true;
      s.cls();
      const sig::PictureLength length = t.longWindow ? sig::LongPicture : sig::ShortPicture;
      sig::drawMonitorLabels(a);
      sig::showScopePanel(a, length);
      if (int resErr = a.pc.fs.replaceWhole(kResultFile, ""); resErr != 0) {
        app::reportWriteError(a, kResultFile, resErr);
        a.AbortStatus = 0;
        end = RunEnd::DiskFull;
      } else {
        if (t.externalDevice) externalDeviceMessage(a);
        a.AcquisitionStartTime = a.pc.clock.timeOfDay();
        end = measure(r);
      }
    }
  }

  // The end of every run.
  device::sendCommandByte(a, 0, 0x33);
  setScope(a, "HR", "HD");
  setScope(a, "IS", "ST");
  if (t.externalDevice) externalDeviceMessage(a);
  if (!runDirect) {
    // A run that ended early says why above the closing message.
    if (end != RunEnd::Completed && end != RunEnd::NotRun) s.printAt(23, 25, runEndText(end));
    app::ShowMessage(a, 21);
  }
  if (sequenceKept) {
    pulse::loadPulseFile(a, pulse::kTempPulseFile, false);
    a.pulse->table.fileName = pulseFileBefore;
  }
  a.pulse->ScreenContext = contextBefore;
  s.setMode(0);
  a.graphicsActive = false;
  s.cls();
  return end;
}

}  // namespace experiment
