#pragma once
// The data processing menu and the screens behind it: a stored signal shown for review or for
// conversion, one signal file or a numbered set of them reviewed, a signal converted to a
// table of points for the relaxation fits, and the menu of signal and result files.
#include <string>
#include <string_view>

#include "platform/keys.h"
#include "signal/state.h"

namespace app {
struct App;
}

namespace processing {

// Channel choice of the signal display.
enum class ChannelView : int { BothChannels = 0, ChannelX = 1, ChannelY = 2, VectorSum = 3 };
using enum ChannelView;
// Display mode of ShowSignalFile.
enum class DisplayMode : int { ConversionDisplay = 2, ReviewDisplay = 3 };
using enum DisplayMode;

// The data processing menu. `key` is the caller's escape status: Esc on entry returns at once,
// Esc here sets it. calledFromExperimentMenu: F10 simply returns; otherwise F10 opens the
// experiment program menu and leaves when that ends with Esc. The digit 0 also leaves.
void DataProcessingMenu(app::App& a, KeyCode& key, bool calledFromExperimentMenu);

// Shows a signal file on the graphics screen (the large plot window, scope panel, file name and
// comment) and waits: Up and Down double and halve the display scale; with two channels and a
// Single, Average or Cyclops signal F1 to F4 choose channel X, Y, the vector sum or both and
// show the file again. Returns 1 on any other key, 0 on Esc or when the file cannot be loaded.
// sampleCount receives the file's sample count; channelView is in and out. In the conversion
// display the chosen channel ends in channel X's values. offerPulseTable: the file's pulse table is
// offered for loading (LoadSignalFile). mode (when given) receives the file's processing mode.
//
// The vector sum of a Single signal is the magnitude of both channels with each channel's
// samples referenced to the mean of its last tenth; it is shown in channel X (samples and
// values) and leaves the acquisition sums alone.
int ShowSignalFile(app::App& a, std::string_view fileName, DisplayMode displayMode, long& sampleCount,
                   ChannelView& channelView, bool offerPulseTable, sig::ProcessingMode* mode = nullptr);

void ReviewSignalFile(app::App& a);
void ReviewSignalSet(app::App& a);
// F5 and F6: a signal file converted to TEMP.RES (t, 0, the local integral, 0) and fitted.
void ConvertSignalToTable(app::App& a, bool alphaMode);
void DataFilesMenu(app::App& a);

// ---- the conversion alone -----------------------------------------------------------------------

// Writes the table of `points` points (1..300) of the signal in SignalBuffer channel X, with
// the given scale, to TEMP.RES. `mode` and `view` say what channel X holds: the values of a
// signal file of that processing mode (ModeNone: of a picture) as ShowSignalFile left them for
// the view. A picture's values and an average's are referenced to the picture's zero line; a
// Cyclops combination has none; magnitudes (Average Vector, Cyclops Vector, or the vector sum
// view) have their zero at 0, and a Cyclops one sums four pictures a cycle. Every table is in
// volt seconds of one picture. Returns false when the file could not be written (the error
// went to the error handler; AbortStatus 61 for a full disk).
bool writeSignalTable(app::App& a, int points, long sampleCount, sig::ProcessingMode mode = sig::ModeNone,
                      ChannelView view = ChannelX);

}  // namespace processing
