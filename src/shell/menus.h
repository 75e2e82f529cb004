#pragma once
// The menu shell: the opening menu, the main menu with its function dispatch, the experiment
// program menu, and the exits that hand over to an outer command script through marker files.
#include <string_view>

#include "platform/keys.h"

namespace app {
struct App;

// The top level after start-up: the automatic start function when one was given, else the
// opening menu; then the main menu, again and again. Never returns: the program ends by
// throwing ProgramEnd from one of the exits.
[[noreturn]] void runMenus(App& a);

// The opening menu; returns when the operator chooses F3 (on to the main menu).
void openingMenu(App& a);
// The main menu loop; returns when Esc leads back to the top level (opening or relaxation menu).
// automaticStart: the first pass takes its key from AppConfig::startFunction without drawing.
void mainMenu(App& a, bool automaticStart = false);
// The experiment program menu. `key` is the main menu's key variable: when it is already Esc
// the menu returns at once, and Esc here sets it to 27.
void experimentProgramMenu(App& a, KeyCode& key, bool fromDataProcessing);

// User exit 1 or 2 and the MR imaging exit: save TEMP.PLS, set the scope ready and running,
// write the marker, end.
[[noreturn]] void userExit(App& a, int n);
[[noreturn]] void imagingExit(App& a);

}  // namespace app
