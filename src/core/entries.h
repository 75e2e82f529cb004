#pragma once
// The table of screen entry points, held by App and filled by the shell in one place
// (shell/connect.cpp). A screen that its caller may not reach directly, because it lives in a
// folder beside or above the caller's (the experiment and data processing menus calling each
// other, the signal monitor handing over to the export), is entered through this table; so are
// the screens of the menus, so that a test can put recording entries in and see which screen a
// key opened. An entry that is not connected is empty: entering it returns at once and its key
// does nothing.
#include <functional>
#include <string_view>
#include <type_traits>

#include "platform/keys.h"

namespace app {
struct App;

// What the relaxation fit shows at its end, by its numbers: the results table with its save key,
// no table, or no table and no key waits (a series of experiments).
enum class FitReport : int { ResultsTable = 0, NoTable = 1, NoWaits = 2 };

struct ScreenEntries {
  std::function<void(App&)> relaxationMenu;
  std::function<void(App&)> oilWaterMenu;
  // The resonance adjustment on the loaded RESONANC.PLS (the relaxation menu's F10).
  std::function<void(App&)> resonanceAdjustment;
  std::function<void(App&)> pulseSequenceEditor;
  std::function<void(App&)> pulseProgramMonitor;
  std::function<void(App&)> signalMonitor;
  std::function<void(App&)> pulseSequenceFilesMenu;
  // Called from the experiment program menu with calledFromExperiment true; sets key to Esc
  // when the operator leaves it with Esc.
  std::function<void(App&, KeyCode& key, bool calledFromExperiment)> dataProcessingMenu;
  std::function<void(App&, std::string_view tableName, bool runDirect)> editExperimentTable;
  std::function<void(App&)> experimentFilesMenu;
  // The relaxation fit of a result file (processing/relaxation_fit.h, ExponentialAnalysis):
  // fileName without ".RES" (empty: the operator chooses one); multiplier 1 or 2 the direct
  // single fit (2 for spin echo), any other value the operator's point selection; alphaMode the
  // stretched models.
  std::function<void(App&, std::string_view fileName, int multiplier, bool alphaMode, FitReport report)>
      exponentialAnalysis;
  // The FELIX and MATLAB converters of a signal file (the signal monitor's quick exports):
  // load reads the file first, else the signal in memory is converted.
  std::function<void(App&, std::string_view fileName, bool load)> writeFelixFile;
  std::function<void(App&, std::string_view fileName, bool load)> writeMatlabFile;
  // The experiment program menu, entered from the data processing menu (F10); sets key to Esc
  // when the operator leaves it with Esc.
  std::function<void(App&, KeyCode& key, bool fromDataProcessing)> experimentProgramMenu;
};

// Enters a screen through its entry; an empty entry does nothing.
template <class... Params>
void enter(const std::function<void(App&, Params...)>& entry, App& a,
           std::type_identity_t<Params>... args) {
  if (entry) entry(a, std::forward<Params>(args)...);
}

}  // namespace app
