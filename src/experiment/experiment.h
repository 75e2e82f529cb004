#pragma once
// The experiment screens: the table editor ("PROGRAMMING"), the runner that steps one pulse
// parameter through the table and takes one signal per value, the experiment files menu and the
// series parameters.
//
// A run keeps the sequence in TEMP.PLS and loads it back at its end, saves the table as
// temp.tab, writes one signal file per measurement (root + three-digit value index + ".dat";
// with the second loop root + index + "." + three-digit pass; a table of one value root + pass
// + ".dat") and one line per measurement into TEMP.RES: the commanded value (seconds for a
// delay, microseconds for a width), 0, and the window integrals of channels X and Y.
#include <string>
#include <string_view>

#include "experiment/table.h"

namespace app {
struct App;
}

namespace experiment {

// How a run ended.
enum class RunEnd {
  Completed,  // every measurement of every pass was taken
  NotRun,     // nothing measured: no usable table, no such pulse, no mode chosen, a file not saved
  Stopped,    // Esc at the measurement prompt, a key press, a key that stopped the averaging
  DiskFull,   // a signal, TEMP.RES or temp.tab met a full disk; what was written before is kept
  // The instrument could not be reached (demo mode, also when the operator chose it after the
  // instrument stopped answering during the run): the measurements before are kept, the one in
  // progress and the rest are not measured.
  NoInstrument,
  // The instrument went away and came back again and again while one measurement was taken:
  // the measurements before are kept, the one in progress is not stored.
  LinkUnsteady,
};

// Why a run ended early, as the screens say it ("RUN STOPPED", "DISK FULL, RUN ENDED", "NO
// INSTRUMENT, RUN ENDED", "LINK LOST, RUN ENDED", "NOTHING MEASURED"); empty for a completed run.
std::string_view runEndText(RunEnd end);

// The editor on a table file (empty: TEMP.TAB). runDirect 0 opens the editor; 1 runs the table
// at once with the relaxation averages (App::relaxation.averages) as its sample count, without
// the closing key prompt, and returns after the run: the entry of the relaxation methods, which
// prepare their table file first. fileName becomes temp.tab once a run saved the table there.
// Returns how the last run ended (NotRun when none was started).
RunEnd EditExperimentTable(app::App& a, std::string& fileName, int runDirect);

// The runner on a table (the editor's F1): see the header comment for what it writes. The
// table's rootName names the signal files; passCount above 0 runs that many passes. runDirect
// leaves out the closing "PRESS ANY KEY TO CONTINUE". The pulse sequence is the one from before
// the run again afterwards, whatever ended it. tableFile receives temp.tab when the table was
// saved there.
RunEnd RunExperimentTable(app::App& a, ExperimentTable& t, bool runDirect, std::string* tableFile = nullptr);

// The signals of the last run (temp001.dat .. tempNNN.dat, one per line of TEMP.RES) renamed
// to root + number + ".dat" (copied when the root holds a path). The editor's F3.
void renameRunSignals(app::App& a, std::string_view root);

// "EXPERIMENT FILES (*.TAB)": load (into the editor), copy, rename, delete, list.
void ExperimentFilesMenu(app::App& a);

// The series screen: number of experiments, delay between them (s) and results name
// (App::series). Esc at its question returns with AbortStatus 1.
void SeriesParameters(app::App& a);

}  // namespace experiment
