#pragma once
// The signal monitor: the operator's live oscilloscope screen. The ORB-Scope's picture in the
// large plot window with the scope panel beside it, and two rows of function-key labels: the
// upper bar chooses a group (1 OSC.TRIGGER, 2 OSC.SIGNAL, 3 FUNCTIONS, 4 PC SIGNALS, 5 PULSE),
// the lower bar holds the group's keys F6 to F10. From here the operator presses the scope's
// front panel keys, switches the processing modes and starts their runs, sets the cursors,
// starts and stops the sequence, changes one pulse value, stores the signal and hands it to
// FELIX or MATLAB.
#include <string_view>

namespace app {
struct App;
}

namespace sig {

// Labels of the key bars.
enum class KeyBar : int { UpperBar = 1, LowerBar = 2 };
using enum KeyBar;

// The monitor screen; returns when the operator leaves it with Esc, or ends the program on a
// confirmed exit to FELIX or MATLAB.
void runSignalMonitor(app::App& a);

// Draws (colour: the bright graphics colour) or removes (colour 0) the frame around label k
// (1..5) of the upper or lower key bar.
void highlightKeyLabel(app::App& a, int k, int colour, KeyBar bar);

// Switches processing mode `wanted` on, or off when it is the current mode: the lower label of
// the old mode loses its frame, the new one gets it and the knob hint. Every change stops the
// sequence and holds the scope.
void toggleProcessingMode(app::App& a, int& mode, int wanted, bool& hint);

// The block limit of an answer to "Enter max number of averages": the largest power of two not
// above the answer's leading number, within 1..128 ("100" 64, "500" 128, "0" 1).
int blockLimitFromAnswer(std::string_view answer);

}  // namespace sig
