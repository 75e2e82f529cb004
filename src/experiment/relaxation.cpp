// The relaxation menu, its parameter dialog and the series of experiments.
#include "experiment/relaxation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/app.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "device/link.h"
#include "platform/dosfs.h"
#include "experiment/experiment.h"
#include "experiment/state.h"
#include "experiment/table.h"
#include "files/files.h"
#include "processing/relaxation_fit.h"
#include "processing/state.h"
#include "pulse/download.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "signal/signal_file.h"

namespace experiment {

namespace {

constexpr std::string_view kDelayPicture = ".##^^^^";
// The list of a table holds 600 values: two lists and the final delay must fit.
constexpr int kMostPoints = (kMaxValues - 1) / 2;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return out;
}

void bell(app::App& a, int times = 1) {
  for (int i = 0; i < times; ++i) a.pc.frontend.beep();
}

// The parameter block of the table file, where there is one: values that are no number or out
// of their range keep the current ones.
void readParameterBlock(const std::vector<std::string>& lines, RelaxationValues& v) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != kRelaxationMark) continue;
    double got[6];
    bool ok[6];
    for (size_t k = 0; k < 6; ++k) {
      ok[k] = i + 1 + k < lines.size() && app::parseNumber(lines[i + 1 + k], got[k]) && std::isfinite(got[k]);
    }
    if (ok[0] && got[0] > 0) v.T = got[0];
    if (ok[1] && got[1] >= 1 && got[1] <= 8192) v.averages = static_cast<int>(app::roundHalfEven(got[1]));
    if (ok[2] && got[2] >= 1 && got[2] <= kMostPoints) v.points = static_cast<int>(app::roundHalfEven(got[2]));
    if (ok[3] && got[3] >= 0) v.T1p = got[3];
    if (ok[4] && got[4] >= 0) v.start = got[4];
    if (ok[5] && got[5] >= 0) v.stop = got[5];
    return;
  }
}

// The shortest decimal text of a parameter, a blank before a value not below 0.
std::string parameterText(double v) { return app::numberString(static_cast<float>(v)); }

}  // namespace

int averagesFromEntry(double typed) {
  if (!(typed > 0)) return 2;
  const double p = std::floor(std::log2(typed + 0.001));
  return static_cast<int>(std::ldexp(1.0, static_cast<int>(std::clamp(p, 1.0, 13.0))));
}

std::vector<double> relaxationDelays(int edition, double T, int points, double start, double stop) {
  std::vector<double> out;
  if (points < 1) return out;
  if (edition == 2) {
    for (int c = 1; c <= points; ++c) {
      const double step = points > 1 ? (std::log(stop) - std::log(start)) / (points - 1) : 0;
      out.push_back(std::exp(std::log(start) + (c - 1) * step));
    }
  } else {
    for (int c = points; c >= 1; --c) out.push_back(-std::log(static_cast<double>(c) / (points + 1)) * T);
  }
  return out;
}

std::vector<std::string> relaxationBlock(int edition, int method, bool secondList, const RelaxationValues& v) {
  std::vector<std::string> out;
  const double half = method == 3 ? 0.5 : 1.0;
  for (double d : relaxationDelays(edition, v.T * half, v.points, v.start * half, v.stop * half))
    out.push_back(app::pictureText(static_cast<float>(d), kDelayPicture));
  if (secondList)
    for (double d : relaxationDelays(edition, v.T1p, v.points, v.start, v.stop))
      out.push_back(app::pictureText(static_cast<float>(d), kDelayPicture));
  out.push_back(app::pictureText(static_cast<float>(10 * v.T1p), kDelayPicture));
  out.emplace_back(kRelaxationMark);
  for (double p : {v.T, static_cast<double>(v.averages), static_cast<double>(v.points), v.T1p, v.start, v.stop})
    out.push_back(parameterText(p));
  return out;
}

