#pragma once
// Start-up: the command line and nmr.ini, the link, the instrument check, the scope settings,
// the default pulse sequence and its download, the busy-wait calibration.
#include <string_view>

namespace app {
struct App;

// The start-up, in the order the instrument needs it; afterwards the program is ready for
// runMenus.
void startUp(App& a, std::string_view commandLine);

// The whole program: start-up, then the menus until an exit. Returns the exit status.
int runProgram(App& a, std::string_view commandLine);

}  // namespace app
