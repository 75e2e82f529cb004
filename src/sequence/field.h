#pragma once
// The field editor of the pulse screens: one value of the pulse table edited in place, the key
// that ended the entry returned to the screen, which moves on with it.
#include <string>

#include "platform/keys.h"
#include "pulse/state.h"

namespace app {
struct App;
enum class ColourRole : int;
}

namespace sequence {

// What a field holds: kind 0 N (field 0) or WT (field 1); kind 1 a value of pulse `pulse`
// (group 0: field 0 the delay, 1 the width; group 1, the output channels: field 0 MC, 1 AC,
// 2 FA, 3 FB); kind 2 RT; kind 4 a pulse number (the monitor's current pulse).
enum class FieldKind : int { FieldSequence = 0, FieldPulse = 1, FieldReturnTime = 2, FieldPulseNumber = 4 };
using enum FieldKind;
enum class FieldGroup : int { GroupTimes = 0, GroupChannels = 1 };
using enum FieldGroup;

// One field of the pulse screens, written with the member names: {.kind = FieldPulse,
// .group = GroupTimes, .field = 1, .pulse = p} is the width of pulse p.
struct FieldRef {
  FieldKind kind = FieldSequence;
  FieldGroup group = GroupTimes;
  int field = 0;
  int pulse = 0;
};

// Where a field is shown on the screen.
struct FieldAt {
  int column = 0;
  int row = 0;
};

// Edits one field shown at `at`. `value` (and `unit` for delays and RT) come in as the
// stored value and go out as the entered one; `changed` tells whether anything was entered.
// Entered values are validated with the field-entry rules, stored into the table and sent to a
// running pulse programmer; N and WT are not stored when pulse is -1 (the caller then uses the
// value itself).
KeyCode editField(app::App& a, float& value, pulse::TimeUnit& unit, bool& changed, const FieldRef& ref, FieldAt at);

// The value of a field as the pulse screens show it (digit picture, and the unit name after a
// delay or RT), code page 437.
std::string fieldText(const FieldRef& ref, float value, pulse::TimeUnit unit = pulse::Seconds);

// Text colour of the pulse screens for a colour role; colours are set only on the text screen
// and on colour graphics screens.
void useColour(app::App& a, app::ColourRole role);

// The key wait of the pulse screens (the scope picture stays live on graphics screens).
KeyCode waitKeyLive(app::App& a);

}  // namespace sequence
