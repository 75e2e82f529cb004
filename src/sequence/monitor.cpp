// The pulse program monitor: the timing diagram, the 14 fields with their arrow, the steps of
// delays, widths, RT, WT, N and RP, the knob keys of the scope fields, the pulse output switch,
// the equivalence group, the cursor setting, and the live signal in the small plot window.
#include "sequence/monitor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "core/app.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "core/tables.h"
#include "device/link.h"
#include "device/scope.h"
#include "device/state.h"
#include "platform/cp437.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "pulse/steps.h"
#include "pulse/table.h"
#include "sequence/editor.h"
#include "sequence/field.h"
#include "signal/plot.h"
#include "signal/scope_panel.h"
#include "signal/state.h"

namespace sequence {
namespace {

using pulse::PulseTable;

// The order is the path of the Up and Down keys and also the index into kFields. Range tests such
// as FMC to FFB and differences such as field - FDelay depend on it, so a new field can't be
// inserted without checking them.
enum Field : int {
  FPulse = 0, FDelay = 1, FWidth = 2, FMC = 3, FAC = 4, FFA = 5, FFB = 6,
  FWT = 7, FN = 8, FRP = 9, FRT = 10, FVB = 11, FHB = 12, FVP = 13,
};
constexpr int kLastField = FVP;

// Rows and columns are text positions counted from 1, as printAt takes them.
struct FieldPlace {
  int row, arrowCol, labelCol, valueCol;
  const char* label;
};
// One entry for each Field value, in the same order.
constexpr FieldPlace kFields[] = {
    {14, 2, 3, 9, "PULSE: "}, {16, 2, 3, 9, "DELAY"}, {18, 2, 3, 18, "WIDTH"}, {20, 5, 6, 9, "MC="},
    {21, 5, 6, 9, "AC="},     {22, 4, 5, 9, "FFA="},  {23, 4, 5, 9, "FFB="},   {20, 13, 14, 17, "WT="},
    {21, 13, 14, 16, "N="},   {22, 13, 14, 17, "RP="}, {23, 13, 14, 17, "RT="}, {15, 59, 60, 63, "VB="},
    {16, 59, 60, 63, "HB="},  {17, 59, 60, 63, "VP="},
};

// Pixel geometry of the diagram for the screen mode (the CGA screen is 200 lines high).
struct Geometry {
  // `spacing` equals the height of a text row (200 lines / 25 rows = 8), which keeps each channel
  // line beside its label; the labels are printed in rows 3 to 12.
  int y0, spacing, firstLine;
};
Geometry geometryOf(const app::App& a) { return a.config.screenMode == 2 ? Geometry{14, 8, 22} : Geometry{16, 14, 36}; }

// The distance of 610 pixels is the width to which diagramPositions scales the sequence.
constexpr int kLeftX = 12, kRightX = 622;

// The want flags are redraw requests: key handlers set them and the main loop carries them out
// before it waits for the next key. Several changes from one key thus cost one redraw.
struct Monitor {
  int pulse = 1;
  int field = FPulse;
  int markedPulse = 0;  // the pulse the current-pulse mark stands at (0 none)
  int arrowField = -1;  // where the arrow is shown
  bool wantDiagram = true, wantValues = true, wantArrow = true, wantMark = true;
};

int colour(const app::App& a, app::ColourRole role) { return app::colourOf(a, role); }

void setScope(app::App& a, const char* name, const char* value) {
  std::string v = value;
  device::setScopeParameter(a, name, v);
}

// Instrument 1 uses row 1 and any other number row 0, so the index stays valid.
const std::array<int, 31>& scopeRow(const app::App& a) {
  int i = a.device->scope.currentInstrument == 1 ? 1 : 0;
  return a.device->scope.ScopeSettings[static_cast<size_t>(i)];
}
bool scopeRunning(const app::App& a) { return scopeRow(a)[device::col::Running] != 0; }

void startScope(app::App& a) {
  setScope(a, "RD", "  ");
  setScope(a, "IS", "RU");
}
void stopScope(app::App& a) {
  setScope(a, "IS", "ST");
  setScope(a, "HR", "HD");
}

// The highest pulse number that can index the rows. Pulses count from 1 and slot 0 is not drawn,
// so loops run from 1 up to and including this value; 0 means an empty table.
int usable(const PulseTable& t) { return std::clamp(t.count, 0, pulse::kPulseSlots - 1); }

// --- the timing diagram -------------------------------------------------------------------------

int pulseX(const std::vector<int>& X, int k) { return kLeftX + X[static_cast<size_t>(k)]; }
// With fewer than two pulses there is no interval to scale, so the lines run to the right edge.
int spanEnd(const PulseTable& t, const std::vector<int>& X) { return usable(t) < 2 ? kRightX : pulseX(X, usable(t)); }

// Draws a bar one pixel above the stroke of pulse RP, or erases it by drawing in the background
// colour. The position comes from the table, so a caller that changes RP must erase the mark
// first, while the old number is still stored.
void drawReturnMark(app::App& a, const std::vector<int>& X, bool on) {
  const PulseTable& t = a.pulse->table;
  if (t.RP < 1 || t.RP > usable(t)) return;
  Geometry g = geometryOf(a);
  int x = pulseX(X, t.RP);
  a.pc.screen.line(x - 3, g.y0 - 8, x + 3, g.y0 - 8, colour(a, on ? app::BrightText : app::Background));
}

int channelLineY(const app::App& a, int j) {
  Geometry g = geometryOf(a);
  return g.firstLine + g.spacing * j;
}

// Channel line j: 0..7 the output channels 1..8, 8 and 9 the flag outputs A and B.
void drawChannelLine(app::App& a, const std::vector<int>& X, int j) {
  const PulseTable& t = a.pulse->table;
  plat::Screen& s = a.pc.screen;
  const int y = channelLineY(a, j);
  const int fg = colour(a, app::NormalText);
  // The box is seven pixels high and the smallest spacing is eight, so clearing one line leaves
  // its neighbours intact. It starts at kLeftX to spare the label.
  s.fillBox(kLeftX, y - 5, s.width() - 1, y + 1, colour(a, app::Background));
  const int n = usable(t);
  if (j < 8) {
    const int channel = j + 1;
    s.line(kLeftX, y, spanEnd(t, X), y, fg);
    for (int k = 1; k <= n; ++k) {
      const pulse::PulseRow& r = t.rows[static_cast<size_t>(k)];
      // A pulse appears on the line of its MC channel and on that of its AC channel. The peak is
      // two pixels wide whatever the pulse width, since only delays are drawn to scale.
      if (r.MC != channel && r.AC != channel) continue;
      int x = pulseX(X, k);
      s.line(x, y, x, y - 4, fg);
      s.line(x, y - 4, x + 2, y - 4, fg);
      s.line(x + 2, y - 4, x + 2, y, fg);
    }
    return;
  }
  // The flag outputs hold their level from pulse to pulse.
  int level = 0, x = kLeftX;
  for (int k = 1; k <= n; ++k) {
    const pulse::PulseRow& r = t.rows[static_cast<size_t>(k)];
    int next = (j == 8 ? r.FA : r.FB) ? 1 : 0;
    int xk = pulseX(X, k);
    // Each pass draws the level held since the previous pulse and then the step at this one. With
    // FA = 1 at pulse 2 and 0 at pulse 3, the line is low up to pulse 2, high between them, and
    // drops at pulse 3.
    s.line(x, y - 4 * level, xk, y - 4 * level, fg);
    if (next != level) s.line(xk, y - 4 * level, xk, y - 4 * next, fg);
    level = next;
    x = xk;
  }
  // From two pulses on the line ends at the last pulse. A single pulse has no successor to carry
  // its level on, so this draws it to the right edge.
  if (n < 2) s.line(x, y - 4 * level, kRightX, y - 4 * level, fg);
}

void drawCurrentMark(app::App& a, const std::vector<int>& X, int pulseNo, bool on) {
  // Pulse 0 means no mark and is ignored here, so the main loop can erase markedPulse without
  // testing it.
  if (pulseNo < 1 || pulseNo > usable(a.pulse->table)) return;
  Geometry g = geometryOf(a);
  int x = pulseX(X, pulseNo);
  a.pc.screen.fillBox(x - 2, g.y0 - 14, x + 2, g.y0 - 12, colour(a, on ? app::BrightText : app::Background));
}

// Redraws everything from the stored table. The clearing comes first because it also wipes text
// row 3, where the label of channel 1 stands.
void drawDiagram(app::App& a, Monitor& m) {
  const PulseTable& t = a.pulse->table;
  plat::Screen& s = a.pc.screen;
  Geometry g = geometryOf(a);
  const std::vector<int> X = diagramPositions(t);
  for (int r = 1; r <= 3; ++r) s.printAt(r, 1, std::string(80, ' '));
  s.fillBox(0, 0, s.width() - 1, g.y0 + 6, colour(a, app::Background));
  const int fg = colour(a, app::NormalText);
  const int n = usable(t);
  s.line(kLeftX, g.y0 + 1, spanEnd(t, X), g.y0 + 1, fg);
  for (int k = 1; k <= n; ++k) {
    int x = pulseX(X, k);
    s.line(x, g.y0 + 1, x, g.y0 + 1 - 8, fg);
    // Every fifth pulse gets a stroke four pixels longer below the line, to make counting easier.
    if (k % 5 == 0) s.line(x, g.y0 + 1, x, g.y0 + 1 + 4, fg);
  }
  drawReturnMark(a, X, t.N > 0);
  static const char kLabels[] = "12345678AB";
  useColour(a, app::NormalText);
  for (int j = 0; j < 10; ++j) {
    s.printAt(j + 3, 1, std::string(1, kLabels[j]));
    drawChannelLine(a, X, j);
  }
  // Clearing has removed the current-pulse mark. Setting markedPulse to 0 records that nothing is
  // left to erase, and the request makes the main loop draw the mark in the same pass.
  m.markedPulse = 0;
  m.wantMark = true;
}

// --- the text area --------------------------------------------------------------------------------

std::string groupText(const pulse::EquivalenceGroup& g) {
  if (g.empty() || (g.kind != pulse::GroupWidths && g.kind != pulse::GroupDelays)) return {};
  // The kind's value is the character code of its letter, so widths of pulses 2, 5 and 7 read
  // "W:2=5=7".
  std::string s(1, static_cast<char>(g.kind));
  s += ":";
  for (int i = 0; i < std::min(g.size, pulse::EquivalenceGroup::kMaxMembers); ++i) {
    if (i) s += "=";
    s += std::to_string(g.members[static_cast<size_t>(i)]);
  }
  return s;
}

void drawGroup(app::App& a) {
  std::string s = groupText(a.pulse->table.group);
  // Padding to 19 characters covers what a longer list left behind, and clears the place when
  // there is no group.
  a.pc.screen.printAt(14, 60, s + std::string(s.size() < 19 ? 19 - s.size() : 0, ' '));
}

// The frames around the delay and width values.
void drawFrame(app::App& a, int row, int col, int chars) {
  const int cw = a.layout.cellWidthPx, ch = a.layout.cellHeightPx;
  // Converts text cells to pixels and keeps two or three pixels clear of the text. With cells of 8
  // by 14, the delay frame (row 16, column 9, 8 characters) runs from x 61 to 130 and from y 208
  // to 225.
  a.pc.screen.box((col - 1) * cw - 3, (row - 1) * ch - 2, (col - 1 + chars) * cw + 2, row * ch + 1, colour(a, app::NormalText));
}

void drawSequenceValues(app::App& a) {
  const PulseTable& t = a.pulse->table;
  plat::Screen& s = a.pc.screen;
  useColour(a, app::NormalText);
  // Without a return pulse the four sequence fields are blanked, labels included.
  if (t.RP <= 0) {
    for (int f = FWT; f <= FRT; ++f) s.printAt(kFields[f].row, kFields[f].labelCol, std::string(16, ' '));
    return;
  }
  s.printAt(20, 14, "WT=");
  s.printAt(20, 17, fieldText({.kind = FieldSequence, .field = 1}, t.WT) + " s");
  s.printAt(21, 14, "N=");
  s.printAt(21, 16, fieldText({.kind = FieldSequence}, t.N) + " x");
  s.printAt(22, 14, "RP=");
  // RP and RT have no effect to show while N is 0, so their values are blanked but kept in the
  // table; moveKey skips both fields in the same case.
  s.printAt(22, 17, t.N > 0 ? app::pictureText(t.RP, "####") : std::string(4, ' '));
  s.printAt(23, 14, "RT=");
  s.printAt(23, 17, t.N > 0 ? fieldText({.kind = FieldReturnTime}, t.RT.mantissa, t.RT.unit) : std::string(8, ' '));
}

void drawPulseValues(app::App& a, const Monitor& m) {
  const PulseTable& t = a.pulse->table;
  plat::Screen& s = a.pc.screen;
  // A pulse number outside the table leaves the old values on the screen.
  if (m.pulse < 1 || m.pulse > usable(t)) return;
  const pulse::PulseRow& r = t.rows[static_cast<size_t>(m.pulse)];
  useColour(a, app::NormalText);
  s.printAt(14, 9, app::pictureText(m.pulse, "####"));
  s.printAt(16, 9, fieldText({.kind = FieldPulse, .group = GroupTimes}, r.delay.mantissa, r.delay.unit));
  s.printAt(18, 18, fieldText({.kind = FieldPulse, .group = GroupTimes, .field = 1}, r.width));
  s.printAt(18, 23, cp437("µs"));
  const int ch[4] = {r.MC, r.AC, r.FA, r.FB};
  for (int f = 0; f < 4; ++f) s.printAt(20 + f, 9, std::to_string(ch[f]));
}

void drawKeyLine(app::App& a) {
  plat::Screen& s = a.pc.screen;
  std::string line = "\x18\x19:move  \x1B\x1A";
  if (device::instrumentCount(a) == 2) {
    line += ":change 1:SIGNAL 3:PLS ON/OFF 4:EQU 5:TIRG 7:CURSOR 8:C1/C2 ESC-EXIT";
  } else {
    line += ":change          3:PLS ON/OFF 4:EQU 5:TRIG 7:CURSOR 8:C1/C2 ESC-EXIT";
  }
  s.printAt(25, 1, line);
}

void drawLabels(app::App& a) {
  plat::Screen& s = a.pc.screen;
  useColour(a, app::NormalText);
  // The two loops leave out WT to RT, whose labels drawSequenceValues prints or blanks as the
  // table requires.
  for (int f = FPulse; f <= FFB; ++f) s.printAt(kFields[f].row, kFields[f].labelCol, kFields[f].label);
  for (int f = FVB; f <= FVP; ++f) s.printAt(kFields[f].row, kFields[f].labelCol, kFields[f].label);
  drawSequenceValues(a);
  drawGroup(a);
  drawFrame(a, 16, 9, 8);
  drawFrame(a, 18, 18, 7);
  s.printAt(24, 4, "File:" + a.pulse->table.fileName);
  drawKeyLine(a);
}

void drawArrow(app::App& a, Monitor& m) {
  plat::Screen& s = a.pc.screen;
  // The old arrow is erased at the place remembered in arrowField; at the first call that is -1
  // and nothing is erased.
  if (m.arrowField >= 0) s.printAt(kFields[m.arrowField].row, kFields[m.arrowField].arrowCol, " ");
  useColour(a, app::BrightText);
  s.printAt(kFields[m.field].row, kFields[m.field].arrowCol, "\x1A");
  useColour(a, app::NormalText);
  m.arrowField = m.field;
}

// --- keys -------------------------------------------------------------------------------------

void knobKey(app::App& a, int code) { device::sendCommandByte(a, device::SyncFirst, static_cast<std::uint8_t>(code)); }

void arriveAt(app::App& a, Monitor& m, int field) {
  m.field = std::clamp(field, 0, kLastField);
  m.wantArrow = true;
  static constexpr int kSelect[] = {0x73, 0x63, 0x77};  // VB, HB, VP for the knob keys
  // The knob keys carry no field of their own, so arriving at VB, HB or VP sends its select code
  // first; the codes changeKey sends later then act on that field.
  if (m.field >= FVB) knobKey(a, kSelect[m.field - FVB]);
}

// Finds the target field and leaves the rest to arriveAt. The target depends on N: at 0, Up and
// Down pass over RP and RT.
void moveKey(app::App& a, Monitor& m, KeyCode k) {
  const PulseTable& t = a.pulse->table;
  int f = m.field;
  switch (k) {
    case key::Up:
      if (f == FPulse) return;
      f = (t.N == 0 && f == FVB) ? FN : f - 1;
      break;
    case key::Down:
      if (f >= kLastField) return;
      f = (t.N == 0 && f == FN) ? FVB : f + 1;
      break;
    // The page keys jump between the first fields of the blocks: PULSE, MC, WT and VB. PgDn on
    // WIDTH goes to MC, and on VB or below it stays. PgUp inside a block goes to its first field,
    // and from there to the block before.
    case key::PgDn: f = f <= FWidth ? FMC : f <= FFB ? FWT : f <= FVB ? FVB : f; break;
    case key::PgUp: f = f > FVB ? FVB : f > FWT ? FWT : f > FMC ? FMC : FPulse; break;
    case key::Home: f = FPulse; break;
    case key::End: f = kLastField; break;
    default: return;
  }
  // If the arrow is already at the target, nothing is redrawn and no select code is sent again.
  if (f != m.field) arriveAt(a, m, f);
}

void sendSequence(app::App& a, int part) { pulse::sendChange(a, {.kind = pulse::ChangeSequence, .part = part}); }

// Left and Right step the selected value, and the Ctrl keys take the fine step where there is one.
// On PULSE they jump to the first or last pulse; WT, N and RP ignore them.
void changeKey(app::App& a, Monitor& m, KeyCode k) {
  PulseTable& t = a.pulse->table;
  const bool up = k == key::Right || k == key::CtrlRight;
  const bool fine = k == key::CtrlLeft || k == key::CtrlRight;
  pulse::TimeUnit unused = pulse::Seconds;
  switch (m.field) {
    case FPulse: {
      int p = m.pulse;
      if (k == key::Left) p = std::max(1, p - 1);
      if (k == key::Right) p = std::min(usable(t), p + 1);
      if (k == key::CtrlLeft) p = 1;
      if (k == key::CtrlRight) p = usable(t);
      if (p != m.pulse) {
        m.pulse = p;
        m.wantValues = m.wantMark = true;
      }
      break;
    }
    case FDelay:
    case FWidth:
    case FRT: {
      const pulse::ValueWhich which = m.field == FWidth ? pulse::WhichWidth : pulse::WhichDelay;
      // RT belongs to no pulse, so it goes to the step functions as the delay of pulse 0.
      const int p = m.field == FRT ? 0 : m.pulse;
      bool diagram = up ? pulse::stepUp(a, !fine, which, p) : pulse::stepDown(a, !fine, which, p);
      // The step functions report whether the diagram has to be redrawn.
      if (diagram) m.wantDiagram = true;
      m.wantValues = true;
      drawSequenceValues(a);
      break;
    }
    case FWT:
      if (fine) break;
      // WT doubles or halves: 0.5 becomes 1 or 0.25. The validation that follows may correct the
      // result, so it has to come before sending and drawing.
      t.WT = up ? t.WT * 2 : t.WT / 2;
      pulse::validatePulseValue(a, t.WT, unused, pulse::KindSequence, pulse::WhichWT, 0, true);
      sendSequence(a, 1);
      drawSequenceValues(a);
      break;
    case FN:
      if (fine) break;
      // N stays within 0 to 9999, the largest number its four-digit picture can show.
      if (up && t.N < 9999) t.N += 1;
      if (!up && t.N > 0) t.N = std::max(0.0f, t.N - 1);
      drawSequenceValues(a);
      m.wantDiagram = true;  // the return pulse mark follows N
      sendSequence(a, 0);
      break;
    case FRP: {
      if (fine) break;
      int rp = up ? std::min(t.RP + 1, usable(t)) : std::max(t.RP - 1, 1);
      // At either end of the table the number doesn't change, and nothing is redrawn or sent.
      if (rp == t.RP) break;
      std::vector<int> X = diagramPositions(t);
      // The old mark is erased while t.RP still names its pulse; after the assignment its position
      // would be lost.
      drawReturnMark(a, X, false);
      t.RP = rp;
      drawReturnMark(a, X, t.N > 0);
      drawSequenceValues(a);
      pulse::sendChange(a, {.kind = pulse::ChangeReturnPulse});
      break;
    }
    case FVB:
    case FHB:
    case FVP: {
      // A plain arrow starts a stopped scope before the knob code goes out; the Ctrl keys send the
      // code without starting it.
      if ((k == key::Left || k == key::Right) && !scopeRunning(a)) startScope(a);
      // Ctrl+Left, Left, Right, Ctrl+Right: the knob's fine and coarse keys of the front panel.
      int code = k == key::CtrlLeft ? a.knobCodes[0] : k == key::Left ? a.knobCodes[1] : k == key::Right ? a.knobCodes[2] : a.knobCodes[3];
      knobKey(a, code);
      break;
    }
    default: break;
  }
}

// Enter after an entry: the stored value goes through the rules once more without the field
// entry, so that a group member gives it to the others; what editField sent already is not
// sent again.
void enterKey(app::App& a, Monitor& m) {
  PulseTable& t = a.pulse->table;
  pulse::TimeUnit unit = pulse::Seconds;
  switch (m.field) {
    case FDelay:
    case FWidth: {
      if (m.pulse < 1 || m.pulse > usable(t)) return;
      pulse::PulseRow& r = t.rows[static_cast<size_t>(m.pulse)];
      if (m.field == FDelay) {
        // The rules work on a copy, and comparing it with the row afterwards shows whether they
        // changed anything that still has to be sent.
        float v = r.delay.mantissa;
        pulse::TimeUnit u = r.delay.unit;
        pulse::setPulseValue(a, v, u, pulse::KindPulse, pulse::WhichDelay, m.pulse, false);
        if (v != r.delay.mantissa || u != r.delay.unit) {
          r.delay = {v, u};
          pulse::sendChange(a, {.kind = pulse::ChangePulse, .pulse = m.pulse});
        }
        // The diagram begins at pulse 1, so the delay of pulse 1 moves nothing in it.
        if (m.pulse > 1) m.wantDiagram = true;
      } else {
        float v = r.width;
        pulse::setPulseValue(a, v, unit, pulse::KindPulse, pulse::WhichWidth, m.pulse, false);
        if (v != r.width) {
          r.width = v;
          pulse::sendChange(a, {.kind = pulse::ChangePulse, .part = 1, .pulse = m.pulse});
        }
      }
      m.wantValues = true;
      break;
    }
    default: break;
  }
}

void groupKey(app::App& a, Monitor& m) {
  PulseTable& t = a.pulse->table;
  // A group needs at least two pulses to choose from.
  if (usable(t) <= 1) return;
  plat::Screen& s = a.pc.screen;
  s.printAt(14, 60, "equival. Width/Delay");
  KeyCode k = app::WaitKey(a);
  if (k < 128) k = static_cast<KeyCode>(std::toupper(k));
  // The old group is dropped before the new one is read, so any key other than W or D, or a line
  // without a usable number, leaves the table without a group.
  t.group.clear();
  s.printAt(14, 60, std::string(20, ' '));
  if (k == 'W' || k == 'D') {
    s.locate(14, 60);
    s.print(std::string(1, static_cast<char>(k)) + ":");
    std::string line = app::ReadEntry(a, "", app::EntryKind::Text, {.noQuestionMark = true, .stayOnLine = true});
    s.printAt(14, 60, std::string(20, ' '));
    GroupList list = parseGroupLine(line, usable(t));
    if (list.size > 0) {
      t.group.kind = static_cast<pulse::GroupKind>(k);  // the letter's character code
      for (int i = 0; i < list.size; ++i) t.group.add(list.members[i]);
    }
  }
  drawGroup(a);
  if (t.group.empty()) return;
  // The first member leads: its value goes to all members and their records are sent.
  m.pulse = t.group.members[0];
  pulse::PulseRow& r = t.rows[static_cast<size_t>(m.pulse)];
  pulse::TimeUnit unit = pulse::Seconds;
  if (t.group.kind == pulse::GroupDelays) {
    // The row's own fields are passed here, not copies, so a correction by the rules lands
    // directly in the table.
    pulse::setPulseValue(a, r.delay.mantissa, r.delay.unit, pulse::KindPulse, pulse::WhichDelay, m.pulse, false);
    m.wantDiagram = true;
  } else {
    pulse::setPulseValue(a, r.width, unit, pulse::KindPulse, pulse::WhichWidth, m.pulse, false);
  }
  m.wantValues = m.wantMark = true;
}

// Reads one key through the selected field.
KeyCode readKey(app::App& a, Monitor& m, bool& changed, int& oldN) {
  PulseTable& t = a.pulse->table;
  const FieldPlace& fp = kFields[m.field];
  changed = false;
  // N is noted before the entry because editField stores a new one itself; the main loop compares
  // the two to decide about a redraw.
  oldN = static_cast<int>(t.N);
  pulse::TimeUnit unit = pulse::Seconds;
  // The scope fields have no number to type, so the key is returned without an entry.
  if (m.field >= FVB) return waitKeyLive(a);
  if (m.field == FPulse) {
    float v = static_cast<float>(m.pulse);
    KeyCode k = editField(a, v, unit, changed, {.kind = FieldPulseNumber}, {.column = fp.valueCol, .row = fp.row});
    if (changed) {
      long p = app::roundHalfEven(v);
      // The number is rounded and held within the table: 9 typed in a table of five pulses selects
      // pulse 5. The clamp needs a table that isn't empty, which runPulseMonitor checks before it
      // starts.
      m.pulse = static_cast<int>(std::clamp<long>(p, 1, usable(t)));
      m.wantValues = m.wantMark = true;
    }
    return k;
  }
  if (m.field == FRP) {
    useColour(a, app::NormalText);
    a.pc.screen.printAt(fp.row, fp.labelCol, "RP=");
    float v = static_cast<float>(t.RP);
    // The -1 lets RP borrow the entry of N without overwriting N in the table; the number comes
    // back in v and is stored below.
    KeyCode k =
        editField(a, v, unit, changed, {.kind = FieldSequence, .pulse = -1}, {.column = fp.valueCol, .row = fp.row});
    if (changed) {
      std::vector<int> X = diagramPositions(t);
      // Erase, assign, draw: the same order as for the RP step in changeKey, because the mark's
      // position is read from t.RP.
      drawReturnMark(a, X, false);
      t.RP = static_cast<int>(std::clamp<long>(app::roundHalfEven(v), 1, usable(t)));
      drawReturnMark(a, X, t.N > 0);
      drawSequenceValues(a);
      pulse::sendChange(a, {.kind = pulse::ChangeReturnPulse});
    }
    return k;
  }
  if (m.field == FWT || m.field == FN) {
    // v is only the working copy for the entry; editField writes N or WT to the table itself.
    float v = m.field == FWT ? t.WT : t.N;
    return editField(a, v, unit, changed, {.kind = FieldSequence, .field = m.field == FWT ? 1 : 0},
                     {.column = fp.valueCol, .row = fp.row});
  }
  if (m.field == FRT) {
    float v = t.RT.mantissa;
    unit = t.RT.unit;
    return editField(a, v, unit, changed, {.kind = FieldReturnTime}, {.column = fp.valueCol, .row = fp.row});
  }
  // Falls back to pulse 1 before the number is used to index the rows.
  if (m.pulse < 1 || m.pulse > usable(t)) m.pulse = 1;
  pulse::PulseRow& r = t.rows[static_cast<size_t>(m.pulse)];
  if (m.field == FDelay || m.field == FWidth) {
    float v = m.field == FDelay ? r.delay.mantissa : r.width;
    unit = r.delay.unit;
    return editField(a, v, unit, changed,
                     {.kind = FieldPulse, .group = GroupTimes, .field = m.field - FDelay, .pulse = m.pulse},
                     {.column = fp.valueCol, .row = fp.row});
  }
  // MC, AC, FFA and FFB become the channel field numbers 0 to 3.
  const int f = m.field - FMC;
  const int ch[4] = {r.MC, r.AC, r.FA, r.FB};
  float v = static_cast<float>(ch[f]);
  return editField(a, v, unit, changed, {.kind = FieldPulse, .group = GroupChannels, .field = f, .pulse = m.pulse},
                   {.column = fp.valueCol, .row = fp.row});
}

// Returns to the text screen and stops the scope, whatever the pulse output switch says.
void leave(app::App& a) {
  a.pulse->ScreenContext = pulse::ContextMenus;
  a.pc.screen.setMode(0);
  a.graphicsActive = false;
  stopScope(a);
  a.pc.pump.poll();
  a.pc.keyboard.take();  // one key typed ahead is dropped
}

}  // namespace

std::vector<int> diagramPositions(const PulseTable& t) {
  const int n = usable(t);
  // Indexed by pulse number: entry k is the distance from pulse k-1 to pulse k. Even for an empty
  // table there are two entries, so index 1 exists.
  std::vector<double> spacing(static_cast<size_t>(std::max(n, 1)) + 1, 0.0);
  double total = 0;
  for (int k = 2; k <= n; ++k) {
    double d = t.rows[static_cast<size_t>(k)].delay.seconds();
    // A delay that is negative, infinite or not a number counts as 0; otherwise it would spoil the
    // total and with it the scale of all the other pulses.
    spacing[static_cast<size_t>(k)] = std::isfinite(d) && d > 0 ? d : 0;
    total += spacing[static_cast<size_t>(k)];
  }
  // Each pass scales to 610 pixels; spacings raised to 10 pixels make the total grow, so the
  // scale is repeated until it fits 625. With many short delays and one long one the rounding
  // can come to rest above 625 (61 spacings of 10 and one of 17 scale to themselves): a pass
  // that changes nothing ends the repetition, and the diagram then reaches a little further.
  for (int pass = 0; pass < 100 && n >= 2; ++pass) {
    // If all delays are 0 the factor is 1, which avoids a division by zero, and each spacing is
    // then raised to 10 pixels.
    double factor = total > 0 ? total / 610 : 1;
    total = 0;
    bool moved = false;
    for (int k = 2; k <= n; ++k) {
      // Delays of 1 s and 9 s give 10 / 610 as the factor and spacings of 61 and 549. Delays of
      // 0.001 s and 10 s give 0, raised to 10, and 610; the total of 620 fits, so one pass is
      // enough.
      double v = std::max(static_cast<double>(app::roundHalfEven(spacing[static_cast<size_t>(k)] / factor)), 10.0);
      moved = moved || v != spacing[static_cast<size_t>(k)];
      spacing[static_cast<size_t>(k)] = v;
      total += v;
    }
    if (total <= 625 || !moved) break;
  }
  std::vector<int> X(static_cast<size_t>(std::max(n, 1)) + 1, 0);
  // Adds up the spacings into distances from pulse 1, which stays at 0: 61 and 549 place pulses 2
  // and 3 at 61 and 610, shown at x 73 and 622.
  for (int k = 2; k <= n; ++k) X[static_cast<size_t>(k)] = X[static_cast<size_t>(k - 1)] + static_cast<int>(spacing[static_cast<size_t>(k)]);
  return X;
}

void runPulseMonitor(app::App& a) {
  PulseTable& t = a.pulse->table;
  // Checked before the graphics mode is set, so the message appears on the screen the operator
  // came from. The code below relies on there being at least one pulse.
  if (usable(t) <= 0) {
    a.pc.frontend.beep();
    a.pc.screen.printAt(a.screenRows - 1, 25, "TABLE IS EMPTY !");
    app::WaitKey(a);
    a.pc.screen.printAt(a.screenRows - 1, 25, std::string(16, ' '));
    return;
  }
  // A configured mode that isn't known is replaced by mode 9.
  const int mode = plat::screenModeInfo(a.config.screenMode) ? a.config.screenMode : 9;
  a.pc.screen.setMode(mode);
  a.pc.screen.cls();
  // The sequence is downloaded in full before the first key; after that the handlers send only the
  // value that changed.
  pulse::downloadSequence(a, true);
  sig::SignalState& sg = *a.signal;
  sg.pulseOutputSwitch = (a.edition.relaxationMenu == 1 || a.edition.pulseDownload == 0) ? 1 : 0;
  if (sg.pulseOutputSwitch) startScope(a);
  a.AcquisitionStartTime = a.pc.clock.timeOfDay();
  a.pulse->ScreenContext = pulse::ContextLiveChange;
  // Set before the labels are drawn, because useColour looks at it to decide whether colours may
  // be set.
  a.graphicsActive = true;
  a.pc.screen.cls();
  sig::drawPlotFrame(a, sig::SmallWindow);
  Monitor m;
  drawLabels(a);

  for (;;) {
    if (m.pulse > usable(t)) m.pulse = std::max(1, usable(t));
    // The diagram comes before the mark: drawDiagram erases the mark and requests it again, and
    // the next test picks that up in the same pass.
    if (m.wantDiagram) {
      drawDiagram(a, m);
      m.wantDiagram = false;
    }
    if (m.wantMark) {
      std::vector<int> X = diagramPositions(t);
      // The old mark is erased only if the pulse has changed; otherwise the new one is simply
      // drawn over it.
      if (m.markedPulse != m.pulse) drawCurrentMark(a, X, m.markedPulse, false);
      drawCurrentMark(a, X, m.pulse, true);
      m.markedPulse = m.pulse;
      m.wantMark = false;
    }
    if (m.wantValues) {
      drawPulseValues(a, m);
      m.wantValues = false;
    }
    if (m.wantArrow) {
      drawArrow(a, m);
      m.wantArrow = false;
    }

    bool changed = false;
    int oldN = 0;
    // Moving changes m.field, so the field the key was typed in is remembered for the tests that
    // follow.
    const int fieldOfKey = m.field;
    KeyCode k = readKey(a, m, changed, oldN);

    if (changed && fieldOfKey >= FMC && fieldOfKey <= FFB) {
      std::vector<int> X = diagramPositions(t);
      if (fieldOfKey == FMC) {
        // MC can name only channels 1 to 4 and AC only 5 to 8, so redrawing four lines shows both
        // the new peak and the removal of the old one.
        for (int j = 0; j < 4; ++j) drawChannelLine(a, X, j);
      } else if (fieldOfKey == FAC) {
        for (int j = 4; j < 8; ++j) drawChannelLine(a, X, j);
      } else {
        drawChannelLine(a, X, fieldOfKey == FFA ? 8 : 9);
      }
    }
    // editField has already stored a typed delay, and it shifts this pulse and those after it.
    if (fieldOfKey == FDelay) m.wantDiagram = true;
    if (static_cast<int>(t.N) != oldN) {
      drawSequenceValues(a);
      m.wantDiagram = true;
    }
    // A reference to the current settings, not a copy, so the Hold test below sees a change made
    // in between.
    const auto& row = scopeRow(a);
    // While a clear request is pending, a key other than Left, Right, F1 or F10 only answers it:
    // code 0x03 is sent and the key is replaced by Home. This includes Esc, which then moves to
    // PULSE and doesn't leave.
    if (row[device::col::ClearRequest] > 0 && k != key::Left && k != key::Right && k != key::F1 && k != key::F10) {
      a.pc.screen.printAt(19, 59, " ");
      knobKey(a, 0x03);
      k = key::Home;
    }
    const bool arrowKey = k == key::Left || k == key::Right || k == key::CtrlLeft || k == key::CtrlRight;
    if (row[device::col::Hold] > 0 && (fieldOfKey == FRT || fieldOfKey == FVB) && arrowKey) setScope(a, "RD", "");

    switch (k) {
      case key::Up:
      case key::Down:
      case key::PgUp:
      case key::PgDn:
      case key::Home:
      case key::End: moveKey(a, m, k); break;
      case key::Left:
      case key::Right:
      case key::CtrlLeft:
      case key::CtrlRight: changeKey(a, m, k); break;
      case key::Enter:
        // The other fields need no second step, since readKey and editField have stored and sent
        // their values by now; delays and widths still have to reach the rest of their group.
        if (fieldOfKey == FDelay || fieldOfKey == FWidth) enterKey(a, m);
        break;
      case key::F1:
        if (device::instrumentCount(a) == 2) {
          // Steps through the selections 0, 1 and 2 and back to 0.
          a.config.selectedInstrument = (a.config.selectedInstrument + 1) % 3;
          sig::plotSignal(a, false);
        }
        break;
      case key::F3:
        sg.pulseOutputSwitch = sg.pulseOutputSwitch ? 0 : 1;
        if (sg.pulseOutputSwitch) {
          // A scope that is already running is left alone, and the acquisition keeps its start
          // time.
          if (!scopeRunning(a)) {
            startScope(a);
            a.AcquisitionStartTime = a.pc.clock.timeOfDay();
          }
        } else if (scopeRunning(a)) {
          stopScope(a);
        }
        break;
      case key::F4: groupKey(a, m); break;
      case key::F5: knobKey(a, 0x47); break;
      case key::F7: sig::adjustCursors(a, 55, 24, 0, 1); break;
      case key::Esc: leave(a); return;
      default: break;
    }
    // The pulse output switch holds the scope running or stopped after every key.
    if (sg.pulseOutputSwitch && !scopeRunning(a)) {
      // Restarting sets HR to RD, which undoes the HD that stopScope wrote, and then sets the
      // scope running. It also covers a scope that stopped for some other reason while the switch
      // was on.
      setScope(a, "HR", "RD");
      setScope(a, "IS", "RU");
    } else if (!sg.pulseOutputSwitch && scopeRunning(a)) {
      stopScope(a);
    }
  }
}

}  // namespace sequence
