// The value rules of the pulse table, the trigger rule, the whole-table normalization and the
// sequence period.
#include "pulse/table.h"

#include <cmath>
#include <string>

#include "core/app.h"
#include "core/numtext.h"
#include "core/prompts.h"
#include "device/scope_state.h"
#include "device/state.h"
#include "platform/cp437.h"
#include "pulse/download.h"
#include "pulse/encoding.h"
#include "pulse/state.h"

namespace pulse {
namespace {

// A unit outside the three (a damaged table) counts as the nearest one.
int clampUnit(TimeUnit unit) {
  int u = static_cast<int>(unit);
  return u < 0 ? 0 : (u > 2 ? 2 : u);
}

double unitFactorUs(TimeUnit unit) {
  switch (static_cast<TimeUnit>(clampUnit(unit))) {
    case Seconds: return 1e6;
    case Milliseconds: return 1e3;
    default: return 1;
  }
}

// Pulses that exist in storage, whatever a damaged table claims.
int usableCount(const PulseTable& t) {
  if (t.count < 0) return 0;
  return t.count < kPulseSlots ? t.count : kPulseSlots - 1;
}

bool neighbourRuleApplies(const app::App& a, bool fromFieldEntry) {
  return !fromFieldEntry || a.pulse->ScreenContext == ContextLiveChange;
}

// A neighbour of the value being validated was changed by the operator's Yes: the editor's table
// shows it at once while checking, and a running pulse programmer gets its record again.
enum class Changed { Width, Delay, ReturnTime };
void neighbourChanged(app::App& a, Changed what, int pulse) {
  auto& hooks = a.pulse->editor;
  if (a.pulse->ScreenContext == ContextTableCheck) {
    if (what == Changed::ReturnTime) {
      if (hooks.redrawFooter) hooks.redrawFooter(a);
    } else if (hooks.redrawPulse) {
      hooks.redrawPulse(a, pulse, false);
    }
  } else if (a.pulse->ScreenContext == ContextLiveChange) {
    switch (what) {
      case Changed::Width: sendPulseRecord(a, pulse); break;
      case Changed::Delay: sendDelayChange(a, pulse); break;
      case Changed::ReturnTime: sendLastRecord(a); break;
    }
  }
}

std::string pulseNumberText(int n) { return std::to_string(n); }

// Delays and RT: the time rule, then the neighbour rule and whole microseconds. Returns true
// when the operator's No changed the value itself.
bool validateTime(app::App& a, float& value, TimeUnit& unit, bool returnTime, int pulse, bool fromFieldEntry) {
  PulseTable& t = a.pulse->table;
  normalizeTime(value, unit);
  bool ownChanged = false;
  if (unit == Microseconds && neighbourRuleApplies(a, fromFieldEntry)) {
    int n = usableCount(t);
    // A pulse starts at least 2.5 µs after the previous one has ended.
    if (returnTime && n >= 1) {
      PulseRow& last = t.rows[n];
      if (last.width + 2.5 > value) {
        if (app::ShowMessage(a, 11, pulseNumberText(n)) == 1) {
          last.width = static_cast<float>(value - 2.5);
          neighbourChanged(a, Changed::Width, n);
        } else {
          value = static_cast<float>(last.width + 3.0);
          ownChanged = true;
        }
      }
    } else if (!returnTime && pulse > 1 && pulse <= n) {
      PulseRow& prev = t.rows[pulse - 1];
      if (prev.width + 2.5 > value) {
        if (app::ShowMessage(a, 11, pulseNumberText(pulse - 1)) == 1) {
          prev.width = static_cast<float>(value - 2.5);
          neighbourChanged(a, Changed::Width, pulse - 1);
        } else {
          value = static_cast<float>(prev.width + 3.0);
          ownChanged = true;
        }
      }
    }
  }
  if (unit == Microseconds) {
    // Delays and RT in microseconds are whole microseconds, 3 µs the shortest.
    value = std::trunc(value);
    if (value < 3) value = 3;
  }
  return ownChanged;
}

// round(width) + 3 µs, as the correction of the following time; 110 when that passes 100.
float followingTimeFor(float width) {
  long m = nearest(width) + 3;
  return m > 100 ? 110.0f : static_cast<float>(m);
}

bool validateWidth(app::App& a, float& value, int pulse, bool fromFieldEntry) {
  PulseTable& t = a.pulse->table;
  if (!(value >= 0.25f)) {  // also a value that is no number
    value = 0.25f;
    return false;
  }
  if (value > 99.99f) {
    value = 99.99f;
    app::ShowMessage(a, 18);
  }
  bool ownChanged = false;
  int n = usableCount(t);
  if (neighbourRuleApplies(a, fromFieldEntry) && pulse >= 1 && pulse <= n) {
    if (pulse < n) {
      TimeValue& next = t.rows[pulse + 1].delay;
      double d = next.microseconds() - 2.5;
      if (value > d) {
        if (app::ShowMessage(a, 10, pulseNumberText(pulse + 1)) == 1) {
          // The unit stays, but the correction is a time in µs: a delay held in ms (or, before
          // the table is normalized, in s) takes it converted, not as 110 ms or 23 s.
          next.mantissa = static_cast<float>(followingTimeFor(value) / unitFactorUs(next.unit));
          neighbourChanged(a, Changed::Delay, pulse + 1);
        } else {
          value = static_cast<float>(d);
          ownChanged = true;
        }
      }
    } else {
      double d = t.RT.microseconds() - 2.5;
      if (value > d) {
        if (t.N > 0) {
          if (app::ShowMessage(a, 26) == 1) {
            t.RT = {followingTimeFor(value), Microseconds};
            neighbourChanged(a, Changed::ReturnTime, 0);
          } else {
            value = static_cast<float>(d);
            ownChanged = true;
          }
        } else {
          // Without a loop RT is not played: it follows the width without a question.
          t.RT = {followingTimeFor(value), Microseconds};
        }
      }
    }
  }
  if (!(value >= 0.25f)) value = 0.25f;
  return ownChanged;
}

}  // namespace

// The sequence installed at start-up: one pulse of 1 µs on RF channel 1 that triggers the scope.
PulseTable::PulseTable() {
  PulseRow& first = rows[1];
  first.delay = {0, Microseconds};
  first.width = 1;
  first.MC = 1;
  first.AC = 5;
}

double TimeValue::microseconds() const { return static_cast<double>(mantissa) * unitFactorUs(unit); }
double TimeValue::seconds() const { return microseconds() * 1e-6; }

void normalizeTime(float& mantissa, TimeUnit& unit) {
  double v = mantissa;
  if (std::isnan(v)) v = 0;
  if (v > 1e30) v = 1e30;
  TimeUnit u = static_cast<TimeUnit>(clampUnit(unit));
  while (v < 0.1 && u != Microseconds) {
    v *= 1000;
    u = u == Seconds ? Milliseconds : Microseconds;
  }
  if (u == Microseconds && v < 3) v = 3;  // 3 µs is the shortest time
  if (u == Microseconds && v > 99.99) {
    v /= 1000;
    u = Milliseconds;
  }
  if (u == Milliseconds && v > 99.99) {
    v /= 1000;
    u = Seconds;
  }
  if (u == Seconds && v > 99) {  // 99 s is the longest time
    mantissa = 99;
    unit = Seconds;
    return;
  }
  // Two significant digits at most. The limits are compared in single precision, as the
  // mantissa is kept: 0.99 s stored as a single is not above 0.99 and stays 0.99 s.
  const float single = static_cast<float>(v);
  if (single > 9.99f) {
    v = std::nearbyint(v);
  } else if (single > 0.99f) {
    v = std::nearbyint(v * 10) / 10;
  } else {
    v = std::nearbyint(v * 100) / 100;
  }
  if (v > 99) v = 99;  // 99.5 µs to 99.99 µs stay in µs as 99
  mantissa = static_cast<float>(v);
  unit = u;
}

float normalizeWaitTime(float waitS) {
  double wt = waitS;
  if (std::isnan(wt) || wt < 0.001) return 0.001f;
  if (wt > 115) {
    // Long waits are powers of two milliseconds: the prescaler divides by 2^s.
    double m = wt * 1000;
    constexpr double kLongest = 8388608.0;  // 2^23 ms
    if (m > kLongest) return static_cast<float>(kLongest / 1000);
    double k = std::nearbyint(std::log2(m));
    return static_cast<float>(std::ldexp(1.0, static_cast<int>(k)) / 1000);
  }
  int d = static_cast<int>(std::floor(std::log10(wt * 1000)));
  if (d > 4) return 99.0f;
  if (d > 1) {
    // 10 ms steps below 1 s, 0.1 s below 10 s, 1 s below 100 s.
    double step = std::pow(10.0, d - 4);
    double rounded = std::nearbyint(wt / step) * step;
    // 99.5 s and more would round to 100 s: a wait the header no longer plays and the prescaler
    // does not yet take over, so the sequence would repeat without any wait.
    return static_cast<float>(rounded > 99 ? 99.0 : rounded);
  }
  return static_cast<float>(std::nearbyint(wt * 1000) / 1000);
}

float normalizeRepetitions(float n) {
  if (std::isnan(n) || n < 0) return 0;
  return n > 9999 ? 9999.0f : n;
}

int normalizeMC(int mc) { return (mc >= 0 && mc <= 4) ? mc : 0; }
int normalizeAC(int ac) { return (ac == 0 || (ac >= 5 && ac <= 8)) ? ac : 0; }
int normalizeFlag(int flag) { return (flag == 0 || flag == 1) ? flag : 0; }

void validatePulseValue(app::App& a, float& value, TimeUnit& unit, ValueKind kind, ValueWhich which, int pulse,
                        bool fromFieldEntry) {
  // The editor checks the whole table on test and exit, not while the cursor moves.
  if (a.pulse->ScreenContext == ContextEditor && !fromFieldEntry) return;
  bool ownChanged = false;
  switch (kind) {
    case KindSequence:
      if (which == WhichN) {
        value = normalizeRepetitions(value);
      } else {
        value = normalizeWaitTime(value);
      }
      return;
    case KindPulse:
      ownChanged = which == WhichDelay ? validateTime(a, value, unit, false, pulse, fromFieldEntry)
                                       : validateWidth(a, value, pulse, fromFieldEntry);
      break;
    case KindReturnTime:
      ownChanged = validateTime(a, value, unit, true, 0, fromFieldEntry);
      break;
    default:
      return;
  }
  if (ownChanged && a.pulse->ScreenContext == ContextTableCheck) {
    auto& hooks = a.pulse->editor;
    if (kind == KindReturnTime) {
      if (hooks.redrawFooter) hooks.redrawFooter(a);
    } else if (hooks.redrawPulse) {
      hooks.redrawPulse(a, pulse, false);
    }
  }
}

void ensureTriggerPulse(app::App& a) {
  PulseTable& t = a.pulse->table;
  int n = usableCount(t);
  int trigger = 0;
  for (int p = 1; p <= n; ++p) {
    if (t.rows[p].AC == 5) {
      trigger = p;
      break;
    }
  }
  if (trigger > 0) {
    if (t.rows[trigger].width < 1.0f) app::ShowMessage(a, 12);
  } else if (n > 0) {
    int row = a.screenRows - 2;
    a.pc.screen.locate(row, 15);
    double answer = app::ReadNumber(
        a, "No pulse in trigger channel 5! Specify trigger pulse no.: ", {.noQuestionMark = true, .stayOnLine = true});
    a.pc.screen.printAt(row, 15, std::string(60, ' '));
    int p = (answer >= 1 && answer <= n) ? static_cast<int>(nearest(answer)) : 1;
    t.rows[p].AC = 5;
    if (t.rows[p].width < 1.0f) app::ShowMessage(a, 12);
    sendPulseRecord(a, p);
    if (a.pulse->ScreenContext == ContextEditor && a.pulse->editor.redrawTable) a.pulse->editor.redrawTable(a);
  }
  computeSequencePeriod(a);
}

void normalizeTable(app::App& a) {
  PulseTable& t = a.pulse->table;
  if (t.count > kPulseSlots - 1) t.count = kPulseSlots - 1;
  if (t.count <= 0) {
    t.count = 0;
    t.RP = 0;
    return;
  }
  for (int p = 1; p <= t.count; ++p) {
    PulseRow& row = t.rows[p];
    validatePulseValue(a, row.delay.mantissa, row.delay.unit, KindPulse, WhichDelay, p, false);
    TimeUnit unused = Seconds;
    validatePulseValue(a, row.width, unused, KindPulse, WhichWidth, p, false);
    row.MC = normalizeMC(row.MC);
    row.AC = normalizeAC(row.AC);
    row.FA = normalizeFlag(row.FA);
    row.FB = normalizeFlag(row.FB);
  }
  if (t.RP < 0) t.RP = 0;
  if (t.RP > t.count) t.RP = t.count;
  TimeUnit unused = Seconds;
  validatePulseValue(a, t.N, unused, KindSequence, WhichN, 0, false);
  validatePulseValue(a, t.WT, unused, KindSequence, WhichWT, 0, false);
  // The flag outputs of the last pulse would stay set through the wait.
  t.rows[t.count].FA = 0;
  t.rows[t.count].FB = 0;
  ensureTriggerPulse(a);
}

void computeSequencePeriod(app::App& a) {
  PulseTable& t = a.pulse->table;
  int count = usableCount(t);
  double n = static_cast<double>(nearest(t.N));
  double p = 0;
  for (int k = 1; k <= count; ++k) p += t.rows[k].delay.seconds();
  p += n * t.RT.seconds();
  double loop = 0;
  for (int k = t.RP < 1 ? 1 : t.RP; k <= count; ++k) loop += t.rows[k].delay.seconds();
  p = n * loop + p + t.WT;
  if (!(p >= 0.1)) p = 0.1;
  a.SequencePeriod = p;

  const auto& scope = a.device->scope;
  int instrument = scope.currentInstrument == 1 ? 1 : 0;
  int code = scope.ScopeSettings[instrument][device::col::TimeBase];
  double perDivision = (code >= 0 && code + 1 <= device::kTimeBaseEntries) ? device::TimeBaseTable[code + 1] : 0.0;
  // 2048 points at 20 points per division.
  a.ScanTime = perDivision * 2048 / 20 + 1.1 * p;

  if (a.pulse->ScreenContext == ContextLiveChange) {
    std::string line = "total seq. period " + cp437("≈ ") + app::pictureText(p, "####.#") + " s" + std::string(28, ' ');
    a.pc.screen.printAt(a.screenRows - 1, 23, line);
  }
}

}  // namespace pulse
