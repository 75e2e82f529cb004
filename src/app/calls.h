#pragma once
// The screens and file operations of the other folders that the menu shell and start-up enter.
// Each is one forwarding function in calls.cpp, so that a screen that arrives later is connected
// by changing one line there; until then the call returns at once and its key does nothing.
#include <string_view>

#include "platform/keys.h"

namespace app {
struct App;
}

namespace app::calls {

void relaxationMenu(App& a);
void oilWaterMenu(App& a);
void pulseSequenceEditor(App& a);
void pulseProgramMonitor(App& a);
void signalMonitor(App& a);
void pulseSequenceFilesMenu(App& a);
// Called from the experiment program menu with calledFromExperiment 1; sets key to 27 when the
// operator leaves it with Esc.
void dataProcessingMenu(App& a, KeyCode& key, int calledFromExperiment);
void editExperimentTable(App& a, std::string_view tableName, int runDirect);
void experimentFilesMenu(App& a);

// Pulse sequence files. mode as the pulse file operations take it (load 1: with its scope
// parameter file; save 0: without it, 2: with it and without the overwrite question).
// A failed load sets AbortStatus to 1.
void loadPulseFile(App& a, std::string_view name, int mode);
void savePulseFile(App& a, std::string_view name, int mode);
// The start-up download of the default sequence, with its progress message.
void downloadSequence(App& a);

}  // namespace app::calls