void RelaxationParameters(app::App& a, std::string_view tableFile, int method) {
  plat::Screen& s = a.pc.screen;
  const int edition = a.edition.relaxationEdition;
  s.cls();
  std::string text;
  if (!a.pc.fs.exists(tableFile) || a.pc.fs.readText(tableFile, text) != 0) {
    app::ShowMessage(a, 42);
    s.cls();
    a.AbortStatus = 1;
    return;
  }
  const std::vector<std::string> lines = splitLines(text);
  RelaxationValues v;
  v.T = a.relaxation.T;
  v.averages = a.relaxation.averages;
  v.points = a.relaxation.points;
  v.T1p = a.relaxation.T1p;
  v.start = a.experiment->relaxationStartDelay;
  v.stop = a.experiment->relaxationStopDelay;
  readParameterBlock(lines, v);
  float& WT = a.pulse->table.WT;
  // Shown as the programmer will play it.
  WT = pulse::normalizeWaitTime(static_cast<float>(10 * v.T1p));

  s.printAt(5, 20, "Valid parameters for relaxation measurement");
  if (edition == 2) {
    s.printAt(9, 20, "Start delay for relaxation time:    " + app::numberText(static_cast<float>(v.start)));
    s.printAt(10, 20, "Stop delay for relaxation time:     " + app::numberText(static_cast<float>(v.stop)));
  } else {
    s.printAt(10, 20, "Expected measured relaxation time:  " + app::numberText(static_cast<float>(v.T)));
  }
  s.printAt(11, 20, "Number of averages:                 " + app::integerText(v.averages));
  s.printAt(12, 20, "Number of measuring points:         " + app::integerText(v.points));
  s.printAt(13, 20, "Wait time between two measurements: " + app::pictureText(WT, "#####.###"));

  const int yes = app::ShowMessage(a, 41);
  if (a.AbortStatus == 1) return;
  bool secondList = false;
  if (yes == 1) {
    // A value that is not the one typed is written after the entry, with the bell.
    auto heldAt = [&](double taken) {
      s.print(" " + app::numberText(static_cast<float>(taken)));
      bell(a);
    };
    // A number other than 0 replaces the value; 0 keeps it, and the kept value is shown.
    auto number = [&](int row, std::string_view prompt, double old) {
      s.locate(row, 20);
      const double typed = app::ReadNumber(a, prompt, {.stayOnLine = true});
      if (typed != 0 && std::isfinite(typed)) return typed;
      s.print(app::numberText(static_cast<float>(old)));
      return old;
    };
    // Times below 0 make no list: they keep the old value as 0 does, and it is shown.
    auto time = [&](int row, std::string_view prompt, double old) {
      const double t = number(row, prompt, old);
      if (t > 0) return t;
      if (t != old) heldAt(old);
      return old;
    };
    if (edition == 2) {
      v.start = time(15, "Input start delay                :  ", v.start);
      v.stop = time(16, "Input stop delay                 :  ", v.stop);
    } else {
      v.T = time(16, "Expected measured relaxation time:  ", v.T);
    }
    s.locate(17, 20);
    const double avg = app::ReadNumber(a, "Number of averages:                 ", {.stayOnLine = true});
    if (avg != 0) {
      v.averages = averagesFromEntry(avg);
      s.print(app::integerText(v.averages));
    } else {
      s.print(app::integerText(v.averages));
    }
    const double pts = number(18, "Number of measuring points:         ", v.points);
    const long typedPoints = std::fabs(pts) < 1e9 ? app::roundHalfEven(pts) : (pts < 0 ? 0 : kMostPoints + 1);
    v.points = static_cast<int>(std::clamp<long>(typedPoints, 1, kMostPoints));
    if (v.points != typedPoints) heldAt(v.points);
    s.locate(20, 20);
    const std::string answer =
        app::ReadEntry(a, "T1 or T2 measurement ? (1/2):       ", app::EntryKind::Text, {.stayOnLine = true});
    if (answer == "2") {
      v.T1p = time(21, "Expected T1 relaxation time:  ", v.T1p);
    } else if (answer == "3") {
      v.T1p = time(21, "Expected second relaxation time:  ", v.T1p);
      secondList = true;
    } else {
      v.T1p = v.T;
    }
    if (v.T1p < v.T) {
      v.T1p = v.T;
      a.relaxation.T1p = static_cast<float>(v.T1p);
      s.locate(s.cursorRow() + 1, 20);
      s.print("T1 is shorter than T2 !!!");
      bell(a, 2);
      // The refusal stays until a key: the menu is redrawn over it as soon as this returns.
      (void)app::WaitKey(a);
      a.AbortStatus = 1;
      return;
    }
    WT = pulse::normalizeWaitTime(static_cast<float>(10 * v.T1p));
    if (edition == 2) {
      const double wt = number(22, "Wait time between two measurements: ", WT);
      if (wt > 0) {
        // The wait the programmer plays, which the list's last delay follows.
        WT = pulse::normalizeWaitTime(static_cast<float>(std::min(wt, 1e30)));
        if (std::fabs(WT - wt) > 1E-6 * wt) heldAt(WT);
      } else if (wt != WT) {
        heldAt(WT);
      }
      v.T1p = WT / 10.0;
    } else {
      s.printAt(22, 20, "Wait time between two measurements: " + app::pictureText(WT, "#####.###"));
    }
  }
  a.relaxation.T = static_cast<float>(v.T);
  a.relaxation.T1p = static_cast<float>(v.T1p);
  a.relaxation.averages = v.averages;
  a.relaxation.points = v.points;
  a.experiment->relaxationStartDelay = static_cast<float>(v.start);
  a.experiment->relaxationStopDelay = static_cast<float>(v.stop);

  s.printAt(23, 20, std::string(66, ' '));
  s.printAt(23, 20, "EXPERIMENT STARTED !!");

  // The new table: the first four lines of the old one, then the delays and the block. It is
  // written whole to tempRT.tab first, so that a full disk leaves the old table as it was; the
  // run then starts with the old table. The wait time the dialog set goes to the programmer
  // either way: the run counts on the sequence period of the pulse table, and a programmer left
  // with a longer wait would have every averaging block given up before its sweeps were in.
  std::string table;
  for (size_t i = 0; i < 4 && i < lines.size(); ++i) table += lines[i] + "\r\n";
  for (const std::string& line : relaxationBlock(edition, method, secondList, v)) table += line + "\r\n";
  if (const int err = a.pc.fs.replaceWhole(kNewTableFile, table); err != 0) {
    app::reportWriteError(a, kNewTableFile, err);
  } else if (const int renameErr = a.pc.fs.renameOver(kNewTableFile, tableFile); renameErr != 0) {
    // The old table stays; so does the new one under its scratch name, for the operator.
    app::reportWriteError(a, tableFile, renameErr);
  }
  a.AbortStatus = 0;

  WT = pulse::normalizeWaitTime(WT);
  pulse::computeSequencePeriod(a);
  pulse::sendChange(a, {.kind = pulse::ChangeSequence, .part = 1});
  device::waitSeconds(a, 0.5);
  a.AbortStatus = 0;
}

