// The field editor shared by the pulse editor and the pulse program monitor.
#include "sequence/field.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/numtext.h"
#include "core/tables.h"
#include "platform/screen.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "pulse/table.h"
#include "signal/scope_panel.h"

namespace sequence {
namespace {

// The picture does double duty: fieldText formats the value with it, and editField takes its
// length as the limit for typed characters and as the width to blank before an entry.
struct Picture {
  std::string_view digits;
  bool withUnit;
};

// The monitor's RP entry passes FieldSequence with field 0, so it gets the four-digit picture of
// N; a pulse number reaches the same picture through the default branch.
Picture pictureOf(const FieldRef& ref) {
  switch (ref.kind) {
    case FieldSequence: return {ref.field == 0 ? "####" : "####.###", false};
    case FieldPulse:
      if (ref.group == GroupChannels) return {"#", false};
      return {ref.field == 0 ? "###.##" : "##.##", ref.field == 0};
    case FieldReturnTime: return {"###.##", true};
    default: return {"####", false};
  }
}

// Only a pulse's delay and RT carry a unit that the letters S, M and U can change. WT and the
// width have fixed units and are tested separately below.
bool isTimeField(const FieldRef& f) {
  return f.kind == FieldReturnTime || (f.kind == FieldPulse && f.group == GroupTimes && f.field == 0);
}
bool isWaitTime(const FieldRef& f) { return f.kind == FieldSequence && f.field == 1; }
bool isWidth(const FieldRef& f) { return f.kind == FieldPulse && f.group == GroupTimes && f.field == 1; }

// Leaves the colour at NormalText, so that text the screens print afterwards doesn't inherit the
// highlight.
void draw(app::App& a, const FieldRef& ref, float value, pulse::TimeUnit unit, FieldAt at, bool highlighted) {
  useColour(a, highlighted ? app::BrightText : app::NormalText);
  a.pc.screen.printAt(at.row, at.column, fieldText(ref, value, unit));
  useColour(a, app::NormalText);
}

// The number at the start of a typed text, as far as it reads as one ("." alone is 0).
double leadingValue(const std::string& text) {
  std::string digits;
  bool point = false;
  for (char c : text) {
    if (c == '.') {
      // A second point ends the number: "1.2.3" reads as 1.2.
      if (point) break;
      point = true;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      break;
    }
    digits += c;
  }
  double v = 0;
  if (digits.empty() || digits == ".") return 0;
  app::parseNumber(digits, v);
  return v;
}

// The cells a field's entry may write on, kept so that leaving the entry puts back what stood
// beside the value (a unit name, the blank before it) before the value is drawn again.
class FieldCells {
 public:
  FieldCells(const plat::Screen& s, int row, int column, int length) : row_(row), column_(column) {
    for (int c = column; c < column + length && c <= 80; ++c) cells_.emplace_back(s.charAt(row, c), s.attrAt(row, c));
  }
  int length() const { return static_cast<int>(cells_.size()); }
  // Text written from the field's start, cut at the field's end.
  void write(plat::Screen& s, const std::string& text) const {
    s.printAt(row_, column_, text.substr(0, std::min(text.size(), cells_.size())));
  }
  void restore(plat::Screen& s) const {
    const int fg = s.foreground(), bg = s.background();
    for (size_t i = 0; i < cells_.size(); ++i) {
      const auto [ch, attr] = cells_[i];
      if (s.graphics()) s.color(attr & 0x0F);
      else s.color(attr & 0x0F, (attr >> 4) & 0x07);
      s.printAt(row_, column_ + static_cast<int>(i), std::string(1, static_cast<char>(ch)));
    }
    s.color(fg, bg);
  }

