#pragma once
// Drawing the acquired signal on the graphics screen and the numbers that go with it: the plot
// frame with its division ticks, the trace of one or both channels, the cursor lines and their
// read-outs (a voltage at one cursor, a time integral between two), the scaled view of averaged
// values and the channel label; and the one-line entry of numbers with unit letters.
//
// A picture has 20 points per horizontal division and 30 sample steps per vertical division;
// the zero line of a sample lies at 256 - ScopeSettings column 9 (128 plus the vertical
// position). The current window, cursorMode, displayScale, the integral result and the plotted
// point count live in a.signal (signal/state.h); the SignalBuffer and the cursors are App's own.
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace app {
struct App;
}

namespace sig {

// Window index of drawPlotFrame: the entry of PlotWindow.
enum class PlotWindowIndex : int { SmallWindow = 0, LargeWindow = 1 };
using enum PlotWindowIndex;

// Sets the current window from PlotWindow entry `window` and draws its outline (normal colour) and
// ticks: the large window 11 ticks 5 pixels below the bottom and above the top edge and 9 ticks
// 8 pixels left and right of the side edges; the small window ticks below the bottom edge every
// 20 pixels and the same ticks left of its left edge.
void drawPlotFrame(app::App& a, PlotWindowIndex window);
// Fills the inside of the current window with the background colour.
void clearPlotArea(app::App& a);

// Draws the trace of the channels the selected-instrument view names (0 X, 1 Y, 2 both) and
// the cursor lines of cursorMode, in the bright colour; keepArea draws over what is there
// (used while cursors move). Nothing is drawn while pictureNotReady is set. A picture of 2048
// points is drawn as 2000 points, each group of four a vertical stroke at one x (1024 points:
// 1000, groups of two); other counts as 200 points. Sets plottedPoints and
// AcquisitionStartTime.
void plotSignal(app::App& a, bool keepArea);

// The scaled view of averaged values (count = sweeps behind them): moves displayScale back
// into 1..count, or rebuilds the samples as (value - base) x displayScale / count + base / count
// (base: the mean of channel 1's last tenth) and plots them. Writes "scale:" at row 1,
// column 62.
void plotScaled(app::App& a, int count);

// The read-out at (row, column): cursorMode 1 "CURSOR: " and the voltage at cursor 1, cursorMode 2
// "INTEGRAL:" and the time integral between the cursors (volt seconds; negative when cursor 2
// lies left of cursor 1). count above 1 integrates the SignalBuffer values as sums of count
// sweeps; offset 0 takes the samples as centred on 0 (vector results). With view 2 channel 2
// is on `row` and channel 1 on the row above. integral1/integral2 receive both channels'
// integrals (cursorMode 2 only).
void showReadouts(app::App& a, int row, int column, int count, float& integral1, float& integral2,
                  int offset);
void showReadouts(app::App& a, int row, int column, int count, int offset);
// Blanks both read-out lines (when a cursor is shown).
void clearReadouts(app::App& a, int row, int column);
// With two instruments: "SIGNAL " and the channel of the view ("1&2" for both).
void showSignalLabel(app::App& a, int row, int column);

// A number with a unit letter as the last character: "m" x 0.001, "u"/"U" x 1E-6, "k"/"K"
// x 1000, "M" x 1E6; any other last character leaves the leading number as it is.
// "10 m" = 0.01, "2k" = 2000, "5 s" = 5.
double parseValueWithUnit(std::string_view text);

// The one-line field editor: shows `value` at (row, column), starts the entry with startText
// (the key that opened it) and takes keys with a click each, up to maxLength characters;
// Backspace takes one back. A unit letter ("uUmsSkKM") is stored after a blank and ends the
// entry. With numericCheck the part before the first blank must consist of digits, "e", "E",
// "." and "-", or the entry starts again. A non-empty entry becomes `value`.
// Returns 27 for Esc, the key code of an extended key, key::Down for Enter or a unit letter.
KeyCode editLine(app::App& a, int column, int row, std::string& value, int maxLength,
                 bool numericCheck, std::string_view startText);

// The key click: 159 Hz for half a clock tick.
void keyClick(app::App& a);

}  // namespace sig