namespace {

struct MenuVisit {
  int method = 0;
  float savedWT = 0;
};

std::string& currentRoot(app::App& a) { return a.processing->RelaxationRoot; }

// The adjust and select keys after the sequence is loaded: the monitor, the save with the scope
// settings, and the tuned WT kept.
void tuneAndSave(app::App& a, MenuVisit& visit) {
  app::enter(a.screens.pulseProgramMonitor, a);
  pulse::savePulseFile(a, currentRoot(a) + "PLS", pulse::WithScopeFile);
  visit.savedWT = a.pulse->table.WT;
}

void adjust(app::App& a, MenuVisit& visit, int method, std::string_view root) {
  visit.method = method;
  currentRoot(a) = std::string(root);
  a.AbortStatus = 0;
  pulse::loadPulseFile(a, currentRoot(a) + "PLS", true);
  if (a.AbortStatus == 1) return;
  tuneAndSave(a, visit);
}

// The wait time into the pulse table and to the programmer, so that the two agree: a wait time
// put into the table alone went to the programmer only with the next download of the table.
void sendWaitTime(app::App& a, float wt) {
  a.pulse->table.WT = wt;
  pulse::computeSequencePeriod(a);
  pulse::sendChange(a, {.kind = pulse::ChangeSequence, .part = 1});
}

// After a run that did not measure every point of its table there is no result to fit:
// TEMP.RES then holds part of the table, or, when the run could not even begin it, the table of
// an older run. The message line says so instead, until a key (the key that stopped the run is
// not taken for it).
void notFitted(app::App& a, RunEnd end) {
  if (end == RunEnd::Completed) return;
  plat::Screen& s = a.pc.screen;
  a.pc.pump.poll();
  a.pc.keyboard.flush();
  const std::string text = std::string(runEndText(end)) + " - NO FIT, PRESS ANY KEY";
  s.printAt(24, 25, text);
  app::WaitKey(a);
  s.printAt(24, 25, std::string(text.size(), ' '));
}

// The factor from the delays a table lists to the times its signals are taken at, for the fit.
// A spin echo lists the pulse spacing tau and its echo comes at 2 tau, so its relaxation time is
// twice the fitted one: always so for the T2 method. A sequence chosen with F7 can be a spin echo
// too (RELAXT2.PLS itself, or the operator's own); its time, fitted on the listed delays alone,
// came out at half the sample's T2 in the fit and in every line of a series' summary, with
// nothing to tell. It is taken for one when the table steps the delay before a pulse 1.6 to 2.4
// times as wide as the pulse before it, both on a radio-frequency channel (PI/2 - tau - PI).
int timeMultiplier(app::App& a, const std::string& tableFile, int method) {
  if (method == 3) return 2;
  if (method != 4) return 1;
  std::string text;
  ExperimentTable t;
  if (a.pc.fs.readText(tableFile, text) != 0 || readTableText(text, t) == TableRead::NotTable) return 1;
  if (t.parameter.empty() || t.parameter[0] != 'D') return 1;
  const pulse::PulseTable& q = a.pulse->table;
  const int k = parameterPulse(t.parameter);
  if (k < 2 || k > q.count) return 1;
  const pulse::PulseRow& before = q.rows[static_cast<std::size_t>(k - 1)];
  const pulse::PulseRow& stepped = q.rows[static_cast<std::size_t>(k)];
  auto rf = [](const pulse::PulseRow& r) { return r.MC >= 1 && r.MC <= 4; };
  if (!rf(before) || !rf(stepped) || before.width <= 0) return 1;
  const double ratio = stepped.width / before.width;
  return ratio >= 1.6 && ratio <= 2.4 ? 2 : 1;
}

// The direct fit of the run just measured (TEMP.RES), the fit screen told what its times are:
// the recovery delays of the T1 methods, tau of a spin echo (multiplier 2), or the delays of a
// chosen sequence that is no spin echo.
void fitRun(app::App& a, int method, int multiplier, app::FitReport report) {
  auto& times = a.processing->listedTimes;
  times = method == 1 || method == 2 ? processing::ListedTimes::RecoveryDelays : processing::ListedTimes::NoSpinEcho;
  processing::ExponentialAnalysis(a, "TEMP", multiplier, false, report);
  times = processing::ListedTimes::Unknown;
}

void startMethod(app::App& a, MenuVisit& visit, int method) {
  if (visit.method != method) {
    bell(a);
    return;
  }
  const std::string tableFile = currentRoot(a) + "TAB";
  RelaxationParameters(a, tableFile, method);
  if (a.AbortStatus == 1) return;
  const int multiplier = timeMultiplier(a, tableFile, method);
  std::string name = tableFile;
  const RunEnd end = EditExperimentTable(a, name, 1);
  if (end == RunEnd::Completed)
    fitRun(a, method, multiplier, app::FitReport::NoTable);
  else
    notFitted(a, end);
  sendWaitTime(a, visit.savedWT);
}

// Line by line, each target replaced; a full disk ends the copy of that file with two bells.
void restoreBackup(app::App& a, std::string_view root) {
  const std::string r(root.substr(0, root.size() - 1));
  for (auto [from, to] : {std::pair{".PBK", ".PLS"}, std::pair{".IBK", ".INI"}}) {
    std::string text;
    if (a.pc.fs.readText(r + from, text) != 0) continue;
    if (const int err = a.pc.fs.replaceWhole(r + to, text); err != 0) {
      if (err != plat::doserr::DiskFull) app::reportWriteError(a, r + to, err);
      bell(a, 2);
      a.AbortStatus = 0;
    }
  }
  bell(a);
}

}  // namespace

