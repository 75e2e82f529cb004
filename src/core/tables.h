#pragma once
// The constant tables built into the program: the fixed texts and layout numbers of the pulse
// screens and the knob codes (the scope value and field tables live with the scope protocol, in
// device/scope_state.h).
// Index ranges are those the screens count with, so that a stored code reads the table directly.
#include <array>
#include <string_view>

namespace app {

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
