#pragma once
// The screenshot key, Ctrl+F5: the current text or graphics screen, pixel for pixel as the
// window shows it, written as a PNG for lab notebooks and reports.
#include <string>

namespace app {
struct App;

// Writes the screen to "nmr-YYYYMMDD-HHMMSS.png" (date and time of the program's clock; "-2",
// "-3" ... when that name is taken) in the directory NMR_SHOT_DIR names, else in the work
// directory; clicks, and leaves one diary line with the file's name. Nothing on the screen
// changes. Returns the path written, or "" when it could not be written (then the bell rings
// and the diary says so).
std::string saveScreenshot(App& a);

// Lets Ctrl+F5 take a screenshot wherever the program waits.
void installScreenshotKey(App& a);

}  // namespace app
