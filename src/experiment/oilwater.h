#pragma once
// The oil/water content screens: the menu, the resonance adjustment (also the relaxation menu's
// F10), the calibration with the standard sample and the content measurement of the samples.
// Each screen shows the live short picture of the scope until a key acts, and ends on the text
// screen after ending the scope's averaging (byte 51).
#include <string_view>

namespace app {
struct App;
}

namespace experiment {

inline constexpr std::string_view kCalibrationFile = "CALIBRAT.PLS";

// The oil/water content menu (the opening menu's F2 when relaxationEdition is 0); returns on Esc.
void OilWaterMenu(app::App& a);
// The resonance adjustment on the sequence loaded (RESONANC.PLS): Left and Right set the time
// base to 200 µs and 20 µs per division; Esc leaves.
void ResonanceAdjustment(app::App& a);
// The calibration with the standard sample on pulse file `file`: the vertical position and the
// averages set by the arrow keys; Enter asks for the mass, measures, sets the calibration
// factor and adds the calibration to CALIBRAT.DTA; Esc leaves without calibrating.
void Calibration(app::App& a, std::string_view file);
// The content measurement of one sample after the other on pulse file `file`: Up and Down set
// the averages, F1 the wait time, F2 the sample number; Enter asks for the mass, measures,
// shows the content against the calibration factor and appends it to CONTENT.DTA; Esc leaves.
void ContentMeasurement(app::App& a, std::string_view file);

}  // namespace experiment
