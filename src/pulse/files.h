#pragma once
// Pulse sequence files (.PLS) and the scope parameter files (.INI) that travel with them.
// A .PLS holds the equivalence group, the header (N, WT, RP and the format marks 80 73) and one
// line per pulse; the line of pulse 1 carries RT in its delay slot. The .INI beside it holds the
// scope settings the sequence was tuned with, as command lines that are sent again on loading.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pulse/state.h"

namespace app {
struct App;
}
namespace plat {
class DosFile;
}

namespace pulse {

// LastError codes of the load.
constexpr int kPulseFileWrongFormat = 201;  // format marks are not P I, or a delay unit outside 0..2
constexpr int kPulseFileEmpty = 202;        // nothing in the file: the table is kept

// Fixed names with their own handling.
inline constexpr std::string_view kTempPulseFile = "TEMP.PLS";        // never with an .INI
inline constexpr std::string_view kTablePulseFile = "TEMPPAR.PLS";    // table section of a signal file
inline constexpr std::string_view kRecoveryPulseFile = "temperr.pls"; // device error recovery

// Loads a pulse sequence: an empty name lets the operator choose one; "abc.xyz" reads ABC.PLS
// (and then ABC.INI, whose settings go to the scope). announce shows the loading messages.
// The table is normalized and downloaded. Sets LastError (201, 202, file errors) and AbortStatus
// (1 when the file does not exist or its name is refused). "TEMPPAR.PLS" given by name reads the
// scratch file of that name; TEMP.PLS and TEMPPAR.PLS never take an .INI along.
void loadPulseFile(app::App& a, std::string_view name, bool announce);
// The table section of an open signal data file, positioned behind its "PULSE TABLE" line (the
// load of TEMPPAR.PLS): read in place to the end, and the file is closed.
void loadPulseFile(app::App& a, plat::DosFile& signalFile, bool announce);

// What a save does with the scope parameter file, by its numbers: 0 the .PLS alone; 1 asks
// whether the scope parameters go along; 2 writes the .INI too and never asks about overwriting.
enum class ScopeFileMode : int { WithoutScopeFile = 0, AskScopeFile = 1, WithScopeFile = 2 };
using enum ScopeFileMode;

// Saves the table. An empty name lets the operator choose or type one. An empty table is refused
// with a notice.
void savePulseFile(app::App& a, std::string_view name, ScopeFileMode scopeMode);

// The "PULSE SEQUENCE FILES (*.PLS)" menu of the main menu (F4).
void PulseFilesMenu(app::App& a);

// The hand-over of the signal monitor and the FELIX and MATLAB menus ("felix.run", "matlab.run",
// "felixx.run", "matlabx.run"): the marker with the time first, then TEMP.PLS; the program ends
// unless saving TEMP.PLS met a full disk (AbortStatus 61), in which case the marker is removed
// again, this returns and the operator stays in the program with the sequence unsaved.
void handOverToOutsideProgram(app::App& a, std::string_view marker);

// ---- the formats alone (also for the fuzz targets) ------------------------------------------

// The name the load reads: upper case; the extension (everything after the first dot) becomes
// PLS, or ".PLS" is appended.
std::string pulseFileName(std::string_view name);
// The scope parameter file of a pulse file: the name without its last four characters + ".INI".
std::string scopeParameterFileName(std::string_view pulseFile);

// Reads the text of a .PLS into `table` (count, rows, N, WT, RP, RT, group; fileName untouched).
// maxPulses limits the pulses read (further lines are left unread). Returns 0, 201 (wrong marks
// or a delay unit clamped: the table is still read), 202 (no items: `table` untouched) or 62
// (the text ends inside the group or the header: `table` untouched; or inside a pulse line: that
// pulse is dropped). Group members outside 1..count are dropped; at most 11 are kept.
// `replaced` (when given) tells whether `table` was replaced.
int readPulseTable(std::string_view text, int maxPulses, PulseTable& table, bool* replaced = nullptr);
// The .PLS text of a table (lines ending in CR LF).
std::string pulseTableText(const PulseTable& table);

// A scope parameter file as the load takes it.
struct ScopeParameterFile {
  bool valid = false;  // the first line is "SCOPE PARAMETERS"
  bool cursorsGiven = false;
  std::array<int, 3> cursors{0, 50, 150};  // active cursor 0..2, points of cursors 1 and 2 (1..2048)
  // Upper case, in file order; only two-letter names (every scope setting has one).
  std::vector<std::pair<std::string, std::string>> commands;
  bool externalUnit = false;  // an "II, BUS" block ended the commands
  std::array<int, 3> unitWords{};  // the external unit's setting words 6, 7 and 8 (0..255)
};
ScopeParameterFile readScopeParameterText(std::string_view text);
// The .INI text of the current instrument's scope settings and the signal cursors.
std::string scopeParameterText(const app::App& a);

}  // namespace pulse
