// The acquisition modes (see acquire.h): computer-side and instrument-side averaging, the
// magnitude of the two channels, and the four-phase Cyclops cycle.
#include "signal/acquire.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/app.h"
#include "core/diary.h"
#include "core/numtext.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "pulse/download.h"
#include "pulse/setup.h"
#include "pulse/state.h"
#include "signal/plot.h"
#include "signal/scope_panel.h"
#include "signal/state.h"

namespace sig {

namespace {

using app::App;
namespace col = device::col;
namespace wire = device::wire;
constexpr int kPoints = app::SignalArrays::kPoints;

bool isShort(PictureLength length) { return length == ShortPicture; }
std::uint8_t plainPicture(PictureLength length) { return isShort(length) ? wire::PictureShort : wire::PictureLong; }

// What the modes draw: the trace, an average (the scaled view when the display scale is not
// 1), the scope panel, and the read-outs at rows 22 and 23 from column 55.
namespace shown {
void plainPlot(App& a) { plotSignal(a, false); }
void averagePlot(App& a, int count) {
  if (a.signal->displayScale != 1.0f)
    plotScaled(a, count);
  else
    plotSignal(a, false);
}
void scopePanel(App& a, PictureLength length) { showScopePanel(a, length); }
void readouts(App& a, int count, float& integral1, float& integral2, int offset) {
  showReadouts(a, 23, 55, count, integral1, integral2, offset);
}
}  // namespace shown

void setScope(App& a, std::string_view name, std::string_view value) {
  std::string v(value);
  device::setScopeParameter(a, name, v);
}

double now(const App& a) { return a.pc.clock.timeOfDay(); }

// A key press the mode only looks at: it stays queued for whoever looks next. An instrument
// that went away and came back during a run's measurement ends the mode the same way: what
// it gives now is not part of the signal begun before (the run takes the measurement again).
bool keyPressed(App& a) {
  a.pc.pump.poll();
  return a.pc.keyboard.hit() || device::linkCameBack(a);
}
// A key press the mode takes (0 when none).
KeyCode takeKey(App& a) {
  a.pc.pump.poll();
  const KeyCode k = a.pc.keyboard.take();
  if (k != 0) a.signal->keyStopped = 1;
  return k;
}
// The same with the clock's monotonic time as the caller just read it, left at the clock's
// time after the look.
KeyCode takeKeyAt(App& a, double& nowMono) {
  nowMono = a.pc.pump.pollAt(nowMono);
  const KeyCode k = a.pc.keyboard.take();
  if (k != 0) a.signal->keyStopped = 1;
  return k;
}

void write(App& a, int row, int column, std::string_view text) { a.pc.screen.printAt(row, column, text); }
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
// Numbers on the sweep lines: the sign position and the digits (" 3", "-1").
std::string num(long v) { return app::integerString(v); }

std::array<int, 31>& scopeRow(App& a) {
  return a.device->scope.ScopeSettings[static_cast<std::size_t>(a.device->scope.currentInstrument & 1)];
}

// The point count of the last picture (ScopeSettings column 30), within the SignalBuffer.
int pointCount(App& a) { return std::clamp(scopeRow(a)[col::PictureBytes], 0, kPoints); }

void clearRows(std::array<std::array<float, kPoints + 1>, 2>& table, bool bothRows) {
  for (int c = 0; c < (bothRows ? 2 : 1); ++c) std::fill(table[c].begin() + 1, table[c].end(), 0.0f);
}

std::int16_t roundedSample(double v) {
  return static_cast<std::int16_t>(std::clamp<long>(app::roundHalfEven(v), -32768, 32767));
}

// samples = values / sweeps, rounded, both channels, points 1..n.
void averageIntoSamples(App& a, int n, int sweeps) {
  auto& buf = a.SignalBuffer;
  if (sweeps < 1) return;
  for (int c = 0; c < 2; ++c)
    for (int p = 1; p <= n; ++p) buf.samples[c][p] = roundedSample(static_cast<double>(buf.values[c][p]) / sweeps);
}

// Fetches the picture until its transfer has begun. false when the instrument is out of reach
// (demo mode), the link came back during a run's measurement, or, with stopOnKey, a key was
// pressed before a fetch.
bool fetchUntilArrived(App& a, std::uint8_t type, bool stopOnKey) {
  auto& scope = a.device->scope;
  do {
    if (device::isDemo(a)) return false;
    if (stopOnKey && keyPressed(a)) return false;
    if (device::linkCameBack(a)) return false;
    device::fetchPicture(a, type);
    a.signal->samplesAroundZero = false;
    // A picture of another type is one started before (the live display's): it is taken away
    // and the wanted one asked for.
  } while (scope.pictureNotReady || scope.lastPictureType != type);
  return true;
}

// Bytes the instrument sent that nobody asked for (status blocks behind a status read), as
// they stand at the clock's monotonic time `nowMono`.
void discardSerialInput(App& a, double nowMono) {
  std::uint8_t scratch[256];
  for (int u = 1; u <= device::instrumentCount(a); ++u)
    while (device::serialPendingAt(a, u, nowMono) > 0)
      if (device::readSerialAt(a, u, nowMono, scratch, sizeof scratch) == 0) break;
}

// The largest power of two that fits both the sweeps left and the block limit.
int blockSize(int remaining, int limit) {
  int b = 1;
  while (b * 2 <= remaining && b * 2 <= limit) b *= 2;
  return b;
}

void setAverageCount(App& a, int block) { setScope(a, "AV", std::to_string(block)); }

// An instrument whose averaging stalled: reset it, send the sequence and its scope settings
// again, start the block again and make the scope ready.
void recoverStalledBlock(App& a, int block, float context1, float context2) {
  pulse::sendSetUpAgain(a);
  setScope(a, "IS", "RU");
  setAverageCount(a, block);
  app::logEvent(a, "Avg. block: ", context1, context2, 0);
  device::waitSeconds(a, 0.5);
  device::sendRaw(a, 2, wire::KeyHoldReady);
  device::sendRaw(a, 1, wire::KeyHoldReady);
  device::flushInput(a, 0.2);
  // The scope parameter file has already made the scope ready, so the hold/ready key above
  // holds it again: without this the repeated block would never take a sweep.
  setScope(a, "RD", "");
}

// Average on the computer: every picture added into the values, the running average shown.
void computerAverage(App& a, int count, PictureLength length, float& integral1, float& integral2) {
  auto& buf = a.SignalBuffer;
  auto& settings = a.device->scope.ScopeSettings;
  // The whole row: a long picture after short ones must not add to what older runs left.
  clearRows(buf.values, true);
  setScope(a, "HR", "RD");
  setScope(a, "IS", "RU");
  int done = 0;
  for (int k = 1; k <= count; ++k) {
    device::waitSeconds(a, a.SequencePeriod + 0.1);
    if (!fetchUntilArrived(a, plainPicture(length), true)) {
      // A picture that came in this sweep is not part of the average: the samples show the
      // average of the sweeps done again.
      averageIntoSamples(a, pointCount(a), done);
      break;
    }
    write(a, 1, 40, "sweep:" + num(k) + "/" + num(count) + "  ");
    const int n = pointCount(a);
    for (int c = 0; c < 2; ++c)
      for (int p = 1; p <= n; ++p) buf.values[c][p] += static_cast<float>(buf.samples[c][p]);
    settings[1][col::PictureBytes] = settings[0][col::PictureBytes];
    averageIntoSamples(a, n, k);
    done = k;
    shown::averagePlot(a, k);
    shown::scopePanel(a, length);
  }
  a.signal->signalSweeps = done;
  shown::readouts(a, done, integral1, integral2, 1);
}

// One Cyclops cycle: four fresh pictures at phases labelled 4, 3, 2, 1, combined crosswise.
void cyclopsCycle(App& a, int cycle, bool first, PictureLength length) {
  auto& buf = a.SignalBuffer;
  auto& X = buf.samples[0];
  auto& Y = buf.samples[1];
  auto& sx = buf.sums[0];
  auto& sy = buf.sums[1];
  bool ok = false;
  write(a, 1, 60, "phase: 4");
  acquireFreshPicture(a, length, ok);
  int n = pointCount(a);
  for (int p = 1; p <= n; ++p) {
    sx[p] = (first ? 0.0f : buf.values[0][p]) - X[p];
    sy[p] = (first ? 0.0f : buf.values[1][p]) + Y[p];
  }
  rotatePhases(a, 2);
  write(a, 1, 67, "3");
  acquireFreshPicture(a, length, ok);
  for (int p = 1; p <= n; ++p) {
    sx[p] += X[p];
    sy[p] -= Y[p];
  }
  rotatePhases(a, 3);
  write(a, 1, 67, "2");
  acquireFreshPicture(a, length, ok);
  for (int p = 1; p <= n; ++p) {
    sx[p] += Y[p];
    sy[p] += X[p];
  }
  rotatePhases(a, 2);
  write(a, 1, 67, "1");
  acquireFreshPicture(a, length, ok);
  for (int p = 1; p <= n; ++p) {
    sx[p] -= Y[p];
    sy[p] -= X[p];
  }
  rotatePhases(a, 1);
  for (int c = 0; c < 2; ++c)
    for (int p = 1; p <= n; ++p) buf.values[c][p] = buf.sums[c][p];
  a.signal->cyclopsValues = {true, a.device->scope.pictureSerial};
  cyclopsSamples(buf.values, buf.samples, pointCount(a), cycle);
  a.signal->samplesAroundZero = true;
  a.device->scope.pictureNotReady = false;
  shown::plainPlot(a);
}

}  // namespace

std::string_view processingLabel(ProcessingMode mode) {
  switch (mode) {
    case ModeSingle: return "Single        ";
    case ModeAverage: return "Average       ";
    case ModeAverageVector: return "Average Vector";
    case ModeCyclops: return "Cyclops       ";
    case ModeCyclopsVector: return "Cyclops Vector";
    default: return {};
  }
}

std::string_view monitorModeLabel(ProcessingMode mode) {
  switch (mode) {
    case ModeAverage: return "AVERAGE";
    case ModeAverageVector: return "AVERAGEV";
    case ModeCyclops: return "CYCLOPS";
    case ModeCyclopsVector: return "CYCLOPSV";
    default: return {};
  }
}

void showProcessingMode(App& a, ProcessingMode mode) {
  write(a, 9, 40, std::string("Processing : ").append(processingLabel(mode)));
}

void endAcquisition(App& a, ProcessingMode mode) {
  if (mode != ModeCyclopsVector) setScope(a, "IS", "ST");
  setScope(a, "TM", "NO");
  if (mode != ModeCyclopsVector) setScope(a, "HR", "HD");
}

bool acquireSingle(App& a, PictureLength length, float& integral1, float& integral2) {
  integral1 = integral2 = 0;
  a.signal->signalSweeps = 0;
  setScope(a, "RD", "");
  device::readStatus(a, 1);
  a.device->scope.pictureNotReady = true;
  if (!fetchUntilArrived(a, plainPicture(length), true)) return false;
  a.signal->signalSweeps = 1;
  shown::plainPlot(a);
  shown::readouts(a, 0, integral1, integral2, 1);
  return true;
}

void acquireAverage(App& a, int count, PictureLength length, float& integral1, float& integral2) {
  integral1 = integral2 = 0;
  a.averageCountOfRun = count;
  if (a.signal->averageBlockLimit < 2) {
    computerAverage(a, count, length, integral1, integral2);
  } else {
    int averaged = count, completed = 1;
    instrumentAverageRun(a, averaged, isShort(length) ? "S" : "L", completed, 0, count, 0,
                         static_cast<float>(count), 0);
    a.signal->signalSweeps = averaged;
    shown::readouts(a, averaged, integral1, integral2, 1);
  }
  endAcquisition(a, ModeAverage);
}

void instrumentAverageRun(App& a, int& count, std::string_view kind, int& completed, int sweepsBefore,
                          int total, int quiet, float context1, float context2) {
  auto& sig = *a.signal;
  auto& buf = a.SignalBuffer;
  auto& scope = a.device->scope;
  auto& settings = scope.ScopeSettings;
  const int requested = count;
  const bool longPictures = kind == "L";
  const std::uint8_t type = longPictures ? wire::PictureLongAveraged : wire::PictureShortAveraged;
  const PictureLength panelLength = longPictures ? LongPicture : ShortPicture;

  completed = 1;
  int planned = std::max(2, count / 2 * 2);
  int remaining = planned;
  // The limit is taken into 2..128 for this run only: the operator's choice of averaging on the
  // computer (a limit of 1) stays for the next Average.
  const int limit = std::clamp(sig.averageBlockLimit, 2, 128);
  int block = blockSize(remaining, limit);
  sig.blockAverages = block;
  remaining -= block;
  setAverageCount(a, block);
  if (sweepsBefore == 0 || quiet) clearRows(buf.values, true);
  setScope(a, "HR", "RD");
  setScope(a, "IS", "RU");

  int finished = 0;     // sweeps of the blocks of this run added into the values
  int shownSweeps = 0;  // sweeps behind the last intermediate result shown
  int shownPoints = 0;
  // A run cut short keeps the last result it showed; a picture fetched after it has overwritten
  // the samples with its raw bytes, so they are made again from the values.
  auto cutShort = [&]() {
    completed = 0;
    count = sweepsBefore + shownSweeps;
    if (!quiet && shownSweeps > 0) {
      settings[0][col::PictureBytes] = settings[1][col::PictureBytes] = shownPoints;
      averageIntoSamples(a, shownPoints, sweepsBefore + shownSweeps);
    }
    a.pc.frontend.beep();
  };
  if (keyPressed(a)) {
    cutShort();
    return;
  }

  for (;;) {
    bool keyStopped = false;
    for (;;) {
      a.AverageEndTime = now(a) + block * a.ScanTime + 7.0;
      a.averageCountOfRun = block;
      if (waitInstrumentBlock(a, sweepsBefore + finished, total) == 0) {
        device::readStatus(a, 1);
        remaining = 0;
        keyStopped = true;
        break;
      }
      if (!fetchUntilArrived(a, type, true)) {
        cutShort();
        return;
      }
      if (a.AverageEndTime != 0) break;
      // The wait gave up on a block that did not advance: what came is not a full block.
      recoverStalledBlock(a, block, context1, context2);
    }
    int next = remaining > 0 ? blockSize(remaining, limit) : 0;
    remaining -= next;
    if (next > 0) {
      setAverageCount(a, next);
      setScope(a, "RD", "");
    }
    if (keyStopped || keyPressed(a)) {
      cutShort();
      return;
    }

    // The block's summed picture: a 15-bit sum per point, high byte first.
    const int bytes = std::clamp(scopeRow(a)[col::PictureBytes], 0, kPoints);
    addAveragedPicture(a);
    finished += block;
    const int points = static_cast<int>(app::roundHalfEven(bytes / 2.0));
    if (!quiet && (next > 0 || (total != requested && total != limit))) {
      settings[0][col::PictureBytes] = settings[1][col::PictureBytes] = points;
      averageIntoSamples(a, points, sweepsBefore + finished);
      shown::averagePlot(a, sweepsBefore + finished);
      shown::scopePanel(a, panelLength);
      write(a, 22, 60, "INTERMEDIATE SIGNAL");
      shownSweeps = finished;
      shownPoints = points;
    }
    if (next > 0) {
      block = next;
      sig.blockAverages = block;
      continue;
    }

    count = planned + sweepsBefore;
    write(a, 23, 40, blanks(15));
    settings[0][col::PictureBytes] = settings[1][col::PictureBytes] = points;
    averageIntoSamples(a, points, count);
    if (scopeRow(a)[col::ClearRequest] != 0) {
      device::sendCommandByte(a, device::SyncFirst, wire::KeySelectAverageCount);
      settings[0][col::ClearRequest] = settings[1][col::ClearRequest] = 0;
    }
    if (!quiet) shown::averagePlot(a, count);
    if (total == count) write(a, 22, 60, "AVERAGED SIGNAL    ");
    return;
  }
}

int waitInstrumentBlock(App& a, int before, int total) {
  // Faults of the platform while the block runs skip their step; the wait goes on and they
  // are not kept as the last error.
  const int lastError = a.LastError;
  auto& row = scopeRow(a);
  // The block's time limits run on the monotonic clock. AverageEndTime, the time of day the
  // caller set from the same length, is what the watchdog moves on (from its own now) or
  // clears; the limit follows it when it does.
  plat::Clock& clock = a.pc.clock;
  const double start = clock.monotonic();
  const double blockS = a.averageCountOfRun * a.ScanTime + 7.0;
  double endGiven = a.AverageEndTime;
  double averageEnd = start + blockS;
  a.pc.pump.poll();
  a.pc.keyboard.flush();
  device::readStatus(a, 1);
  auto sweepLine = [&]() {
    a.sweepNumber = row[col::SweepCounter] + before;
    write(a, 1, 40, "sweep:" + num(a.sweepNumber) + "/" + num(total) + "  ");
  };
  sweepLine();
  int last = row[col::SweepCounter];
  // The poll every 0.1 s goes on from the clock's reading where each step left it (the pump's
  // at the end of its last wait): a block runs for minutes and the steps are short.
  double t = clock.monotonic();
  double sweepEnd = t + a.ScanTime + 5.0;
  KeyCode key = 0;
  while (row[col::SweepCounter] < row[col::AverageTarget] && key == 0 && !device::isDemo(a) &&
         !device::linkCameBack(a)) {
    t = device::waitSecondsFrom(a, 0.1, t);
    key = takeKeyAt(a, t);
    if (key == 0) {
      device::readStatusFrom(a, 1, t);
      sweepLine();
      discardSerialInput(a, t);
    }
    if (a.AverageEndTime != endGiven) {
      endGiven = a.AverageEndTime;
      averageEnd = t + blockS;
    }
    if (row[col::SweepCounter] > last) {
      last = row[col::SweepCounter];
      sweepEnd = t + a.ScanTime + 5.0;
    } else if (key == 0 && t > sweepEnd) {
      a.AverageEndTime = 0;
      break;
    }
    if (key == 0 && t > averageEnd) {
      a.AverageEndTime = 0;
      break;
    }
  }
  // The block ends here on every way out, a given-up one too: the averaged picture is then the
  // memory as it stands, so the fetch that follows does not wait for a block that no longer
  // advances.
  device::sendCommandByte(a, 0, wire::KeyClearAverage);
  device::waitSeconds(a, 0.11);
  a.AcquisitionStartTime = now(a);
  int result = -1;
  if (key != 0) {
    setScope(a, "HR", "HD");
    result = 0;
  }
  a.device->scope.pictureNotReady = true;
  a.LastError = lastError;
  return result;
}

void acquireFreshPicture(App& a, PictureLength length, bool& ok) {
  ok = false;
  setScope(a, "HR", "RD");
  setScope(a, "IS", "RU");
  a.device->scope.pictureNotReady = true;
  device::waitSeconds(a, a.SequencePeriod);
  std::string hold;
  do {
    if (device::isDemo(a)) return;
    device::readStatus(a, 1);
    device::getScopeParameter(a, "HR", hold);
    if (keyPressed(a)) return;
  } while (hold == "RD");
  a.AcquisitionStartTime = now(a);
  if (fetchUntilArrived(a, plainPicture(length), false)) ok = true;
}

void acquireVectorAverage(App& a, int count, PictureLength length, float& integral1, float& integral2) {
  auto& sig = *a.signal;
  auto& buf = a.SignalBuffer;
  integral1 = integral2 = 0;
  a.averageCountOfRun = count;
  clearRows(buf.sums, false);
  // Sweeps behind the sums: the result is their mean magnitude. (A block run averages an even
  // number of sweeps, and blocks that do not fill the count leave sweeps out.)
  int averaged = 0;
  bool cut = false;
  sig.signalSweeps = 0;
  if (sig.vectorBlockLimit < 2) {
    setScope(a, "TM", "SG");
    for (int k = 1; k <= count; ++k) {
      bool ok = false;
      acquireFreshPicture(a, length, ok);
      if (!ok) {
        cut = true;
        break;
      }
      write(a, 1, 40, "sweep:" + num(k) + "/" + num(count));
      accumulateMagnitude(a, SignalTable::Samples);
      averaged = k;
    }
  } else {
    const int limit = sig.vectorBlockLimit;
    const int blocks = limit <= count ? count / limit : 1;
    const int block = limit <= count ? limit : count;
    for (int b = 1; b <= blocks; ++b) {
      const int before = block * (b - 1);
      int sweeps = block, completed = 1;
      instrumentAverageRun(a, sweeps, isShort(length) ? "S" : "L", completed, before, count, 1,
                           static_cast<float>(count), static_cast<float>(b));
      if (!completed) {
        cut = true;
        break;
      }
      write(a, 1, 40, "sweep:" + num(static_cast<long>(b) * block) + "/" + num(count));
      accumulateMagnitude(a, SignalTable::Values);
      averaged += sweeps - before;
    }
  }
  if (!cut && averaged > 0) {
    const int n = pointCount(a);
    for (int k = 1; k <= n; ++k) {
      buf.values[0][k] = buf.sums[0][k];
      buf.samples[0][k] = static_cast<std::int16_t>(std::min(255.0, std::floor(static_cast<double>(buf.sums[0][k]) / averaged)));
    }
    a.device->scope.pictureNotReady = false;
    a.config.selectedInstrument = 0;
    sig.signalSweeps = averaged;
    shown::readouts(a, averaged, integral1, integral2, 0);
  }
  endAcquisition(a, ModeAverageVector);
  shown::plainPlot(a);
}

void acquireCyclops(App& a, int cycles, PictureLength length, float& integral1, float& integral2) {
  integral1 = integral2 = 0;
  cycles = std::max(cycles, 1);
  a.averageCountOfRun = cycles;
  a.signal->signalSweeps = 0;
  setScope(a, "TM", "SG");
  write(a, 1, 40, "sample: 1 /" + app::integerText(cycles));
  cyclopsCycle(a, 1, true, length);
  bool keyed = false;
  for (int b = 2; b <= cycles; ++b) {
    if (!keyed) keyed = takeKey(a) != 0;
    write(a, 1, 47, app::integerText(b) + "/" + app::integerText(cycles));
    if (!keyed) cyclopsCycle(a, b, false, length);
  }
  endAcquisition(a, ModeCyclops);
  write(a, 1, 40, blanks(39));
  if (!keyed) {
    auto& buf = a.SignalBuffer;
    cyclopsSamples(buf.values, buf.samples, pointCount(a), cycles);
    a.signal->samplesAroundZero = true;
    a.device->scope.pictureNotReady = false;
    a.signal->signalSweeps = cycles;
    shown::plainPlot(a);
    shown::readouts(a, 0, integral1, integral2, 0);
  }
}

void acquireCyclopsVector(App& a, int cycles, PictureLength length, float& integral1, float& integral2) {
  auto& buf = a.SignalBuffer;
  integral1 = integral2 = 0;
  a.averageCountOfRun = cycles;
  a.signal->signalSweeps = 0;
  setScope(a, "TM", "SG");
  write(a, 1, 40, "sample: 1 /" + app::integerText(cycles));
  clearRows(buf.sums, false);
  struct Phase {
    const char* label;
    int step;
  };
  constexpr std::array<Phase, 4> phases{{{"4", 2}, {"3", 3}, {"2", 2}, {"1", 1}}};
  for (int c = 1; c <= cycles; ++c) {
    write(a, 1, 47, app::integerText(c) + "/" + app::integerText(cycles));
    // A key press ends the run after the cycle it came in: the cycle still turns the phases
    // back to where they started.
    bool keyed = false;
    for (const Phase& ph : phases) {
      write(a, 1, 67, ph.label);
      bool ok = false;
      acquireFreshPicture(a, length, ok);
      if (!ok) keyed = true;
      accumulateMagnitude(a, SignalTable::Samples);
      rotatePhases(a, ph.step);
    }
    const int n = pointCount(a);
    // The values hold the magnitudes summed over the cycles, as Average Vector's do: they are
    // what a signal file of the run stores and every reader of it divides by 4 x cycles (kept
    // in the working sums alone, a saved run held the values an earlier run had left, or none).
    for (int k = 1; k <= n; ++k) {
      buf.values[0][k] = buf.sums[0][k];
      buf.samples[0][k] = static_cast<std::int16_t>(std::min(255.0, std::floor(buf.sums[0][k] / (4.0 * c))));
    }
    a.device->scope.pictureNotReady = false;
    shown::plainPlot(a);
    shown::readouts(a, 0, integral1, integral2, 0);
    // A cycle a key cut short holds a picture of before: the result is none of whole cycles.
    a.signal->signalSweeps = keyed ? 0 : c;
    if (keyed) break;
  }
  // The counter's whole line goes, "sample:" at column 40 with it, as Cyclops erases its own.
  write(a, 1, 40, blanks(40));
  setScope(a, "TM", "NO");
}

void cyclopsSamples(const std::array<std::array<float, 2049>, 2>& values,
                    std::array<std::array<std::int16_t, 2049>, 2>& samples, int n, double cycles) {
  n = std::clamp(n, 0, 2048);
  if (n < 1) return;
  const double pictures = 4.0 * std::max(cycles, 1.0);
  const int from = n - n / 10;
  for (int c = 0; c < 2; ++c) {
    double sum = 0;
    for (int p = 1; p <= n; ++p) {
      samples[c][p] = roundedSample(-std::floor(values[c][p] / pictures));
      if (p >= from) sum += samples[c][p];
    }
    const double base = sum / (n - from + 1);
    for (int p = 1; p <= n; ++p) samples[c][p] = roundedSample(samples[c][p] - base);
  }
}

void removeBaseline(App& a, SignalTable table) {
  auto& buf = a.SignalBuffer;
  const int n = pointCount(a);
  if (n < 1) return;
  const int from = n - n / 10;
  for (int c = 0; c < 2; ++c) {
    double sum = 0;
    for (int p = from; p <= n; ++p)
      sum += table == SignalTable::Values ? static_cast<double>(buf.values[c][p]) : buf.samples[c][p];
    const double base = sum / (n - from + 1);
    for (int p = 1; p <= n; ++p) {
      if (table == SignalTable::Values)
        buf.values[c][p] = static_cast<float>(buf.values[c][p] - base);
      else
        buf.samples[c][p] = roundedSample(buf.samples[c][p] - base);
    }
  }
}

void accumulateMagnitude(App& a, SignalTable table) {
  auto& buf = a.SignalBuffer;
  removeBaseline(a, table);
  // With one instrument only channel X carries a signal; row 1 holds nothing of this run.
  const bool twoChannels = a.config.instruments == 2;
  const int n = pointCount(a);
  for (int k = 1; k <= n; ++k) {
    double x, y;
    if (table == SignalTable::Values) {
      x = buf.values[0][k];
      y = twoChannels ? buf.values[1][k] : 0.0;
    } else {
      x = buf.samples[0][k];
      y = twoChannels ? buf.samples[1][k] : 0.0;
    }
    buf.sums[0][k] += static_cast<float>(std::sqrt(x * x + y * y));
  }
}

void rotatePhases(App& a, int step) {
  auto& table = a.pulse->table;
  const int count = std::clamp(table.count, 0, pulse::kPulseSlots - 1);
  for (int i = 1; i <= count; ++i) {
    int& rf = table.rows[static_cast<std::size_t>(i)].MC;
    // A pulse without RF output keeps none: it must not gain a channel from the cycle.
    if (rf == 0) continue;
    rf += step;
    if (rf > 4) rf -= 4;
  }
  pulse::downloadSequence(a, false);
}

void addAveragedPicture(App& a) {
  auto& buf = a.SignalBuffer;
  const int bytes = std::clamp(scopeRow(a)[col::PictureBytes], 0, kPoints);
  for (int c = 0; c < 2; ++c) {
    int j = 1;
    for (int u = 1; u + 1 <= bytes; u += 2, ++j) {
      const int high = std::min<int>(buf.samples[c][u], 127);
      const int low = buf.samples[c][u + 1];
      buf.values[c][j] += static_cast<float>(high * 256 + low);
    }
  }
}

}  // namespace sig
