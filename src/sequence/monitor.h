#pragma once
// The pulse program monitor: the running sequence as a timing diagram on the graphics screen,
// the values of one pulse and of the sequence, the main scope settings and the live signal;
// every change goes to the pulse programmer at once.
#include <vector>

namespace app {
struct App;
}
namespace pulse {
struct PulseTable;
}

namespace sequence {

// The screen; returns on Esc. With an empty table it shows "TABLE IS EMPTY !" and returns.
void runPulseMonitor(app::App& a);

// X(k) of pulses 1..count (index 0 unused) in pixels from the left end of the diagram: the
// delays scaled to 610 pixels, each spacing at least 10, rescaled until the total is at most 625.
std::vector<int> diagramPositions(const pulse::PulseTable& t);

}  // namespace sequence
