#pragma once
// The constant tables built into the program: the fixed texts and layout numbers of the pulse
// screens, the knob codes, and (from the scope protocol) the scope value and field tables.
// Index ranges are those the screens count with, so that a stored code reads the table directly.
#include <array>
#include <string_view>

#include "device/scope_state.h"

namespace app {

// The scope value tables and the scope field tables live with the scope protocol
// (device/scope_state.h); they are named here too so that every screen finds the constant tables
// in one place.
using device::HoldOffTable;
using device::ScopeChoiceCodes;
using device::ScopeChoiceLabels;
using device::ScopeFieldNames;
using device::ScopeFieldPositions;
using device::TimeBaseTable;
using device::VerticalBaseTable;

// Time units of the pulse sequence, by unit code 0 s, 1 ms, 2 µs (code page 437 bytes: µ is
// 0xE6), each two characters wide so that columns of times line up.
inline constexpr std::array<std::string_view, 3> UnitNames = {"s ", "ms", "\xE6s"};

// Digit pictures of the pulse screens, indexed [kind][precision].
inline constexpr std::array<std::array<std::string_view, 2>, 2> PrintFormats = {{
    {"####", "####.###"},
    {"###.##", "##.##"},
}};

// Pulse table screen: first column of the left and right half, the field offsets of delay and
// width within a half, and the offsets of the four output fields.
inline constexpr std::array<int, 2> PulseTableColumns = {1, 41};
inline constexpr std::array<int, 4> PulseFieldOffsets = {4, 14, 0, 0};
inline constexpr std::array<int, 4> PulseOutputFieldOffsets = {24, 27, 30, 33};

// Front-panel knob key codes: the delivered set and the alternative one (edition switch
// altKnobCodes).
inline constexpr std::array<int, 4> KnobCodesDelivered = {1, 113, 97, 81};
inline constexpr std::array<int, 4> KnobCodesAlternative = {113, 97, 81, 65};

}  // namespace app
