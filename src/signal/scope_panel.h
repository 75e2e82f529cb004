#pragma once
// The pieces the signal screens share: the scope panel with the nine scope settings at the left
// of the large plot window and its fixed labels, the interactive setting of the measuring
// cursors, and the key wait of the pulse screens that keeps the scope picture and settings live
// (the scope strip at the right of the screen).
#include <string>

#include "platform/keys.h"

namespace app {
struct App;
}

namespace sig {

// Picture length of the signal screens: short pictures (PS, 200 points) or long ones (PL).
enum class PictureLength : int { LongPicture = 0, ShortPicture = 1 };
using enum PictureLength;

// The text the scope panel shows for a setting (name one of ScopeFieldNames, text as
// getScopeParameter gives it). Choice fields give their label ("%" for a code in no table);
// VB " 500mV/div", " 20V/div  "; HB " 2µs/div" padded to 15 characters, with " x 10" or " x 5"
// for the long length when the picture has 2048 or 1024 points (a screen division then holds
// ten or five picture divisions). Code page 437 (µ is 0xE6).
std::string scopeFieldText(app::App& a, int field, const std::string& text, PictureLength length);
// The nine scope fields at their ScopeFieldPositions, each read with getScopeParameter.
void showScopePanel(app::App& a, PictureLength length);
// The large plot window and the fixed labels of the panel ("OSC", "SIGNAL:", "TRIGGER:", ...).
void drawMonitorLabels(app::App& a);

// The interactive cursor setting, read-outs at (row, column) ("SET " before them). When a
// cursor is shown it is taken away instead (read-outs blanked, cursorMode 0). Otherwise one
// cursor appears: Left/Right move it by 10 points, Ctrl+Left/Ctrl+Right by 1 (four times as far
// on 2048-point pictures), within 1 .. point count - 1; F8 switches between one cursor (moving
// cursor 1) and two (moving cursor 2, integral read-out); F7 and Enter keep the cursors, Esc
// takes them away. count and offset as for showReadouts.
void adjustCursors(app::App& a, int column, int row, int count, int offset);

// One refresh of the scope strip of the pulse screens (signal label, HOLD/READY, PULSE ON/OFF,
// VB, HB, VP, trigger record mode, read-outs) and of the short picture while the instrument
// does not hold. Returns the key read meanwhile (0 when none); Ctrl+Esc during the status read
// gives Esc (SequencePeriod is then set back to 0.1). Does nothing with ScreenContext 0.
KeyCode scopeStrip(app::App& a);

// The key wait of the pulse screens: with live set on a graphics screen the scope strip is
// refreshed while no key comes. Ends with a key click and returns the key.
KeyCode waitKeyWithScope(app::App& a, bool live);

}  // namespace sig
