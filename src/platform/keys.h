#pragma once
// Key numbers as every screen compares them: the character code for plain keys, the scan
// code x 256 for extended keys (what the PC keyboard delivers as a zero byte and a scan code).
#include <cstdint>

using KeyCode = std::uint16_t;

namespace key {
constexpr KeyCode CtrlE = 5;
constexpr KeyCode Backspace = 8;
constexpr KeyCode Enter = 13;
constexpr KeyCode Esc = 27;
constexpr KeyCode F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00;
constexpr KeyCode F6 = 0x4000, F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400;
constexpr KeyCode Home = 0x4700, Up = 0x4800, PgUp = 0x4900, Left = 0x4B00, Right = 0x4D00;
constexpr KeyCode End = 0x4F00, Down = 0x5000, PgDn = 0x5100, Ins = 0x5200, Del = 0x5300;
// Shift+F1 .. Shift+F10
constexpr KeyCode ShiftF1 = 0x5400, ShiftF2 = 0x5500, ShiftF3 = 0x5600, ShiftF4 = 0x5700,
                  ShiftF5 = 0x5800, ShiftF6 = 0x5900, ShiftF7 = 0x5A00, ShiftF8 = 0x5B00,
                  ShiftF9 = 0x5C00, ShiftF10 = 0x5D00;
constexpr KeyCode CtrlLeft = 0x7300, CtrlRight = 0x7400;
// Ctrl+F5: no screen of the program uses it; the pump takes it as the screenshot key.
constexpr KeyCode CtrlF5 = 0x6200;
// Ctrl+Esc: not a key a PC program normally sees; the frontends deliver it so that the status
// read can offer its trap (the operator's way out of a stuck instrument read).
constexpr KeyCode CtrlEsc = 0x0100;

constexpr KeyCode fn(int n) { return static_cast<KeyCode>(F1 + (n - 1) * 0x100); }
constexpr KeyCode shiftFn(int n) { return static_cast<KeyCode>(ShiftF1 + (n - 1) * 0x100); }
constexpr bool isExtended(KeyCode k) { return (k & 0xFF) == 0 && k != 0; }
}  // namespace key
