#pragma once
// One step up or down of a delay, a width or RT: the arrow keys of the pulse program monitor and
// of the pulse editor's footer. The coarse step changes the leading digit of a time by one, the
// fine step its second digit; widths step by the monitor step sizes.
#include "pulse/state.h"
#include "pulse/table.h"

namespace app {
struct App;
}

namespace pulse {

// which 0 = the delay, 1 = the width of pulse `pulse`; pulse 0 = RT. The new value goes through
// setPulseValue (so a group member spreads it), is stored and sent with sendChange. Returns true
// when a delay of a pulse above 1 changed (the timing diagram must follow).
bool stepUp(app::App& a, bool coarse, ValueWhich which, int pulse);
bool stepDown(app::App& a, bool coarse, ValueWhich which, int pulse);

// The time one step gives, in µs (the unit of the result is µs unless `unit` says otherwise on
// return), before any validation. Exposed for the step table's tests.
float stepTimeUp(float mantissa, TimeUnit& unit, bool coarse);
float stepTimeDown(float mantissa, TimeUnit& unit, bool coarse);

}  // namespace pulse