void waitSeriesDelay(app::App& a, double delay) {
  plat::Screen& s = a.pc.screen;
  // Waited on the monotonic clock, so the delay runs its full length across midnight too. Keys
  // typed meanwhile stay queued (the wait does not end for them).
  double now = a.pc.clock.monotonic();
  const double end = now + delay;
  while (now < end) {
    s.printAt(21, 47, app::pictureText(end - now, "######"));
    now = a.pc.pump.sleepForAt(now, std::min(0.5, end - now));
  }
}

namespace {

// The summary of a series is written after each experiment: a name that leads to no folder, or
// that this directory cannot hold, is told before anything is measured rather than after hours
// of measurements that would be kept nowhere. The old summary goes either way.
bool resultsWritable(app::App& a, const std::string& summary) {
  const int err = a.pc.fs.replaceWhole(summary, "");
  if (err == 0) {
    a.pc.fs.remove(summary);
    return true;
  }
  if (err == plat::doserr::DiskFull) {
    app::reportError(a, err);
  } else {
    a.LastError = err;
    // A file to be written that is "not found" has no folder to go in.
    const bool noFolder = err == plat::doserr::PathNotFound || err == plat::doserr::FileNotFound;
    app::ShowNotice(a, (noFolder ? "PATH NOT FOUND : " : "BAD FILE NAME : ") + summary);
  }
  a.AbortStatus = 0;
  return false;
}

void runSeries(app::App& a, MenuVisit& visit) {
  if (visit.method != 4) {
    bell(a);
    return;
  }
  plat::Screen& s = a.pc.screen;
  a.AbortStatus = 0;
  SeriesParameters(a);
  if (a.AbortStatus == 1) return;
  const std::string results = a.series.resultsName;
  if (!resultsWritable(a, results + ".RES")) return;
  const std::string tableFile = currentRoot(a) + "TAB";
  RelaxationParameters(a, tableFile, 4);
  if (a.AbortStatus == 1) return;
  const int count = a.series.experiments;
  // Every experiment runs at the wait time the dialog set. The saved one is put back into the
  // pulse table after each experiment, and the runner keeps the sequence as the table has it and
  // sends that back to the programmer at its end: without this the experiments after the second
  // ran at the wait time the sequence file was saved with.
  const float seriesWT = a.pulse->table.WT;
  const int multiplier = timeMultiplier(a, tableFile, 4);
  // The summary is kept here and written whole after each experiment: with the results name
  // TEMP it is the runner's own TEMP.RES, which each run writes anew.
  std::string summary;
  for (int u = 1; u <= count; ++u) {
    s.cls();
    if (a.pulse->table.WT != seriesWT) sendWaitTime(a, seriesWT);
    std::string name = tableFile;
    const RunEnd end = EditExperimentTable(a, name, 1);
    if (end != RunEnd::Completed) {
      // A run the operator stopped, or one that could not run, ends the series.
      notFitted(a, end);
      a.pulse->table.WT = visit.savedWT;
      break;
    }
    fitRun(a, 4, multiplier, app::FitReport::NoWaits);
    a.pulse->table.WT = visit.savedWT;
    if (a.pc.fs.exists("temp.res")) {
      const std::string kept = results + sig::SignalFileNumber(u) + ".res";
      if (const int err = a.pc.fs.renameOver("temp.res", kept); err != 0) app::reportWriteError(a, kept, err);
    }
    std::string line = app::integerText(u);
    app::padToNextZone(line);
    line += a.pc.clock.timeText();
    app::padToNextZone(line);
    line += a.pc.clock.dateText();
    app::padToNextZone(line);
    line += app::numberText(a.processing->LastRelaxationTime);
    summary += line + "\r\n";
    if (const int err = a.pc.fs.replaceWhole(results + ".RES", summary); err != 0) {
      app::reportWriteError(a, results + ".RES", err);
      // A full disk ends the series as it ends a run: the summary keeps the lines before.
      if (a.AbortStatus == 61) {
        a.AbortStatus = 0;
        break;
      }
    }
    if (u < count) {
      s.printAt(20, 25, "Experiment number: " + app::integerText(u) + "/" + app::integerText(count));
      s.printAt(21, 25, "Time left to next: ");
      waitSeriesDelay(a, a.series.delayS);
    }
  }
  // The experiments put the saved wait time back into the table; the programmer gets it too.
  if (a.pulse->table.WT == visit.savedWT) sendWaitTime(a, visit.savedWT);
  if (s.graphics()) s.setMode(0);
  a.graphicsActive = false;
  s.color(7, 0);
  s.cls();
}

}  // namespace

