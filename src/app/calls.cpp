// Connections from the menu shell to the screens of the other folders (see calls.h).
#include "app/calls.h"

#include "app/app.h"
#include "files/files.h"
#include "pulse/download.h"
#include "pulse/files.h"

namespace app::calls {

void relaxationMenu(App&) {}
void oilWaterMenu(App&) {}
void pulseSequenceEditor(App&) {}
void pulseProgramMonitor(App&) {}
void signalMonitor(App&) {}
void pulseSequenceFilesMenu(App& a) { files::PulseFilesMenu(a); }
void dataProcessingMenu(App&, KeyCode&, int) {}
void editExperimentTable(App&, std::string_view, int) {}
void experimentFilesMenu(App&) {}

void loadPulseFile(App& a, std::string_view name, int announce) {
  pulse::loadPulseFile(a, name, announce);
}
void savePulseFile(App& a, std::string_view name, int scopeMode) {
  pulse::savePulseFile(a, name, scopeMode);
}
void downloadSequence(App& a) { pulse::downloadSequence(a, 1); }

}  // namespace app::calls
