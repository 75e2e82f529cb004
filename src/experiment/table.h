#pragma once
// The experiment table: which pulse parameter a run steps, through which values, and how each
// signal is taken (sample count, processing mode, picture length); its value limits, which
// follow the current pulse sequence; and the table file (.TAB) that keeps it:
//
//   line 1      "PROG B"
//   line 2      the parameter (D2: the delay of pulse 2; W3: the width of pulse 3)
//   line 3      sampleCount
//   line 4      processingMode (48 Single .. 52 Cyclops Vector)
//   lines 5..   one value per line, in seconds (delays and widths alike)
//   optional    "RELAXATION PARAMETERS" and the relaxation method's values, which end the list
#include <array>
#include <string>
#include <string_view>

#include "signal/state.h"

namespace pulse {
struct PulseTable;
}

namespace experiment {

// Most values a table holds (index 1..600).
constexpr int kMaxValues = 600;
inline constexpr std::string_view kTableMark = "PROG B";
inline constexpr std::string_view kRelaxationMark = "RELAXATION PARAMETERS";
inline constexpr std::string_view kDefaultTableFile = "TEMP.TAB";
// The copy of the table saved before each run, and the scratch files of a run.
inline constexpr std::string_view kRunTableFile = "temp.tab";
inline constexpr std::string_view kResultFile = "TEMP.RES";

struct ExperimentTable {
  std::string parameter = "D2";  // D or W and the pulse number, at most 4 characters
  long sampleCount = 2;
  sig::ProcessingMode processingMode = sig::ModeNone;  // 48..52; ModeNone (0) while the table has no mode yet
  // values[1..count] in seconds; values[count + 1] is 0. One slot more than the list holds, so
  // that the value after a full list reads as 0.
  std::array<float, kMaxValues + 2> values{};
  int count = 0;
  bool longWindow = false;  // SHORT (PS, 200 points) or LONG (PL, 2048 points)
  std::string rootName = "TEMP";
  bool externalDevice = false;
  int passCount = 0;  // passes of the second loop; 0 = second loop off
  std::string tableFileName = std::string(kDefaultTableFile);
};

// The pulse number of a parameter: its characters 2 to 4 read as a number (0 when they are no
// number or the parameter is empty).
int parameterPulse(std::string_view parameter);
// True when the parameter (in capitals) names a delay or width of pulse 2..pulseCount.
bool acceptParameter(std::string_view parameter, int pulseCount);

// The limits of a value of the parameter on the sequence, in seconds. Delay of pulse k: from
// the width of pulse k - 1 + 3 µs to WT. Width: from 0.25 µs to the delay of pulse k + 1 - 3 µs
// (the last pulse: RT - 3 µs with a loop, else 1 s), at most 99.99 µs. A pulse number outside
// the sequence takes the nearest pulse of it.
struct ValueLimits {
  float min = 0;
  float max = 0;
};
ValueLimits valueLimits(const pulse::PulseTable& table, std::string_view parameter);
// The value held within the limits.
float clampToLimits(float v, ValueLimits limits);

// Why the table cannot run on the sequence, in the words the runner shows (empty when it can
// run): a parameter naming no pulse of the sequence, or a value the pulse programmer would not
// take as it stands (not above 0, a width outside 0.25..99.99 µs, a delay below 3 µs), which
// would be played as another value than the one recorded, or one that does not keep 2.5 µs from
// its neighbouring pulse (a delay after the previous pulse's width, a width before the next
// pulse's delay or the loop's return), which the sequence would question in the middle of the
// run, waiting for the operator.
std::string runRefusal(const ExperimentTable& t, const pulse::PulseTable& pulses);

// The sample count as the Samples field takes it: above 128 a multiple of 128 (rounded down);
// at most 1 gives 1 and Single; above 1 with no mode or Single gives Average. A count typed in
// exponent form ("6E9") is held at 9999, the most its four digits hold, so that the table and
// the signal files of its run read back.
void applySampleCount(ExperimentTable& t, long typed);
// The processing mode key ('0'..'4') as the Processing field takes it: with one channel 2..4
// give Average; a mode other than Single needs at least 2 samples, Single exactly 1. Other keys
// change nothing; returns whether the key chose a mode.
bool applyProcessingKey(ExperimentTable& t, int key, int channels);

// Count upkeep before each key of the editor: a last value of 0 leaves the list (count stays at
// least 1), a value above 0 just after the last joins it (while count is below 598).
void keepCount(ExperimentTable& t);

// The root of signal file names as typed: leading blanks removed; after a backslash at most
// five characters after the last one (the path kept), otherwise at most five characters.
std::string cutRootName(std::string_view typed);

// ---- the table file -------------------------------------------------------------------------

enum class TableRead {
  Read,          // a table (possibly with no values)
  NotTable,      // the first item is not "PROG B" (an empty or binary file too): nothing taken
  HeaderCut,     // the file ends inside the parameter, sample count or mode: what came is taken
  BadNumber,     // text or an unusable number where a number belongs: the list ends before it
  TooManyValues, // more than 600 values: the first 600 are taken
};
// Reads the text of a .TAB into `t` (parameter, sampleCount, processingMode, values, count);
// never past the end of the text. A sample count that is no number keeps the table's; a mode
// outside 48..52 leaves the table without a mode. `relaxationAt` (when given) receives the
// offset of the text after the "RELAXATION PARAMETERS" item, or npos when there is none.
TableRead readTableText(std::string_view text, ExperimentTable& t, std::size_t* relaxationAt = nullptr);
// The .TAB text of a table (lines ending in CR LF). Drops trailing zero values from `t` first.
std::string tableText(ExperimentTable& t);
// What the operator is told about a table file that was read with trouble (empty for Read and
// NotTable, which need no notice).
std::string tableReadNotice(TableRead r);

}  // namespace experiment