void RelaxationMenu(app::App& a) {
  plat::Screen& s = a.pc.screen;
  MenuVisit visit;
  visit.savedWT = a.pulse->table.WT;
  const bool t1Lines = a.edition.relaxationEdition != 1;
  for (;;) {
    app::ShowBanner(a);
    a.AbortStatus = 0;
    s.printAt(4, 25, "Relaxation measurement menu");
    if (t1Lines) {
      s.printAt(6, 20, "F1 - ADJUST T1 PULSE PARAMETERS, PI/2 - PI/2");
      s.printAt(7, 20, "F2 - START T1 EXPERIMENT, PI/2 - PI/2");
      s.printAt(9, 20, "F3 - ADJUST T1 PULSE PARAMETERS, PI - PI/2");
      s.printAt(10, 20, "F4 - START T1 EXPERIMENT, PI - PI/2");
    }
    s.printAt(12, 20, "F5 - SELECT T2 EXPERIMENT, SPIN ECHO DECAY");
    s.printAt(13, 20, "F6 - START T2 EXPERIMENT");
    s.printAt(15, 20, "F7 - SELECT EXPERIMENT");
    s.printAt(16, 20, "F8 - START SELECTED EXPERIMENT");
    s.printAt(17, 20, "F9 - START SERIES OF EXPERIMENTS");
    s.printAt(19, 20, "F10 - ADJUST RESONANCE");
    s.printAt(21, 20, "ESC - EXIT TO OPENING MENU");
    const KeyCode k = app::SelectFunction(a);
    switch (k) {
      case key::F1: adjust(a, visit, 1, kRootT1); break;
      case key::F3: adjust(a, visit, 2, kRootT1Inversion); break;
      case key::F5: adjust(a, visit, 3, kRootT2); break;
      case key::F2: startMethod(a, visit, 1); break;
      case key::F4: startMethod(a, visit, 2); break;
      case key::F6: startMethod(a, visit, 3); break;
      case key::F8: startMethod(a, visit, 4); break;
      case key::F7: {
        // The operator chooses the sequence; Esc in the chooser leaves the menu as it was
        // (besides the method state).
        visit.method = 4;
        a.AbortStatus = 0;
        const std::string chosen = files::ChooseFile(a, "LOAD PULSE TABLE", ".PLS");
        if (chosen.size() < 4) break;
        pulse::loadPulseFile(a, chosen, true);
        if (a.AbortStatus == 1) break;
        currentRoot(a) = chosen.substr(0, chosen.size() - 3);
        tuneAndSave(a, visit);
        break;
      }
      case key::F9: runSeries(a, visit); break;
      case key::F10:
        visit.method = 5;
        a.AbortStatus = 0;
        pulse::loadPulseFile(a, kResonanceFile, true);
        app::enter(a.screens.resonanceAdjustment, a);
        break;
      case key::ShiftF1: restoreBackup(a, kRootT1); break;
      case key::ShiftF3: restoreBackup(a, kRootT1Inversion); break;
      case key::ShiftF5: restoreBackup(a, kRootT2); break;
      case key::Esc: return;
      default: break;
    }
  }
}

}  // namespace experiment
