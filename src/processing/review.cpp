// Review of stored signals, the signal-to-table conversion for the relaxation fits, and the
// menus of data processing.
#include "processing/review.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/app.h"
#include "core/errors.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "device/scope.h"
#include "device/state.h"
#include "files/files.h"
#include "processing/export.h"
#include "pulse/state.h"
#include "sequence/state.h"
#include "signal/plot.h"
#include "signal/scope_panel.h"
#include "signal/signal_file.h"
#include "signal/state.h"

namespace processing {
namespace {

// Shows stored signals with a choice of channel, converts one to a relaxation table, and runs the
// menus that lead there. ShowSignalFile is the centre: it loads a file into the shared
// SignalBuffer, plots it and handles the keys until the operator continues or gives up. For a
// conversion, writeSignalTable then reads channel X of that buffer and writes TEMP.RES for the fit
// screen. Each path that entered the graphics screen ends with leaveReview.
constexpr int kPoints = app::SignalArrays::kPoints;

int pointCount(const app::App& a) { return std::clamp(a.device->scope.ScopeSettings[0][device::col::PictureBytes], 0, kPoints); }

// Channel 0 is X and 1 is Y; the loops here count points from 1.
float& value(app::App& a, int ch, int p) { return a.SignalBuffer.values[static_cast<size_t>(ch)][static_cast<size_t>(p)]; }
std::int16_t& sample(app::App& a, int ch, int p) {
  return a.SignalBuffer.samples[static_cast<size_t>(ch)][static_cast<size_t>(p)];
}

void textScreen(app::App& a) {
  if (a.pc.screen.graphics()) a.pc.screen.setMode(0);
  a.graphicsActive = false;
  a.pc.screen.color(7, 0);
}

void graphicsScreen(app::App& a, std::string_view title) {
  a.pc.screen.setMode(a.config.screenMode);
  a.graphicsActive = true;
  a.pc.screen.cls();
  a.pc.screen.printAt(1, 30, title);
}

// The end of every review: back on the text screen, the scope settings the file brought in
// replaced by the instrument's own.
void leaveReview(app::App& a) {
  textScreen(a);
  device::readStatus(a, 1);
}

// The vector sum in channel X: the magnitude of both channels, each referenced to the mean of
// its tail.
void vectorSum(app::App& a, sig::ProcessingMode mode, long n, int points) {
  if (points < 1) return;
  double x0 = 0, y0 = 0;
  if (mode == sig::ModeSingle) {
    // The samples referenced to the mean of their last tenth, as the vector step of an
    // acquisition does, but shown without adding into the acquisition sums.
    const int from = points - points / 10;
    for (int p = from; p <= points; ++p) x0 += sample(a, 0, p), y0 += sample(a, 1, p);
    x0 /= points - from + 1;
    y0 /= points - from + 1;
    for (int p = 1; p <= points; ++p) {
      const double m = std::floor(std::hypot(sample(a, 0, p) - x0, sample(a, 1, p) - y0));
      value(a, 0, p) = static_cast<float>(m);
      sample(a, 0, p) = static_cast<std::int16_t>(std::min(m, 255.0));
    }
    return;
  }
  // Average and Cyclops: the values referenced to the means of the last 21 points.
  const int from = std::max(1, points - 20);
  for (int p = from; p <= points; ++p) x0 += value(a, 0, p), y0 += value(a, 1, p);
  x0 /= points - from + 1;
  y0 /= points - from + 1;
  // A Cyclops value sums four pictures a cycle: its magnitude is shown on the scale of one
  // picture and from the zero its samples have, as the run's Cyclops Vector shows it.
  const double count = (n > 0 ? static_cast<double>(n) : 1.0) * (mode == sig::ModeCyclops ? 4 : 1);
  for (int p = 1; p <= points; ++p) {
    const double m = std::floor(std::hypot(value(a, 0, p) - x0, value(a, 1, p) - y0));
    value(a, 0, p) = static_cast<float>(m);
    long s = app::roundHalfEven(m / count);
    sample(a, 0, p) = static_cast<std::int16_t>(std::min(s, 255L));
  }
  // The values are magnitudes now, no longer the Cyclops combination, and the samples are
  // drawn from the bottom of the window, as the run's vector modes draw them.
  a.signal->cyclopsValues.active = false;
  a.signal->samplesAroundZero = false;
}

// Channel X of the conversion: the channel chosen, as values.
void chosenChannelToX(app::App& a, sig::ProcessingMode mode, ChannelView view, int points) {
  // An averaged X is already in the values, and so is a vector sum, so the loop copies neither.
  if (a.config.instruments != 2) return;
  for (int p = 1; p <= points; ++p) {
    if (mode == sig::ModeSingle && (view == ChannelX || view == ChannelY))
      value(a, 0, p) = sample(a, view == ChannelX ? 0 : 1, p);
    else if ((mode == sig::ModeAverage || mode == sig::ModeCyclops) && view == ChannelY)
      value(a, 0, p) = value(a, 1, p);
  }
}

// The plot's channel choice (selectedInstrument) for a channel view: 0 X, 1 Y, 2 both.
int viewOf(ChannelView channelView) { return channelView == BothChannels ? 2 : static_cast<int>(channelView) - 1; }

// The plot of the signal held, in the large window: channel X alone for the vector sum and the
// modes that hold only X, else the channels of the choice; scaled when the scale is not 1.
void plotHeld(app::App& a, sig::ProcessingMode mode, long n, ChannelView channelView, bool scaled) {
  // The plot takes its channels from this setting, so it is changed through the reference for one
  // plot and then put back.
  int& view = a.config.selectedInstrument;
  const int saved = view;
  const bool onlyX =
      channelView == VectorSum || mode == sig::ModeAverageVector || mode == sig::ModeCyclopsVector;
  view = onlyX ? 0 : viewOf(channelView);
  if (scaled) sig::plotScaled(a, static_cast<int>(std::max(1L, n)));
  else sig::plotSignal(a, false);
  view = saved;
}

std::string padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

struct Choice {
  KeyCode key;
  ChannelView view;
  const char* label;
};
constexpr Choice kChoices[] = {{key::F1, ChannelX, "Signal 1"},
                               {key::F2, ChannelY, "Signal 2"},
                               {key::F3, VectorSum, "Vector Sum"},
                               {key::F4, BothChannels, "Signal 1&2"}};

// The position of each name in the list of signal files; names not in it are taken as they are.
std::vector<std::string> fileRange(app::App& a, const std::string& first, const std::string& last) {
  std::vector<std::string> names = a.pc.fs.list("*.DAT");
  auto at = [&](const std::string& n) {
    for (size_t i = 0; i < names.size(); ++i)
      if (a.pc.fs.sameFile(names[i], n) || names[i] == n) return static_cast<int>(i);
    return -1;
  };
  int i = at(first), j = at(last);
  // With either name missing from the list no range can be formed: only the two names come back,
  // or one if they are equal.
  if (i < 0 || j < 0) {
    std::vector<std::string> two{first};
    if (last != first) two.push_back(last);
    return two;
  }
  // The end may have been chosen before the start. In a list A, B, C, D the choice C then A gives
  // A, B, C; the + 1 below is there because the end iterator is exclusive.
  if (i > j) std::swap(i, j);
  return {names.begin() + i, names.begin() + j + 1};
}

}  // namespace

int ShowSignalFile(app::App& a, std::string_view fileName, DisplayMode displayMode, long& sampleCount,
                   ChannelView& channelView, bool offerPulseTable, sig::ProcessingMode* modeOut) {
  plat::Screen& s = a.pc.screen;
  const std::string name(fileName);
  std::string label;
  for (;;) {
    a.device->scope.pictureNotReady = false;
    s.printAt(12, 22, "Loading " + name + ", please wait...");
    std::string comment;
    sig::ProcessingMode mode = sig::ModeNone;
    int channels = 0;
    if (sig::LoadSignalFile(a, name, comment, sampleCount, mode, channels, offerPulseTable) != 1) return 0;
    if (modeOut) *modeOut = mode;
    const int points = pointCount(a);
    if (channelView == VectorSum) vectorSum(a, mode, sampleCount, points);

    sig::drawMonitorLabels(a);
    plotHeld(a, mode, sampleCount, channelView, a.signal->displayScale != 1.0f);
    s.printAt(3, 65, padded(label, 10));
    sig::showScopePanel(a, points == 200 ? sig::ShortPicture : sig::LongPicture);
    s.printAt(22, 1, "file: " + name);
    s.printAt(23, 1, "comment: " + comment);

    const bool choices = a.config.instruments == 2 &&
                         (mode == sig::ModeSingle || mode == sig::ModeAverage || mode == sig::ModeCyclops);
    bool reload = false;
    while (!reload) {
      s.printAt(25, 1, "\x18\x19 - SCALE  ");
      if (choices) s.print("F1 - X   F2 - Y   F3 - VECTOR SUM   F4 - X & Y   ENTER - Continue");
      KeyCode k = app::WaitKey(a);
      if (choices) {
        for (const auto& c : kChoices)
          if (k == c.key) {
            channelView = c.view;
            label = c.label;
            reload = true;
          }
        if (reload) break;
      }
      if (k == key::Up || k == key::Down) {
        if (k == key::Up) a.signal->displayScale *= 2;
        else a.signal->displayScale /= 2;
        plotHeld(a, mode, sampleCount, channelView, true);
        continue;
      }
      if (k == key::Esc) return 0;
      if (displayMode == ConversionDisplay) chosenChannelToX(a, mode, channelView, points);
      return 1;
    }
  }
}

void ReviewSignalFile(app::App& a) {
  std::string name = files::ChooseFile(a, "REVIEW SIGNAL FILE", ".DAT");
  if (name.empty()) return;
  graphicsScreen(a, "REVIEW SIGNAL FILE");
  long n = 0;
  ChannelView view = BothChannels;
  ShowSignalFile(a, name, ReviewDisplay, n, view, true);
  leaveReview(a);
}

void ReviewSignalSet(app::App& a) {
  plat::Screen& s = a.pc.screen;
  app::ShowBanner(a);
  s.printAt(4, 20, "SELECT START FILE TO REVIEW EXPERIMENTS RESULTS");
  s.printAt(23, 25, "START FILE: ");
  int first = 0;
  std::string start = files::FileBrowser(a, "*.DAT", files::NewMask, first);
  if (start.empty()) return;
  s.printAt(23, 37, start);
  // The two trailing blanks erase the end of the longer START line.
  s.printAt(4, 20, "SELECT END FILE TO REVIEW EXPERIMENTS RESULTS  ");
  int last = first;
  std::string end = files::FileBrowser(a, "*.DAT", files::PlainChoice, last);
  if (end.empty()) return;
  s.printAt(24, 25, "END   FILE: " + end);
  a.pc.pump.sleepFor(0.5);

  graphicsScreen(a, "REVIEW EXPERIMENT RESULTS");
  ChannelView view = BothChannels;
  for (const std::string& name : fileRange(a, start, end)) {
    s.cls();
    s.printAt(1, 30, "REVIEW EXPERIMENT RESULTS");
    long n = 0;
    // Zero covers Esc and a failed load alike: either ends the whole set.
    if (ShowSignalFile(a, name, ReviewDisplay, n, view, false) == 0) break;
  }
  leaveReview(a);
}

bool writeSignalTable(app::App& a, int points, long sampleCount, sig::ProcessingMode mode, ChannelView view) {
  const int n = pointCount(a);
  int step = points > 0 ? n / points : 0;
  if (step == 0) step = 1;
  const double tpd = sig::timePerDivision(a), vpd = sig::voltsPerDivision(a);
  // 20 points make one division across and 30 sample steps one division up.
  const double dt = step * tpd / 20;
  double k = tpd * vpd / 600;
  double z = 256 - a.device->scope.ScopeSettings[0][device::col::VerticalPosition];
  if (sampleCount > 1) {
    k /= static_cast<double>(sampleCount);
    z *= static_cast<double>(sampleCount);
  }
  const bool magnitudes = mode == sig::ModeAverageVector || mode == sig::ModeCyclopsVector ||
                          (view == VectorSum && mode != sig::ModeNone);
  if (magnitudes) {
    // A magnitude is 0 where there is no signal: each channel's baseline was taken off before
    // it was formed, and the picture's zero line is not in it (referenced to that line, a table
    // of magnitudes came out below zero wherever the signal was smaller than the line's height).
    // A Cyclops one sums four pictures a cycle.
    z = 0;
    if (mode == sig::ModeCyclopsVector || mode == sig::ModeCyclops) k /= 4;
  } else if (sig::heldCyclopsValues(a)) {
    // The Cyclops combination has no zero line (the receiver offsets cancel in it), holds four
    // pictures a cycle and the signal's sign reversed: the table has the sign of the signal
    // and of the run's own integral.
    k = -tpd * vpd / 600 / (4.0 * static_cast<double>(std::max(sampleCount, 1L)));
    z = 0;
  }
  std::string text;
  double t = 0;
  for (int d = 2; d <= n - 1; d += step) {
    t += dt;
    double v = 0;
    for (int e = d - 1; e <= d + 1; ++e) v += (value(a, 0, e) - z) * k;
    std::string line = app::numberText(static_cast<float>(t)) + app::numberText(0.0f) + app::numberText(static_cast<float>(v));
    app::padToNextZone(line);
    text += line + app::numberText(0.0f) + "\r\n";
  }
  if (int err = a.pc.fs.replaceWhole("TEMP.RES", text)) {
    app::reportWriteError(a, "TEMP.RES", err);
    return false;
  }
  return true;
}

void ConvertSignalToTable(app::App& a, bool alphaMode) {
  plat::Screen& s = a.pc.screen;
  std::string name = files::ChooseFile(a, "CONVERTING SIGNAL TO TABLE", ".DAT");
  if (name.empty()) return;
  graphicsScreen(a, "CONVERTING SIGNAL TO TABLE");
  sig::SignalState& sg = *a.signal;
  const int savedMode = sg.cursorMode;
  const auto savedCursors = a.signalCursors;
  sg.cursorMode = 0;

  long n = 0;
  ChannelView view = ChannelX;
  sig::ProcessingMode mode = sig::ModeNone;
  if (ShowSignalFile(a, name, ConversionDisplay, n, view, false, &mode) == 1) {
    const std::string blank(80, ' ');
    s.printAt(25, 1, blank);
    int points = 0;
    do {
      s.printAt(23, 1, blank);
      s.locate(23, 1);
      const double typed =
          app::ReadNumber(a, "Number of points (max=300) : ", {.noQuestionMark = true, .stayOnLine = true});
      points = typed >= 1 && typed <= 300 ? static_cast<int>(app::roundHalfEven(typed)) : 0;
    } while (points < 1 || points > 300);
    if (writeSignalTable(a, points, n, mode, view))
      app::enter(a.screens.exponentialAnalysis, a, "temp", 0, alphaMode, app::FitReport::ResultsTable);
  }
  leaveReview(a);
  sg.cursorMode = savedMode;
  a.signalCursors = savedCursors;
}

void DataFilesMenu(app::App& a) {
  plat::Screen& s = a.pc.screen;
  for (;;) {
    textScreen(a);
    app::ShowBanner(a);
    s.printAt(4, 25, "DATA PROCESSING FILES");
    const char* const lines[] = {"F1 -   COPY '.DAT' FILE", "F2 - RENAME '.DAT' FILE", "F3 - DELETE '.DAT' FILE",
                                 "F4 -   COPY '.RES' FILE", "F5 - RENAME '.RES' FILE", "F6 - DELETE '.RES FILE",
                                 "F7 - LIST DIRECTORY OF ALL FILES"};
    for (int i = 0; i < 7; ++i) s.printAt(6 + i, 20, lines[i]);
    s.printAt(17, 20, "ESC - EXIT TO DATA PROCESSING MENU");
    switch (app::SelectFunction(a)) {
      case key::F1: files::CopyOrRenameFile(a, 1, ".DAT"); break;
      case key::F2: files::CopyOrRenameFile(a, 0, ".DAT"); break;
      case key::F3: files::DeleteFile(a, "", ".DAT"); break;
      case key::F4: files::CopyOrRenameFile(a, 1, ".RES"); break;
      case key::F5: files::CopyOrRenameFile(a, 0, ".RES"); break;
      case key::F6: files::DeleteFile(a, "", ".RES"); break;
      // The name chosen is dropped: the browser serves as a listing only.
      case key::F7: files::ChooseFile(a, "ALL FILES", ".*"); break;
      case key::Esc: return;
      default: break;
    }
  }
}

void DataProcessingMenu(app::App& a, KeyCode& k, bool calledFromExperimentMenu) {
  plat::Screen& s = a.pc.screen;
  textScreen(a);
  a.pulse->downloadRecord = {};
  a.sequence->editorFieldGroup = sequence::GroupTimes;
  a.pulse->ScreenContext = pulse::ContextTableCheck;
  if (k == key::Esc) return;
  // Guards both the menu lines and the keys F4 and F6, so the stretched models cannot be started
  // where they are not shown.
  const bool alpha = a.edition.pulseProgramming == 1;
  for (;;) {
    textScreen(a);
    app::ShowBanner(a);
    s.printAt(4, 25, "DATA PROCESSING");
    s.printAt(6, 20, "F1 - REVIEW SINGLE SIGNAL");
    s.printAt(7, 20, "F2 - REVIEW SET OF SIGNALS");
    s.printAt(8, 20, "F3 - RELAXATION s=S[1-exp(-t/T1)]");
    if (alpha) s.printAt(9, 20, "F4 - RELAXATION s=S[1-exp(-t^alpha/T1)]");
    s.printAt(10, 20, "F5 - RELAXATION s=S[exp(-t/T2)]");
    if (alpha) s.printAt(11, 20, "F6 - RELAXATION s=S[exp(-t^alpha/T2)]");
    s.printAt(12, 20, "F7 - DATA FILES (*.DAT and *.RES)");
    s.printAt(13, 20, "F8 - FELIX SUBSYSTEM");
    s.printAt(14, 20, "F9 - MATLAB SUBSYSTEM");
    s.printAt(15, 19, "F10 - RETURN TO EXPERIMENT");
    s.printAt(17, 20, "ESC - EXIT TO MAIN MENU");
    const KeyCode m = app::SelectFunction(a);
    switch (m) {
      case key::F1: ReviewSignalFile(a); break;
      case key::F2: ReviewSignalSet(a); break;
      case key::F3: app::enter(a.screens.exponentialAnalysis, a, "", 0, false, app::FitReport::ResultsTable); break;
      case key::F4:
        if (alpha) app::enter(a.screens.exponentialAnalysis, a, "", 0, true, app::FitReport::ResultsTable);
        break;
      case key::F5: ConvertSignalToTable(a, false); break;
      case key::F6:
        if (alpha) ConvertSignalToTable(a, true);
        break;
      case key::F7: DataFilesMenu(a); break;
      case key::F8: FelixMenu(a); break;
      case key::F9: MatlabMenu(a); break;
      case key::F10:
        // Returning goes back to the experiment menu that called; entering it again would nest the
        // two. Otherwise it is entered from here, and an Esc it leaves in k ends this menu too.
        if (calledFromExperimentMenu) return;
        app::enter(a.screens.experimentProgramMenu, a, k, true);
        if (k == key::Esc) return;
        break;
      // k carries the Esc to the caller; the 0 key below leaves with k unchanged.
      case key::Esc: k = key::Esc; return;
      case '0': return;
      default: break;
    }
  }
}

}  // namespace processing
