// The pulse sequence editor: two columns of pulses with their delays, widths and output
// channels, the sequence parameters in the footer, inserting and deleting pulses, the
// equivalence group, the table test, and the download on leaving.
#include "sequence/editor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "core/app.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "core/tables.h"
#include "device/scope.h"
#include "platform/cp437.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "pulse/steps.h"
#include "pulse/table.h"
#include "sequence/field.h"
#include "sequence/state.h"

namespace sequence {
namespace {

using pulse::PulseTable;

// Footer fields of the cursor: 0 = the cursor is in the table.
enum Footer : int { InTable = 0, FooterN = 1, FooterWT = 2, FooterRP = 3, FooterRT = 4 };

// While `footer` is set, `pulse` and `field` keep their values, so going up out of the footer
// returns to the pulse that was left.
struct Cursor {
  int pulse = 1;
  int field = 0;  // within the field group (a.sequence->editorFieldGroup)
  int footer = InTable;
};

// --- layout ------------------------------------------------------------------------------------

int rowsPerColumn(const app::App& a) { return a.pulseRowsPerColumn == 21 ? 21 : 36; }
int screenLines(const app::App& a) { return rowsPerColumn(a) == 21 ? 25 : 43; }
// Slot s (pulse s + 1): its row and the left edge of its column; false past the second column.
bool slotPlace(const app::App& a, int slot, int& row, int& x0) {
  int r = rowsPerColumn(a);
  if (slot < 0 || slot >= 2 * r) return false;
  // With 21 rows a column, slot 20 (pulse 21) is row 23 on the left and slot 21 (pulse 22) is row
  // 3 of the right column.
  row = slot % r + 3;
  x0 = slot / r == 0 ? 1 : 41;
  return true;
}
bool inLeftColumn(const app::App& a, int pulse) { return pulse - 1 < rowsPerColumn(a); }

// The size bounds an index into `members`, so a damaged value is held to 0..11 before any loop
// uses it.
int groupSize(const pulse::EquivalenceGroup& g) {
  return std::clamp(g.size, 0, pulse::EquivalenceGroup::kMaxMembers);
}

constexpr int kTimeOffsets[2] = {4, 14};
constexpr int kChannelOffsets[4] = {24, 27, 30, 33};

// The masks keep any field number inside the offset arrays: two time fields, four channel fields.
int fieldColumn(int x0, FieldGroup group, int field) {
  return x0 + (group == GroupTimes ? kTimeOffsets[field & 1] : kChannelOffsets[field & 3]);
}

// --- drawing -------------------------------------------------------------------------------------

void drawPulseNumber(app::App& a, int n) {
  const PulseTable& t = a.pulse->table;
  int row = 0, x0 = 0;
  // Numbers outside the table draw nothing, so callers may pass 0 for "no pulse", as the main loop
  // does with `starred` and with an RP of 0.
  if (n < 1 || n > t.count || !slotPlace(a, n - 1, row, x0)) return;
  a.pc.screen.printAt(row, x0, app::pictureText(n, "###") + (n == t.RP && t.N > 0 ? "*" : " "));
}

// Draws one whole row from the table. The value rules reach it through the redraw hook too, so it
// checks the pulse number itself.
void drawPulse(app::App& a, int n, bool highlighted) {
  const PulseTable& t = a.pulse->table;
  int row = 0, x0 = 0;
  if (n < 1 || n > t.count || n >= pulse::kPulseSlots || !slotPlace(a, n - 1, row, x0)) return;
  const pulse::PulseRow& p = t.rows[n];
  plat::Screen& s = a.pc.screen;
  useColour(a, highlighted ? app::BrightText : app::NormalText);
  drawPulseNumber(a, n);
  s.printAt(row, x0 + 4, fieldText({.kind = FieldPulse, .group = GroupTimes}, p.delay.mantissa, p.delay.unit));
  s.printAt(row, x0 + 14, fieldText({.kind = FieldPulse, .group = GroupTimes, .field = 1}, p.width) + cp437(" µs"));
  const int channels[4] = {p.MC, p.AC, p.FA, p.FB};
  for (int f = 0; f < 4; ++f) {
    s.printAt(row, fieldColumn(x0, GroupChannels, f),
              fieldText({.kind = FieldPulse, .group = GroupChannels, .field = f}, static_cast<float>(channels[f])));
  }
  // The double rules between the two columns belong to the rows of the right column and are drawn
  // along with them.
  if (x0 == 41) s.printAt(row, 36, "\xBA \xBA \xBA");
  useColour(a, app::NormalText);
}

// Where footer field f (1..4) is: the slots after the last pulse.
bool footerPlace(const app::App& a, int f, int& row, int& x0) { return slotPlace(a, a.pulse->table.count + f - 1, row, x0); }

// Only the values of RP and RT. Without a loop (N = 0) they are overwritten with blanks, while
// their labels stay.
void drawFooterRpRt(app::App& a) {
  const PulseTable& t = a.pulse->table;
  int row = 0, x0 = 0;
  if (footerPlace(a, FooterRP, row, x0))
    a.pc.screen.printAt(row, x0 + 7, t.N > 0 ? app::pictureText(t.RP, "###") + "   " : std::string(6, ' '));
  if (footerPlace(a, FooterRT, row, x0))
    a.pc.screen.printAt(row, x0 + 7,
                        t.N > 0 ? fieldText({.kind = FieldReturnTime}, t.RT.mantissa, t.RT.unit) : std::string(8, ' '));
}

void drawFooter(app::App& a) {
  const PulseTable& t = a.pulse->table;
  // RP 0 means no loop part, and then the whole footer is absent. The Down key in `tableKey` keeps
  // the cursor out of it by the same test.
  if (t.RP <= 0) return;
  int row = 0, x0 = 0;
  plat::Screen& s = a.pc.screen;
  useColour(a, app::NormalText);
  // The footer follows the last pulse: with 5 pulses, N takes slot 5 (row 8) and RT slot 8 (row
  // 11).
  if (footerPlace(a, FooterN, row, x0)) s.printAt(row, x0 + 4, "N=" + fieldText({.kind = FieldSequence}, t.N));
  if (footerPlace(a, FooterWT, row, x0))
    s.printAt(row, x0 + 4, "WT=" + fieldText({.kind = FieldSequence, .field = 1}, t.WT) + " s");
  if (footerPlace(a, FooterRP, row, x0)) s.printAt(row, x0 + 4, "RP=");
  if (footerPlace(a, FooterRT, row, x0)) s.printAt(row, x0 + 4, "RT=");
  drawFooterRpRt(a);
}

void drawGroup(app::App& a) {
  const PulseTable& t = a.pulse->table;
  const pulse::EquivalenceGroup& g = t.group;
  if (g.empty() || (g.kind != pulse::GroupWidths && g.kind != pulse::GroupDelays)) return;
  // The kind is its letter's character code, so the cast gives the letter. A width group of pulses
  // 2, 3 and 5 shows as "W:2=3=5".
  std::string s(1, static_cast<char>(g.kind));
  s += ":";
  for (int i = 0; i < groupSize(g); ++i) {
    if (i) s += "=";
    s += std::to_string(g.members[static_cast<size_t>(i)]);
  }
  // The slot after the last pulse, or after the footer when the footer takes that slot.
  int row = 0, x0 = 0;
  // With 5 pulses the list goes to slot 9 (row 12) below a footer, or to slot 5 (row 8) without
  // one.
  if (slotPlace(a, t.count + (t.RP > 0 ? 4 : 0), row, x0)) a.pc.screen.printAt(row, x0 + 4, s);
}

void drawTable(app::App& a) {
  plat::Screen& s = a.pc.screen;
  useColour(a, app::NormalText);
  s.cls();
  s.printAt(1, 1, " No  DELAY      WIDTH   OUTPUT CH.       No  DELAY      WIDTH   OUTPUT CH.                              RF D  FA FB                             RF D  FA FB");
  for (int n = 1; n <= a.pulse->table.count; ++n) drawPulse(a, n, false);
  drawFooter(a);
  drawGroup(a);
  s.printAt(screenLines(a), 1, "\x1A\x18\x19\x1B" "select  F1-test   F2-insert  F3-delete  F4-equ  ESC-exit   File:" + a.pulse->table.fileName);
}

// --- the hooks the value rules redraw through ----------------------------------------------------

void hookRedrawPulse(app::App& a, int pulse, bool highlighted) { drawPulse(a, pulse, highlighted); }
void hookRedrawFooter(app::App& a) { drawFooter(a); }
void hookRedrawTable(app::App& a) { drawTable(a); }

// --- actions -------------------------------------------------------------------------------------

void setScope(app::App& a, const char* name, const char* value) {
  std::string v = value;
  device::setScopeParameter(a, name, v);
}

// Shows the table afresh; false with an empty table (the editor then returns).
bool redraw(app::App& a, Cursor& c, int savedPulse) {
  PulseTable& t = a.pulse->table;
  // In this context a value check that does not come from a field entry returns at once, so a
  // half-finished table is not corrected while it is edited.
  a.pulse->ScreenContext = pulse::ContextEditor;
  a.sequence->editorFieldGroup = GroupTimes;
  // Deleting the last pulse can leave RP one past the end: with 5 pulses and RP 5, deleting pulse
  // 5 leaves 4 pulses, and RP becomes 4 here.
  if (t.RP > t.count) t.RP = t.count;
  if (t.count <= 0) {
    a.pc.screen.print("TABLE IS EMPTY !");
    a.pc.frontend.beep();
    return false;
  }
  // The pulse the cursor was on gives its value to its group before the table is drawn and before
  // the cursor moves to `savedPulse`, so the new drawing shows the spread value.
  if (c.footer == InTable) pulse::copyGroupValue(a, c.pulse);
  if (a.pc.screen.graphics()) a.pc.screen.setMode(0);
  a.graphicsActive = false;
  a.pc.screen.setTextRows(screenLines(a));
  // Prompts elsewhere are placed from `screenRows`, such as the trigger question two lines above
  // the bottom, so it must match the text rows just set.
  a.screenRows = screenLines(a);
  drawTable(a);
  // A `savedPulse` of 0, as on the first pass, puts the cursor on pulse 1.
  c.pulse = savedPulse >= 1 ? std::min(savedPulse, t.count) : 1;
  c.field = 0;
  c.footer = InTable;
  return true;
}

// The group copy has to come before the move, because it starts from the pulse being left. Staying
// on the same pulse copies nothing.
void leaveRow(app::App& a, Cursor& c, int pulse) {
  if (pulse != c.pulse) pulse::copyGroupValue(a, c.pulse);
  c.pulse = pulse;
}

// The order of the fields across a row: delay, width, MC, AC, FA, FB.
int fieldIndex(const app::App& a, const Cursor& c) { return a.sequence->editorFieldGroup == GroupTimes ? c.field : 2 + c.field; }
// The inverse of `fieldIndex`: 3 becomes the channel group with field 1, which is AC.
void setFieldIndex(app::App& a, Cursor& c, int i) {
  a.sequence->editorFieldGroup = i < 2 ? GroupTimes : GroupChannels;
  c.field = i < 2 ? i : i - 2;
}

void insertPulse(app::App& a, Cursor& c, int& saved) {
  PulseTable& t = a.pulse->table;
  int cur = c.pulse;
  // Two limits apply: the usable maximum, and 64 as the last storage slot, which keeps the write
  // to `n + 1` below inside the array.
  if (t.count >= std::min(a.maxPulseCount, pulse::kPulseSlots - 1)) return;
  saved = cur;
  // Runs from the end downwards so that each row is copied before it is overwritten.
  for (int n = t.count; n > cur; --n) t.rows[n + 1] = t.rows[n];
  t.rows[cur + 1] = t.rows[cur];
  // The new pulse is a copy placed after the current one. A delay of 0, as the first pulse of the
  // default table has, would start both at the same moment, so the copy gets 4 in its own unit.
  if (t.rows[cur + 1].delay.mantissa == 0) t.rows[cur + 1].delay.mantissa = 4;
  // RP keeps naming the same pulse: with RP 5, an insert after pulse 3 makes it 6. An insert after
  // the return pulse itself leaves RP alone, and the new pulse falls inside the loop.
  if (cur < t.RP) ++t.RP;
  ++t.count;
}

void deletePulse(app::App& a, Cursor& c, int& saved) {
  PulseTable& t = a.pulse->table;
  int cur = c.pulse;
  // The last remaining pulse cannot be deleted; an empty table would end the editor.
  if (t.count <= 1) return;
  // The cursor stays on the number, which now names the following pulse. Only when the last pulse
  // goes does it move up one.
  saved = cur == t.count ? t.count - 1 : cur;
  for (int n = cur; n < t.count; ++n) t.rows[n] = t.rows[n + 1];
  t.rows[t.count] = pulse::PulseRow{};
  // When the return pulse itself is deleted, RP keeps its number and so names the pulse that moved
  // up. `redraw` limits it if that was the last one.
  if (cur < t.RP) --t.RP;
  --t.count;
}

// After an insert or delete the pulse at the cursor gives its width or delay to its group;
// nothing reaches the pulse programmer, which gets the changed table on leaving.
void spreadAfterEdit(app::App& a, int pulseNo) {
  PulseTable& t = a.pulse->table;
  if (pulseNo < 1 || pulseNo > t.count) return;
  // With this context and no field entry, validation leaves the values as they are and puts no
  // question about neighbours to the operator.
  a.pulse->ScreenContext = pulse::ContextEditor;
  pulse::PulseRow& r = t.rows[pulseNo];
  pulse::setPulseValue(a, r.delay.mantissa, r.delay.unit, pulse::KindPulse, pulse::WhichDelay, pulseNo, false);
  pulse::TimeUnit unused = pulse::Seconds;
  pulse::setPulseValue(a, r.width, unused, pulse::KindPulse, pulse::WhichWidth, pulseNo, false);
}

void groupEntry(app::App& a) {
  PulseTable& t = a.pulse->table;
  if (t.count <= 1) return;
  int lastRow = 0, x0 = 0;
  if (!slotPlace(a, t.count - 1, lastRow, x0)) return;
  // The question covers the row of the last pulse and the entry goes one line below. The full
  // redraw after F4 restores both.
  const int r = lastRow + 1;
  const int x = inLeftColumn(a, t.count) ? 5 : 45;
  plat::Screen& s = a.pc.screen;
  s.printAt(r - 1, x, "equival. Width/Delay");
  KeyCode k = app::WaitKey(a);
  // Small letters count as capitals. Larger key codes are left alone, since `toupper` is defined
  // only for character values.
  if (k < 128) k = static_cast<KeyCode>(std::toupper(k));
  s.printAt(r, x, std::string(20, ' '));
  // The old group is gone from here on, so any key other than W or D, an empty line, or a line
  // naming no valid pulse removes the group.
  t.group.clear();
  if (k != 'W' && k != 'D') {
    s.printAt(r - 1, x, std::string(20, ' '));
    return;
  }
  s.locate(r, x);
  s.print(std::string(1, static_cast<char>(k)) + ":");
  std::string line = app::ReadEntry(a, "", app::EntryKind::Text, {.noQuestionMark = true, .stayOnLine = true});
  s.printAt(r - 1, x, std::string(20, ' '));
  s.printAt(r, x, std::string(static_cast<size_t>(80 - x), ' '));
  if (line.empty()) return;
  GroupList list = parseGroupLine(line, t.count);
  if (list.size == 0) return;
  t.group.kind = static_cast<pulse::GroupKind>(k);  // the letter's character code
  for (int i = 0; i < list.size; ++i) t.group.add(list.members[i]);
}

// Keys the table and the footer share.
enum class Outcome { Stay, Redraw, Leave };

Outcome commonKey(app::App& a, KeyCode k, Cursor& c, int& saved) {
  PulseTable& t = a.pulse->table;
  switch (k) {
    case key::F1:
      // The check needs this context: in the editor context `validatePulseValue` would skip every
      // value. It also makes corrections show through the redraw hooks.
      a.pulse->ScreenContext = pulse::ContextTableCheck;
      pulse::normalizeTable(a);
      a.pulse->ScreenContext = pulse::ContextEditor;
      saved = c.pulse;
      app::ShowMessage(a, 22);
      return Outcome::Redraw;
    case key::F2:
      insertPulse(a, c, saved);
      spreadAfterEdit(a, saved);
      return Outcome::Redraw;
    case key::F3:
      deletePulse(a, c, saved);
      spreadAfterEdit(a, saved);
      return Outcome::Redraw;
    case key::F4:
      groupEntry(a);
      return Outcome::Redraw;
    case key::CtrlE:
      // Starts a loop only where there is none: the cursor's pulse becomes the return pulse with
      // one repetition, and the redraw brings up the footer.
      if (t.RP != 0) return Outcome::Stay;
      t.RP = c.pulse;
      t.WT = 1.024f;
      t.N = 1;
      return Outcome::Redraw;
    case key::Esc: return Outcome::Leave;
    default: return Outcome::Stay;
  }
}

void tableKey(app::App& a, KeyCode k, Cursor& c) {
  PulseTable& t = a.pulse->table;
  const int R = rowsPerColumn(a);
  switch (k) {
    case key::Up:
      if (c.pulse > 1) leaveRow(a, c, c.pulse - 1);
      else pulse::copyGroupValue(a, c.pulse);
      break;
    case key::Down:
      // The value spreads even when the cursor stays on the last pulse or goes into the footer.
      pulse::copyGroupValue(a, c.pulse);
      if (c.pulse < t.count) {
        c.pulse++;
      } else if (t.RP > 0) {
        c.footer = FooterN;
      }
      break;
    case key::Right: {
      int i = fieldIndex(a, c);
      if (i < 5) {
        setFieldIndex(a, c, i + 1);
      } else if (inLeftColumn(a, c.pulse) && c.pulse + R <= t.count) {
        // Moves to the same line of the right column, at its first field: with 21 rows, from pulse
        // 3 to pulse 24.
        leaveRow(a, c, c.pulse + R);
        setFieldIndex(a, c, 0);
      }
      break;
    }
    case key::Left: {
      int i = fieldIndex(a, c);
      if (i > 0) {
        setFieldIndex(a, c, i - 1);
      } else if (!inLeftColumn(a, c.pulse)) {
        leaveRow(a, c, c.pulse - R);
        setFieldIndex(a, c, 5);
      }
      break;
    }
    case key::Home: leaveRow(a, c, 1); break;
    case key::End: leaveRow(a, c, t.count); break;
    case key::Enter:
      // Enter runs through the times only: delay, width, then the delay of the next pulse. In the
      // channel fields it does not move the cursor.
      if (a.sequence->editorFieldGroup != GroupTimes) break;
      if (c.field == 0) {
        c.field = 1;
      } else if (c.pulse < t.count) {
        leaveRow(a, c, c.pulse + 1);
        c.field = 0;
      }
      break;
    default: break;
  }
}

void footerKey(app::App& a, KeyCode k, Cursor& c) {
  PulseTable& t = a.pulse->table;
  pulse::TimeUnit unused = pulse::Seconds;
  switch (k) {
    case key::Up: c.footer = c.footer == FooterN ? InTable : c.footer - 1; break;
    case key::Down:
      // RP and RT can be reached only with N above 0, since their values are blank otherwise.
      if (c.footer == FooterN) c.footer = FooterWT;
      else if (c.footer == FooterWT && t.N > 0) c.footer = FooterRP;
      else if (c.footer == FooterRP) c.footer = FooterRT;
      break;
    case key::Home:
    case key::End: c.footer = InTable; break;
    case key::Right:
    case key::Left: {
      bool up = k == key::Right;
      switch (c.footer) {
        case FooterN: t.N = up ? std::min(t.N + 1, 9999.0f) : std::max(t.N - 1, 0.0f); break;
        case FooterWT:
          t.WT = up ? t.WT * 2 : t.WT / 2;
          // Passed as a field entry, because the editor context would otherwise leave the value
          // unrounded. Doubling 1.024 s gives 2.048 s, which becomes 2.0 s; doubling 64 s gives
          // 128 s, which becomes 131.072 s, a power of two in ms.
          pulse::validatePulseValue(a, t.WT, unused, pulse::KindSequence, pulse::WhichWT, 0, true);
          pulse::sendChange(a, {.kind = pulse::ChangeSequence, .part = 1});
          break;
        // The lower limit is 1, because RP 0 would mean no loop and take the footer away.
        case FooterRP: t.RP = up ? std::min(t.RP + 1, t.count) : std::max(t.RP - 1, 1); break;
        // Pulse 0 selects RT. The coarse step takes 10 µs up to 20 µs or down to 9 µs, and the
        // step functions store and send it themselves.
        case FooterRT: up ? pulse::stepUp(a, true, pulse::WhichDelay, 0) : pulse::stepDown(a, true, pulse::WhichDelay, 0); break;
        default: break;
      }
      drawFooter(a);
      break;
    }
    default: break;
  }
}

// Lets the operator edit the field under the cursor; returns the key that ended it.
KeyCode editCurrent(app::App& a, Cursor& c) {
  PulseTable& t = a.pulse->table;
  bool changed = false;
  int row = 0, x0 = 0;
  if (c.footer == InTable) {
    // A pulse without a place on the screen cannot be edited; the Esc returned here ends the
    // editor in the normal way.
    if (!slotPlace(a, c.pulse - 1, row, x0)) return key::Esc;
    pulse::PulseRow& p = t.rows[c.pulse];
    const FieldGroup group = a.sequence->editorFieldGroup;
    const int col = fieldColumn(x0, group, c.field);
    float v = 0;
    pulse::TimeUnit u = pulse::Seconds;
    if (group == GroupTimes) {
      v = c.field == 0 ? p.delay.mantissa : p.width;
      u = p.delay.unit;
    } else {
      const int channels[4] = {p.MC, p.AC, p.FA, p.FB};
      v = static_cast<float>(channels[c.field & 3]);
    }
    return editField(a, v, u, changed, {.kind = FieldPulse, .group = group, .field = c.field, .pulse = c.pulse},
                     {.column = col, .row = row});
  }
  // The footer can run past the second column: with 21 rows a column and 40 pulses, RP would need
  // slot 42, but the last one is 41. The cursor then goes back to the table.
  if (!footerPlace(a, c.footer, row, x0)) {
    c.footer = InTable;
    return 0;
  }
  pulse::TimeUnit unit = pulse::Seconds;
  switch (c.footer) {
    case FooterN: {
      float v = t.N;
      return editField(a, v, unit, changed, {.kind = FieldSequence}, {.column = x0 + 6, .row = row});
    }
    case FooterWT: {
      float v = t.WT;
      return editField(a, v, unit, changed, {.kind = FieldSequence, .field = 1}, {.column = x0 + 7, .row = row});
    }
    case FooterRP: {
      // RP is typed with the rules of N; the value then names a pulse of the table.
      float v = static_cast<float>(t.RP);
      KeyCode k = editField(a, v, unit, changed, {.kind = FieldSequence, .pulse = -1}, {.column = x0 + 7, .row = row});
      if (changed) {
        long rp = app::roundHalfEven(v);
        // Halves round to even, so 2.5 names pulse 2. The limits then keep RP on an existing
        // pulse, and 0 cannot be entered here.
        t.RP = static_cast<int>(std::clamp<long>(rp, 1, t.count));
        drawFooterRpRt(a);
        pulse::sendChange(a, {.kind = pulse::ChangeReturnPulse});
      } else {
        drawFooterRpRt(a);
      }
      return k;
    }
    default: {
      float v = t.RT.mantissa;
      unit = t.RT.unit;
      return editField(a, v, unit, changed, {.kind = FieldReturnTime}, {.column = x0 + 7, .row = row});
    }
  }
}

void leave(app::App& a) {
  // The table is normalized before the download, so the pulse programmer gets the corrected
  // values, including a trigger pulse the operator may be asked for.
  a.pulse->ScreenContext = pulse::ContextTableCheck;
  pulse::normalizeTable(a);
  pulse::downloadSequence(a, true);
  a.pc.pump.poll();
  a.pc.keyboard.take();  // one key typed ahead is dropped
  setScope(a, "RD", "  ");
  // Cleared only after `normalizeTable`, which still redraws through the hooks. Left in place, a
  // later table check from another screen would draw editor rows there.
  a.pulse->editor = {};
  a.screenRows = 25;
  a.pc.screen.setTextRows(25);
}

// The number a text starts with ([+-]digits[.digits][E[+-]digits]); false when it starts with none.
bool leadingNumber(const std::string& text, double& v) {
  auto digitsFrom = [&](size_t i) {
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i;
  };
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t intEnd = digitsFrom(i);
  size_t end = intEnd;
  if (end < text.size() && text[end] == '.') end = digitsFrom(end + 1);
  // No digits at all: an empty text, a lone sign or a lone point. ".5" and "5." pass.
  if (end == i || (end == i + 1 && text[i] == '.')) return false;
  if (end < text.size() && (text[end] == 'E' || text[end] == 'e')) {
    size_t e = end + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    size_t expEnd = digitsFrom(e);
    // The exponent counts only when digits follow it, so "3E" and "3E+" both read as 3.
    if (expEnd > e) end = expEnd;
  }
  return app::parseNumber(text.substr(0, end), v) && std::isfinite(v);
}

}  // namespace

// Blanks, commas and "=" all separate. With 8 pulses, "3, 5=5 9" gives 3 and 5: the second 5 is a
// repeat and 9 is beyond the table. The typed order is kept.
GroupList parseGroupLine(const std::string& line, int count) {
  std::string s = line;
  for (char& ch : s) {
    if (ch == ' ' || ch == ',') ch = '=';
  }
  GroupList list;
  size_t pos = 0;
  // `pos` ends one past the size after the last item, which stops the loop; a full list stops it
  // too, and further numbers are dropped.
  while (pos <= s.size() && list.size < pulse::EquivalenceGroup::kMaxMembers) {
    size_t end = s.find('=', pos);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;  // "==" is one separator
    // The number at the start of the item, as a typed number reads; anything else names no pulse.
    double v = 0;
    if (!leadingNumber(item, v)) continue;
    long n = app::roundHalfEven(v);
    if (n < 1 || n > count) continue;
    bool known = false;
    for (int i = 0; i < list.size; ++i) known = known || list.members[i] == n;
    if (!known) list.members[list.size++] = static_cast<int>(n);
  }
  return list;
}

// Each pass edits one field and then acts on the key that ended the entry. Changes go into the
// table directly, and there is no way out that restores the old one.
void runPulseEditor(app::App& a) {
  setScope(a, "IS", "ST");
  setScope(a, "HR", "HD");
  // The order must match the members of `EditorHooks`: pulse, footer, table.
  a.pulse->editor = {hookRedrawPulse, hookRedrawFooter, hookRedrawTable};
  Cursor c;
  int saved = 0;
  int starred = 0;  // the pulse whose number shows the return mark
  bool needRedraw = true;
  for (;;) {
    if (needRedraw) {
      if (!redraw(a, c, saved)) {
        // With an empty table nothing is normalized or downloaded, but the hooks must still be
        // taken back.
        a.pulse->editor = {};
        return;
      }
      needRedraw = false;
      // The new drawing already shows the mark in the right place, so there is no old one to
      // remove.
      starred = 0;
    }
    PulseTable& t = a.pulse->table;
    // The return mark follows RP and N; the pulse that had it loses it.
    if (starred != t.RP) drawPulseNumber(a, starred);
    // Drawn on every pass, since a change of N between 0 and above switches the mark on or off
    // without RP changing.
    drawPulseNumber(a, t.RP);
    starred = t.RP;
    // An N just stepped or typed may have crossed 0, which shows or blanks the values of RP and
    // RT.
    if (c.footer == FooterN) drawFooterRpRt(a);
    KeyCode k = editCurrent(a, c);
    // The shared keys come first, so the function keys and Esc act the same in the table and in
    // the footer. Only keys that give `Stay` go on to the cursor handling.
    Outcome o = commonKey(a, k, c, saved);
    if (o == Outcome::Leave) break;
    if (o == Outcome::Redraw) {
      needRedraw = true;
      continue;
    }
    if (c.footer == InTable) {
      tableKey(a, k, c);
    } else {
      footerKey(a, k, c);
    }
  }
  leave(a);
}

}  // namespace sequence