 private:
  int row_, column_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> cells_;
};

// MC takes the output channels 1 to 4, AC 5 to 8, and the flags 0 or 1; 0 switches an output off.
// The monitor relies on this split when it redraws only four channel lines after a change of MC or
// AC.
bool channelKeyAccepted(int field, KeyCode k) {
  switch (field) {
    case 0: return k >= '0' && k <= '4';
    case 1: return k == '0' || (k >= '5' && k <= '8');
    default: return k == '0' || k == '1';
  }
}

// A channel is a single digit, so one key is the whole entry: an accepted digit is stored and sent
// at once, without Enter. Another key, such as a cursor key, leaves the row alone and goes back to
// the screen with `changed` false.
KeyCode editChannel(app::App& a, float& value, bool& changed, const FieldRef& ref, FieldAt at) {
  const int field = ref.field;
  const int pulse = ref.pulse;
  pulse::PulseTable& t = a.pulse->table;
  draw(a, ref, value, pulse::Seconds, at, true);
  a.pulse->ScreenContext = pulse::ContextLiveChange;
  KeyCode k = waitKeyLive(a);
  changed = false;
  // The pulse is checked against both the table's count and the array size before it indexes the
  // rows.
  if (channelKeyAccepted(field, k) && pulse >= 1 && pulse <= t.count && pulse < pulse::kPulseSlots) {
    int v = k - '0';
    if (field >= 2 && pulse == t.count) v = 0;  // the flags of the last pulse stay low
    pulse::PulseRow& r = t.rows[pulse];
    // The order must match the field numbers of FieldRef: 0 MC, 1 AC, 2 FA, 3 FB.
    int* slots[] = {&r.MC, &r.AC, &r.FA, &r.FB};
    *slots[field] = v;
    value = static_cast<float>(v);
    changed = true;
    draw(a, ref, value, pulse::Seconds, at, true);
    pulse::sendChange(a, {.kind = pulse::ChangePulse, .which = 1, .pulse = pulse});
    return k;
  }
  draw(a, ref, value, pulse::Seconds, at, false);
  return k;
}

}  // namespace

std::string fieldText(const FieldRef& ref, float value, pulse::TimeUnit unit) {
  Picture p = pictureOf(ref);
  // Channels and pulse numbers are whole numbers and are formatted as long; the other fields are
  // formatted as float, even with a picture that has no decimals.
  std::string s = (ref.kind == FieldPulse && ref.group == GroupChannels) || ref.kind == FieldPulseNumber
                      ? app::pictureText(static_cast<long>(value), p.digits)
                      : app::pictureText(value, p.digits);
  if (p.withUnit) {
    const int u = static_cast<int>(unit);
    // A unit outside 0 to 2 shows the name at index 2, which keeps the array index in range.
    s += app::UnitNames[static_cast<size_t>(u < 0 || u > 2 ? 2 : u)];
  }
  return s;
}

void useColour(app::App& a, app::ColourRole role) {
  if (!a.graphicsActive || a.colourDisplay) a.pc.screen.color(app::colourOf(a, role));
}

KeyCode waitKeyLive(app::App& a) { return sig::waitKeyWithScope(a, true); }

KeyCode editField(app::App& a, float& value, pulse::TimeUnit& unit, bool& changed, const FieldRef& ref, FieldAt at) {
  const auto [kind, group, field, pulse] = ref;
  const auto [column, row] = at;
  changed = false;
  if (kind == FieldPulse && group == GroupChannels) return editChannel(a, value, changed, ref, at);

  pulse::PulseTable& t = a.pulse->table;
  draw(a, ref, value, unit, at, true);

  KeyCode k = 0;
  if (a.pulse->ScreenContext == pulse::ContextEditor) {
    // Before any entry a key already typed is taken at once: holding a cursor key scrolls
    // through the table without the field entry's wait.
    a.pc.pump.poll();
    if (a.pc.keyboard.hit()) {
      k = a.pc.keyboard.take();
      if (k == key::Up || k == key::Down || k == key::Enter) {
        draw(a, ref, value, unit, at, false);
        return k;
      }
    }
  }
  a.pulse->ScreenContext = pulse::ContextLiveChange;
  if (k == 0) k = waitKeyLive(a);

  Picture p = pictureOf(ref);
  const size_t formatLength = p.digits.size();
  const size_t maxChars = formatLength + (isWidth(ref) ? 1 : 0);
  // The entry writes only on the field: its picture, the blank after it and its unit letter
  // where it has one. A width's sixth character stands on the blank before " µs".
  plat::Screen& scr = a.pc.screen;
  const FieldCells cells(scr, row, column, static_cast<int>(formatLength + 1 + (p.withUnit ? 1 : 0)));
  cells.write(scr, std::string(formatLength + 1 + (p.withUnit ? 1 : 0), ' '));

  // A full entry takes no more characters (the bell says so): the keys that follow stay in
  // this field instead of running on into the next ones; any other key ends it.
  std::string text;
  for (;;) {
    if ((k >= '0' && k <= '9') || k == '.') {
      if (text.size() >= maxChars) {
        a.pc.frontend.beep();
      } else {
        text += static_cast<char>(k);
        cells.write(scr, text + " ");
      }
    } else if (k == key::Backspace) {
      if (!text.empty()) text.pop_back();
      cells.write(scr, text + "  ");
    } else {
      break;
    }
    k = waitKeyLive(a);
  }

  float v = static_cast<float>(leadingValue(text));
  pulse::TimeUnit u = unit;
  bool letter = false;
  const KeyCode upper = (k < 128) ? static_cast<KeyCode>(std::toupper(k)) : k;
  if (isTimeField(ref)) {
    if (upper == 'S') u = pulse::Seconds, letter = true;
    if (upper == 'M') u = pulse::Milliseconds, letter = true;
    if (upper == 'U') u = pulse::Microseconds, letter = true;
  } else if (isWaitTime(ref)) {
    if (upper == 'S' || upper == 'M') letter = true;
  } else if (isWidth(ref)) {
    if (upper == 'U') letter = true;
  }
  if (letter) k = key::Enter;
  if (v > 0 && key::isExtended(k)) k = key::Enter;

  const bool zeroAllowed = kind == FieldSequence;
  if (text.empty() || (v == 0 && !zeroAllowed)) v = value;  // an empty entry (or 0) keeps the value
  if (letter && upper == 'M' && isWaitTime(ref)) v /= 1000;

  const bool typed = !text.empty() || letter;
  // Left and Right after an entry that changed nothing leave the value to the screen's steps;
  // anything that differs from the stored value is validated before it is stored.
  const bool unchanged = v == value && u == unit;
  if (typed && !(unchanged && (k == key::Left || k == key::Right))) {
    // The field numbers of N and WT, and of a pulse's delay and width, are their value numbers.
    const auto which = static_cast<pulse::ValueWhich>(field);
    switch (kind) {
      case FieldSequence: pulse::setPulseValue(a, v, u, pulse::KindSequence, which, 0, true); break;
      case FieldPulse: pulse::setPulseValue(a, v, u, pulse::KindPulse, which, pulse, true); break;
      case FieldReturnTime: pulse::setPulseValue(a, v, u, pulse::KindReturnTime, pulse::WhichDelay, 0, true); break;
      default: break;
    }
  }
  if (typed) {
    changed = true;
    value = v;
    if (isTimeField(ref)) unit = u;
    switch (kind) {
      case FieldPulse:
        if (pulse >= 1 && pulse <= t.count && pulse < pulse::kPulseSlots) {
          if (field == 0) {
            t.rows[pulse].delay = {v, u};
          } else {
            t.rows[pulse].width = v;
          }
          pulse::sendChange(a, {.kind = pulse::ChangePulse, .part = field, .pulse = pulse});
        }
        break;
      case FieldReturnTime:
        t.RT = {v, u};
        pulse::sendChange(a, {.kind = pulse::ChangeReturnTime});
        break;
      case FieldSequence:
        if (pulse != -1) {
          (field == 0 ? t.N : t.WT) = v;
          pulse::sendChange(a, {.kind = pulse::ChangeSequence, .part = field});
        }
        break;
      default: break;
    }
  }
  cells.restore(scr);
  draw(a, ref, value, unit, at, false);
  return k;
}

}  // namespace sequence
