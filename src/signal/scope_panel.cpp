// The scope panel, its labels, the cursor setting and the live key wait of the signal screens.
#include "signal/scope_panel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/app.h"
#include "core/numtext.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/cp437.h"
#include "pulse/commands.h"
#include "pulse/setup.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "signal/plot.h"
#include "signal/state.h"

namespace sig {

namespace {

using device::col::PictureBytes;

// Any instrument number but 1 falls back to row 0, so the index stays within the two rows. The
// result refers to the live settings, so a later status read shows through it.
const std::array<int, 31>& currentRow(const app::App& a) {
  return a.device->scope.ScopeSettings[a.device->scope.currentInstrument == 1 ? 1 : 0];
}

// One key press if one is waiting (0 when none); never waits.
KeyCode keyIfAny(app::App& a) {
  // The poll has to come first: it lets a key that has just arrived reach the keyboard queue
  // before the take.
  a.pc.pump.poll();
  return a.pc.keyboard.take();
}

std::string setting(app::App& a, std::string_view name) {
  std::string text;
  device::getScopeParameter(a, name, text);
  return text;
}

// Volts or seconds per division as the panel writes them: the value brought to 1 or more by
// factors of 1000, as an integer with its sign position, and "m" or "µ" for the factors.
std::string perDivisionText(const std::string& text) {
  double x = pulse::leadingNumber(text);
  int j = 0;
  // 0.5 becomes 500 with j = 1, " 500m"; 0.000002 becomes 2 with j = 2. Zero and negative values
  // skip the loop, and two factors are the limit because there is no letter beyond micro.
  while (x > 0 && x < 1 && j < 2) {
    x *= 1000;
    ++j;
  }
  std::string out = app::integerString(app::roundHalfEven(x));
  if (j == 1) out += "m";
  if (j == 2) out += "\xE6";  // µ
  return out;
}

// Other counts are treated as 200, as plotSignal draws them, so the cursor limits match the trace.
int pointCount(const app::App& a) {
  int n = currentRow(a)[PictureBytes];
  return n == 2048 || n == 1024 ? n : 200;
}

// The x of a cursor line as plotSignal draws it.
int cursorX(const app::App& a, int point) {
  const PlotArea& w = a.signal->window;
  // At least two points are assumed, which keeps the divisor from reaching 0 before anything was
  // plotted. With left 100, right 300 and 200 points the scale is 199 / 199 = 1, so point 50 lies
  // at x 150.
  const double xScale = (w.right - w.left - 1) / static_cast<double>(std::max(2, a.signal->plottedPoints) - 1);
  int x = w.left + static_cast<int>(app::roundHalfEven(point * xScale));
  // A point beyond the plotted ones is held one pixel inside the frame, so erasing its line leaves
  // the frame whole.
  return std::clamp(x, w.left + 1, w.right - 1);
}

// This also wipes the trace pixels under the line; the caller has to plot again to restore them.
void eraseCursorLine(app::App& a, int point) {
  const PlotArea& w = a.signal->window;
  const int x = cursorX(a, point);
  a.pc.screen.line(x, w.bottom - 1, x, w.top + 1, app::colourOf(a, app::Background));
}

}  // namespace

std::string scopeFieldText(app::App& a, int field, const std::string& text, PictureLength length) {
  if (field >= 2 && field <= 8) {
    const auto& codes = device::ScopeChoiceCodes[static_cast<size_t>(field - 2)];
    const auto& labels = device::ScopeChoiceLabels[static_cast<size_t>(field - 2)];
    for (size_t c = 0; c < codes.size(); ++c)
      if (codes[c] == text) return std::string(labels[c]);
    return "%";
  }
  std::string out = perDivisionText(text);
  if (field == 0) {
    // The padding makes up for short numbers: " 20" gets 2 blanks and " 500m" none, so each new
    // text covers the old one.
    const int pad = 5 - static_cast<int>(out.size());
    return out + "V/div" + std::string(static_cast<size_t>(std::max(0, pad)), ' ');
  }
  out += "s/div";
  if (length == LongPicture) {
    const int n = currentRow(a)[PictureBytes];
    if (n == 2048) out += " x 10";
    if (n == 1024) out += " x 5";
  }
  // The longest usual text, " 500µs/div x 10", fills the 15 characters exactly; longer text is not
  // cut.
  if (out.size() < 15) out.resize(15, ' ');
  return out;
}

void showScopePanel(app::App& a, PictureLength length) {
  for (int i = 0; i < 9; ++i) {
    const auto& pos = device::ScopeFieldPositions[static_cast<size_t>(i)];
    const std::string text = setting(a, device::ScopeFieldNames[static_cast<size_t>(i)]);
    // The position pairs hold the column first, while printAt takes the row first.
    a.pc.screen.printAt(pos[1], pos[0], scopeFieldText(a, i, text, length));
  }
}

void drawMonitorLabels(app::App& a) {
  drawPlotFrame(a, LargeWindow);
  plat::Screen& s = a.pc.screen;
  s.printAt(1, 1, "OSC");
  s.printAt(11, 1, "SIGNAL:");
  s.printAt(8, 1, "SAMPLING:");
  s.printAt(14, 1, "TRIGGER:");
  s.printAt(15, 2, "MODE:");
  s.printAt(16, 2, "SOURCE:");
  s.printAt(17, 2, "SLOPE:");
  s.printAt(18, 2, "COUPLING:");
}

void adjustCursors(app::App& a, int column, int row, int count, int offset) {
  sig::SignalState& sg = *a.signal;
  plat::Screen& s = a.pc.screen;
  if (sg.cursorMode > 0) {
    // The read-outs must be blanked while cursorMode is still set, since clearReadouts acts just
    // when a cursor is shown.
    clearReadouts(a, row, column);
    sg.cursorMode = 0;
    return;
  }
  sg.cursorMode = 1;
  s.printAt(row, column - 4, "SET ");
  // plotSignal draws nothing while this flag is set, so the cursor would stay invisible.
  a.device->scope.pictureNotReady = false;
  int moving = 1;
  for (;;) {
    plotSignal(a, true);
    showReadouts(a, row, column, count, offset);
    const KeyCode k = a.pc.pump.waitKey();
    const int n = pointCount(a);
    // Four points of a 2048-point picture share one x, so the smallest step still moves the line
    // by one stroke. An arrow key moves 40 points: from 2030 the cursor stops at 2047.
    const int factor = n == 2048 ? 4 : 1;
    int step = 0;
    if (k == key::Left) step = -10;
    if (k == key::Right) step = 10;
    if (k == key::CtrlLeft) step = -1;
    if (k == key::CtrlRight) step = 1;
    if (step != 0) {
      int& cursor = a.signalCursors[static_cast<size_t>(moving)];
      const int old = cursor;
      cursor = std::clamp(cursor + step * factor, 1, n - 1);
      // Erased where plotSignal drew it, so no stale line stays behind on any point count.
      if (cursor != old) eraseCursorLine(a, old);
    } else if (k == key::F8) {
      if (moving == 1) {
        // moving and cursorMode change together: cursor 1 stays where it is while cursor 2 is set.
        moving = 2;
        sg.cursorMode = 2;
      } else {
        // Back to one cursor: the second line goes, the voltage read-out takes the line again.
        eraseCursorLine(a, a.signalCursors[2]);
        moving = 1;
        sg.cursorMode = 1;
      }
    } else if (k == key::F7) {
      // F7 removes the "SET " prompt, whereas Enter leaves it on the screen.
      s.printAt(row, column - 4, "    ");
      return;
    } else if (k == key::Enter) {
      return;
    } else if (k == key::Esc) {
      sg.cursorMode = 0;
      // 28 blanks cover the 4 characters of "SET " and 24 of the read-out behind it.
      s.printAt(row, column - 4, std::string(28, ' '));
      return;
    }
  }
}

KeyCode scopeStrip(app::App& a) {
  if (a.pulse->ScreenContext == pulse::ContextTableCheck) return 0;
  // An instrument back from a restart is at its power-on settings: set up again before the
  // strip shows its settings and its picture.
  pulse::keepInstrumentSetUp(a);
  plat::Screen& s = a.pc.screen;
  if (a.colourDisplay) s.color(app::colourOf(a, app::NormalText, true), 0);
  // The pulse program monitor shows the equivalence group at the label's place (14, 60): while
  // there is one, the label stands on the free row above it instead of covering it.
  const auto& group = a.pulse->table.group;
  const bool groupShown = !group.empty() && (group.kind == pulse::GroupWidths || group.kind == pulse::GroupDelays);
  if (groupShown) {
    showSignalLabel(a, 13, 60);
  } else {
    if (a.config.instruments == 2) s.printAt(13, 60, std::string(10, ' '));
    showSignalLabel(a, 14, 60);
  }
  device::readStatus(a, 1);
  const auto& st = currentRow(a);
  s.printAt(22, 60, setting(a, "HR") != "RD" ? "HOLD -  " : "READY - ");
  s.print(st[device::col::Running] != 0 ? "PULSE ON " : "PULSE OFF");
  s.printAt(15, 63, setting(a, "VB") + " V/div ");
  s.printAt(16, 63, setting(a, "HB") + " s/div ");
  s.printAt(17, 64, setting(a, "VP") + "  ");
  const std::string rm = setting(a, "RM");
  s.printAt(17, 70, std::string("TRIG=") + (rm == "DL" ? "DEL " : rm == "PR" ? "PRE " : "NORM"));
  showReadouts(a, 24, 55, 0, 1);
  KeyCode k = keyIfAny(a);
  const bool holds = currentRow(a)[device::col::Hold] != 0;
  if (!holds) {
    setting(a, "PS");
    a.signal->samplesAroundZero = false;
  }
  if (a.SequencePeriod < 0) {
    a.SequencePeriod = 0.1;
    k = key::Esc;
  }
  if (!holds && k == 0 && !a.device->scope.pictureNotReady) plotSignal(a, false);
  return k;
}

KeyCode waitKeyWithScope(app::App& a, bool live) {
  pulse::computeSequencePeriod(a);
  a.AcquisitionStartTime = a.pc.clock.timeOfDay();
  KeyCode k = 0;
  if (!(live && a.graphicsActive)) {
    k = a.pc.pump.waitKey();
  } else {
    while (k == 0) {
      k = scopeStrip(a);
      if (k == 0) k = keyIfAny(a);
      // Without an instrument (or with the strip off) the strip shows nothing new: the
      // next key is waited for.
      if (k == 0 && (device::isDemo(a) || a.pulse->ScreenContext == pulse::ContextTableCheck)) k = a.pc.pump.waitKey();
      // The fast mode takes no time for the instrument's waits: the strip keeps the eye's pace
      // (ten pictures a second) instead of taking a whole processor.
      if (k == 0 && a.pc.clock.skipsWaits()) {
        a.pc.pump.paceFor(0.1);
        k = keyIfAny(a);
      }
    }
  }
  a.AcquisitionStartTime = a.pc.clock.timeOfDay();
  keyClick(a);
  return k;
}

}  // namespace sig
