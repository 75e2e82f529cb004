// The one place where the screens are connected. An entry left empty here is a screen that is
// not built yet: its key does nothing.
#include "shell/connect.h"

#include "core/app.h"
#include "device/state.h"
#include "experiment/experiment.h"
#include "experiment/oilwater.h"
#include "experiment/relaxation.h"
#include "processing/export.h"
#include "processing/relaxation_fit.h"
#include "processing/review.h"
#include "shell/menus.h"
#include "pulse/files.h"
#include "sequence/editor.h"
#include "sequence/monitor.h"
#include "signal/monitor.h"

namespace app {

void connectScreens(App& a) {
  ScreenEntries& s = a.screens;
  s.relaxationMenu = experiment::RelaxationMenu;
  s.oilWaterMenu = experiment::OilWaterMenu;
  s.resonanceAdjustment = experiment::ResonanceAdjustment;
  s.pulseSequenceEditor = sequence::runPulseEditor;
  s.pulseProgramMonitor = sequence::runPulseMonitor;
  s.signalMonitor = sig::runSignalMonitor;
  s.pulseSequenceFilesMenu = pulse::PulseFilesMenu;
  s.dataProcessingMenu = processing::DataProcessingMenu;
  s.editExperimentTable = [](App& app, std::string_view tableName, bool runDirect) {
    std::string name(tableName);
    experiment::EditExperimentTable(app, name, runDirect ? 1 : 0);
  };
  s.experimentFilesMenu = experiment::ExperimentFilesMenu;
  s.exponentialAnalysis = processing::ExponentialAnalysis;
  s.writeFelixFile = processing::WriteFelixFile;
  s.writeMatlabFile = processing::WriteMatlabFile;
  s.experimentProgramMenu = experimentProgramMenu;

  // The instrument error recovery keeps the sequence in a pulse file across the reset.
  a.device->pulseFiles.save = [](App& app, std::string_view name) {
    pulse::savePulseFile(app, name, pulse::WithScopeFile);
  };
  a.device->pulseFiles.load = pulse::loadPulseFile;
}

}  // namespace app
