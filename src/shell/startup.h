#pragma once
// Start-up: the command line and nmr.ini, the link, the instrument check, the scope settings,
// the default pulse sequence and its download, the busy-wait calibration.
#include <string_view>

namespace app {
struct App;

// Start-up steps 1 to 19, in order; afterwards the program is ready for runMenus (step 20).
void startUp(App& a, std::string_view commandLine);

// The whole program: start-up, then the menus until an exit. Returns the exit status.
int runProgram(App& a, std::string_view commandLine);

}  // namespace app
