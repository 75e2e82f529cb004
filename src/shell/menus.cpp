// The menus and the program exits. The outer command script (tools/nmr-session) reads the marker
// files these exits leave and starts the named program, then this one again.
#include "shell/menus.h"

#include <string>

#include "core/app.h"
#include "core/diary.h"
#include "core/exits.h"
#include "core/prompts.h"
#include "device/link.h"
#include "device/scope.h"
#include "pulse/files.h"
#include "pulse/state.h"
#include "sequence/state.h"

namespace app {

namespace {

// Every menu starts from the text screen with no pulse record pending and the pulse table
// changes kept from the pulse programmer.
void menuScreen(App& a, pulse::ScreenContextCode screenContext) {
  if (a.pc.screen.graphics()) a.pc.screen.setMode(0);
  a.graphicsActive = false;
  a.pulse->downloadRecord = {};
  a.pulse->ScreenContext = screenContext;
}

void deleteImageFile(App& a) {
  if (a.pc.fs.exists("image.grf")) a.pc.fs.remove("image.grf");
}

void setScope(App& a, std::string_view name, std::string value) { device::setScopeParameter(a, name, value); }

// The end of the exits: the scope is left ready and running for the program that follows.
[[noreturn]] void leaveWithMarker(App& a, std::string_view marker) {
  setScope(a, "RD", "  ");
  setScope(a, "IS", "RU");
  writeMarkerFile(a, marker);
  endProgram(a);
}

// Automatic start 5: straight into the pulse program monitor with the imaging sequence, and
// back to the imaging program afterwards.
[[noreturn]] void automaticImagingStart(App& a) {
  pulse::loadPulseFile(a, "IMAGE.PLS", true);
  if (a.AbortStatus == 1) endProgram(a);
  enter(a.screens.pulseProgramMonitor, a);
  pulse::savePulseFile(a, "IMAGE.PLS", pulse::WithScopeFile);
  pulse::savePulseFile(a, "TEMP.PLS", pulse::WithoutScopeFile);
  leaveWithMarker(a, "image.run");
}

void drawOpeningMenu(App& a) {
  plat::Screen& s = a.pc.screen;
  ShowBanner(a);
  s.printAt(4, 25, "OPENING MENU");
  s.printAt(7, 20, "F1 - RELAXATION MEASUREMENT");
  if (a.edition.relaxationEdition == 0) s.printAt(9, 20, "F2 - OIL/WATER CONTENT MEASUREMENT");
  s.printAt(11, 20, "F3 - GENERAL NMR");
  s.printAt(20, 20, "ESC - EXIT PROGRAM");
}

void drawMainMenu(App& a) {
  plat::Screen& s = a.pc.screen;
  const EditionSwitches& e = a.edition;
  ShowBanner(a);
  s.printAt(4, 25, "MAIN MENU");
  if (e.pulseProgramming == 0) {
    s.printAt(6, 20, "F1 - PULSE SEQUENCE EDITOR");
    s.printAt(7, 20, "F2 - PULSE PROGRAM MONITOR");
  }
  s.printAt(8, 20, "F3 - SIGNAL MONITOR");
  if (e.pulseProgramming == 0) s.printAt(9, 20, "F4 - PULSE SEQUENCE FILES");
  s.printAt(10, 20, "F5 - EXPERIMENT");
  s.printAt(11, 20, "F6 - DATA PROCESSING");
  if (e.userExits == 1) {
    s.printAt(12, 20, "F7 - USER1 EXIT");
    s.printAt(13, 20, "F8 - USER2 EXIT");
  }
  bool toOpening = e.openingMenu == 1 || e.relaxationMenu == 1;
  s.printAt(20, 20, toOpening ? "ESC - EXIT TO OPENING MENU" : "ESC - EXIT TO DOS");
}

void drawExperimentMenu(App& a) {
  plat::Screen& s = a.pc.screen;
  const EditionSwitches& e = a.edition;
  ShowBanner(a);
  s.printAt(4, 25, "EXPERIMENT PROGRAM");
  s.printAt(6, 20, "F1 - PROGRAMMING EDITOR");
  s.printAt(7, 20, "F2 - FILES (*.TAB)");
  if (e.imagingExit == 1) s.printAt(8, 20, "F3 - MR IMAGING");
  s.printAt(9, 20, "F4 - DATA PROCESSING");
  if (e.externalUnitSetup == 1) s.printAt(10, 20, "F5 - EXTERNAL UNIT SETUP");
  s.printAt(17, 20, "ESC - EXIT TO MAIN MENU");
}

// The key of an automatic start: 1 experiments, 2 data processing, 4 signal monitor; 3 enters
// nothing (it only starts with TEMP.PLS loaded).
KeyCode automaticKey(int startFunction) {
  switch (startFunction) {
    case 1: return key::F5;
    case 2: return key::F6;
    case 4: return key::F3;
    default: return 0;
  }
}

}  // namespace

void userExit(App& a, int n) {
  pulse::savePulseFile(a, "TEMP.PLS", pulse::WithoutScopeFile);
  leaveWithMarker(a, n == 1 ? "user1.run" : "user2.run");
}

void imagingExit(App& a) {
  pulse::savePulseFile(a, "TEMP.PLS", pulse::WithoutScopeFile);
  leaveWithMarker(a, "image.run");
}

void openingMenu(App& a) {
  for (;;) {
    drawOpeningMenu(a);
    KeyCode k = SelectFunction(a);
    if (k == key::F1) {
      enter(a.screens.relaxationMenu, a);
    } else if (k == key::F2 && a.edition.relaxationEdition == 0) {
      enter(a.screens.oilWaterMenu, a);
    } else if (k == key::F3) {
      return;
    } else if (k == key::Esc) {
      a.pc.screen.printAt(23, 25, "EXIT FROM PROGRAM");
      if (ShowMessage(a, 1) == 1) {
        deleteImageFile(a);
        logEvent(a, "- STOP - ", 0, 0, 0);
        endProgram(a);
      }
    }
    // The screens entered above may leave a graphics screen behind.
    menuScreen(a, pulse::ContextMenus);
  }
}

void mainMenu(App& a, bool automaticStart) {
  const EditionSwitches& e = a.edition;
  KeyCode k = 0;  // the key variable: the function chosen last
  bool firstPass = automaticStart;
  for (;;) {
    if (!firstPass) {
      menuScreen(a, pulse::ContextMenus);
      drawMainMenu(a);
    }
    firstPass = false;

    if (a.config.startFunction == 0) {
      k = SelectFunction(a);
    } else {
      int sf = a.config.startFunction;
      a.config.startFunction = 0;
      if (sf == 5) automaticImagingStart(a);
      k = automaticKey(sf);
    }

    bool pulseTools = e.pulseProgramming == 0;
    switch (k) {
      case key::F1:
        if (pulseTools) enter(a.screens.pulseSequenceEditor, a);
        break;
      case key::F2:
        if (pulseTools) enter(a.screens.pulseProgramMonitor, a);
        break;
      case key::F3: enter(a.screens.signalMonitor, a); break;
      case key::F4:
        if (pulseTools) enter(a.screens.pulseSequenceFilesMenu, a);
        break;
      case key::F5:
        // Without the pulse tools the experiments work on the sequence the last run left behind.
        if (!pulseTools) pulse::loadPulseFile(a, "temp.pls", true);
        experimentProgramMenu(a, k, false);
        break;
      case key::F6: enter(a.screens.dataProcessingMenu, a, k, false); break;
      case key::F7:
        if (e.userExits == 1) userExit(a, 1);
        break;
      case key::F8:
        if (e.userExits == 1) userExit(a, 2);
        break;
      case key::Esc:
        if (e.openingMenu == 1 || e.relaxationMenu == 1) return;
        if (ShowMessage(a, 1) == 1) {
          device::closeLinks(a);
          deleteImageFile(a);
          logEvent(a, "- STOP  -", 0, 0, 0);
          endProgram(a);
        }
        break;
      default: break;
    }
  }
}

void experimentProgramMenu(App& a, KeyCode& k, bool fromDataProcessing) {
  plat::Screen& s = a.pc.screen;
  // The program's own error handler is the one in force (reportError); 80 columns is the
  // only width this screen has.
  if (s.graphics()) s.setMode(0);
  a.graphicsActive = false;
  s.color(7, 0);
  a.pulse->downloadRecord = {};
  a.sequence->editorFieldGroup = sequence::GroupTimes;
  a.pulse->ScreenContext = pulse::ContextTableCheck;
  if (k == key::Esc) return;

  for (;;) {
    s.cls();
    drawExperimentMenu(a);
    KeyCode m = WaitKey(a);
    if (m == key::Esc) {
      k = key::Esc;
      return;
    }
    if (m == '0') return;
    if (m == key::F1) {
      enter(a.screens.editExperimentTable, a, "", false);
    } else if (m == key::F2) {
      enter(a.screens.experimentFilesMenu, a);
    } else if (m == key::F3 && a.edition.imagingExit == 1) {
      imagingExit(a);
    } else if (m == key::F4) {
      if (fromDataProcessing) return;
      enter(a.screens.dataProcessingMenu, a, k, true);
      if (k == key::Esc) return;
    }
    if (s.graphics()) s.setMode(0);
    a.graphicsActive = false;
  }
}

void runMenus(App& a) {
  bool automatic = a.config.startFunction != 0;
  for (;;) {
    if (!automatic) {
      // Top level.
      menuScreen(a, pulse::ContextMenus);
      if (a.edition.openingMenu == 1)
        openingMenu(a);
      else if (a.edition.relaxationMenu == 1 && a.config.startFunction == 0)
        enter(a.screens.relaxationMenu, a);
    }
    mainMenu(a, automatic);
    automatic = false;
  }
}

}  // namespace app
