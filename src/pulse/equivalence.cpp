// The equivalence group: pulses whose widths (W) or delays (D) are kept equal.
#include <string>

#include "core/app.h"
#include "device/scope.h"
#include "pulse/download.h"
#include "pulse/state.h"
#include "pulse/table.h"

namespace pulse {

bool EquivalenceGroup::contains(int pulse) const {
  for (int i = 0; i < size && i < kMaxMembers; ++i) {
    if (members[i] == pulse) return true;
  }
  return false;
}

bool EquivalenceGroup::add(int pulse) {
  if (size < 0) size = 0;
  if (size >= kMaxMembers) return false;
  members[size++] = pulse;
  return true;
}

namespace {

void setScope(app::App& a, const char* name, const char* value) {
  std::string v = value;
  device::setScopeParameter(a, name, v);
}

int groupSize(const EquivalenceGroup& g) {
  return g.size < 0 ? 0 : (g.size > EquivalenceGroup::kMaxMembers ? EquivalenceGroup::kMaxMembers : g.size);
}

}  // namespace

void setPulseValue(app::App& a, float& value, TimeUnit& unit, ValueKind kind, ValueWhich which, int pulse,
                   bool fromFieldEntry) {
  PulseTable& t = a.pulse->table;
  EquivalenceGroup& g = t.group;
  bool width = kind == KindPulse && which == WhichWidth;
  bool delay = kind == KindPulse && which == WhichDelay;
  bool spreads = !fromFieldEntry && !g.empty() &&
                 ((width && g.kind == GroupWidths) || (delay && g.kind == GroupDelays && pulse != 1)) &&
                 g.contains(pulse);
  if (spreads) {
    ScreenContextCode context = a.pulse->ScreenContext;
    bool live = context == ContextLiveChange || context == ContextSignal;
    bool scopeStopped = false;
    bool gaveUp = false;  // Ctrl+Esc on a record the programmer never confirmed
    float running = value;
    TimeUnit runningUnit = unit;
    for (int i = 0; i < groupSize(g); ++i) {
      int m = g.members[i];
      // Inserting and deleting pulses does not renumber the group: skip numbers past the table.
      if (m < 1 || m > t.count || m >= kPulseSlots) continue;
      if (delay && m == 1) continue;  // pulse 1 has no delay of the sequence
      float v = running;
      TimeUnit u = runningUnit;
      validatePulseValue(a, v, u, kind, which, m, false);
      PulseRow& row = t.rows[m];
      bool differs = width ? v != row.width : (v != row.delay.mantissa || u != row.delay.unit);
      if (differs) {
        if (live && !scopeStopped) {
          // The scope stops and holds while the programmer's records change one by one.
          setScope(a, "IS", "ST");
          setScope(a, "HR", "HD");
          scopeStopped = true;
        }
        if (width) {
          row.width = v;
        } else {
          row.delay = {v, u};
        }
        if (live && !gaveUp) {
          gaveUp = !(width ? sendPulseRecord(a, m) : sendDelayChange(a, m));
        }
        if (context == ContextEditor && a.pulse->editor.redrawPulse) a.pulse->editor.redrawPulse(a, m, true);
      }
      // Pulse 1's own neighbour rule must not carry over to the other members.
      if (m != 1) {
        running = v;
        runningUnit = u;
      }
    }
    if (scopeStopped) {
      setScope(a, "HR", "RD");
      setScope(a, "IS", "RU");
    }
  }
  validatePulseValue(a, value, unit, kind, which, pulse, fromFieldEntry);
}

void copyGroupValue(app::App& a, int pulse) {
  PulseTable& t = a.pulse->table;
  const EquivalenceGroup& g = t.group;
  if (pulse < 1 || pulse > t.count || pulse >= kPulseSlots || !g.contains(pulse)) return;
  // Pulse 1 has no delay of the sequence (its slot is 0): in a D group it neither gives its 0 to
  // the others, which would wipe their delays as the cursor leaves it, nor takes theirs.
  if (g.kind == GroupDelays && pulse == 1) return;
  const PulseRow source = t.rows[pulse];
  for (int i = 0; i < groupSize(g); ++i) {
    int m = g.members[i];
    if (m < 1 || m > t.count || m >= kPulseSlots) continue;
    if (g.kind == GroupDelays && m == 1) continue;
    if (g.kind == GroupWidths) {
      t.rows[m].width = source.width;
    } else if (g.kind == GroupDelays) {
      t.rows[m].delay = source.delay;
    }
  }
}

}  // namespace pulse
