#pragma once
// The value rules of the pulse table: units, limits and rounding of times, widths, N and WT;
// the rules between neighbouring pulses; the output channel rules; the equivalence group; the
// trigger rule; the whole-table normalization and the sequence period.
#include "pulse/state.h"

namespace app {
struct App;
}

namespace pulse {

// What a value is: kind 0 a sequence parameter (which 0 = N, 1 = WT), kind 1 a value of pulse
// `pulse` (which 0 = delay, 1 = width), kind 2 RT.
enum class ValueKind : int { KindSequence = 0, KindPulse = 1, KindReturnTime = 2 };
using enum ValueKind;
enum class ValueWhich : int { WhichN = 0, WhichWT = 1, WhichDelay = 0, WhichWidth = 1 };
using enum ValueWhich;

// The pure rules, without neighbours or operator (steps of the time rule up to the rounding).
void normalizeTime(float& mantissa, TimeUnit& unit);  // the time rule up to the rounding
float normalizeWaitTime(float waitS);
float normalizeRepetitions(float n);
int normalizeMC(int mc);
int normalizeAC(int ac);
int normalizeFlag(int flag);

// Normalizes one value in place: for times `unit` is the value's unit (in and out), for widths,
// N and WT it is not used. In the pulse editor (ScreenContext 1) a call that does not come from
// a field entry leaves the value alone: the editor validates the whole table on test and exit.
// The neighbour rule may ask the operator and may change the neighbouring value in the table.
void validatePulseValue(app::App& a, float& value, TimeUnit& unit, ValueKind kind, ValueWhich which, int pulse,
                        bool fromFieldEntry);
// validatePulseValue, and without field entry the value also goes to the other members of the
// equivalence group. The caller stores the returned value into the pulse itself.
void setPulseValue(app::App& a, float& value, TimeUnit& unit, ValueKind kind, ValueWhich which, int pulse,
                   bool fromFieldEntry);
// Gives the width (W group) or the delay with its unit (D group) of a member to every member.
void copyGroupValue(app::App& a, int pulse);

// Makes sure one pulse triggers the scope (AC 5), asking the operator for it when none does.
void ensureTriggerPulse(app::App& a);
// Validates the whole table (after loading, before a test, leaving the editor, saving).
void normalizeTable(app::App& a);
// SequencePeriod and ScanTime; in the live-change context the period is shown too.
void computeSequencePeriod(app::App& a);

}  // namespace pulse
