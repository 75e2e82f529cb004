#pragma once
// The acquisition modes: single pictures of the instrument turned into the signal the operator
// looks at and stores. Average (on the computer, or in the instrument's own averaging memory in
// blocks of a power of two sweeps), Average Vector (the magnitude of the two channels), Cyclops
// and Cyclops Vector (four pictures with the RF phase advanced between them, combined so that
// the receiver's offsets and channel imbalance cancel).
//
// Every mode owns the instrument from its first setting to its end steps and leaves its result
// in App::signal.SignalBuffer: the samples (integers, what is plotted and stored) and the values
// (single precision: the sums over all sweeps for Average and Average Vector, the accumulated
// phase combination for Cyclops). The point count is ScopeSettings column 30; it is halved once
// a two-byte averaged picture has been combined into points.
//
// `length` is the picture length of the signal screens: 1 short (PS and PAS, 200 points),
// anything else long (PL, 2048 points; PA, 1024 points).
//
// The operator stops a run with any key; each mode looks for it at fixed places (see each
// operation). Keys that a mode only looks at stay queued for the screen that called it (the
// signal monitor ends on Esc after an Average); keys taken by the instrument-side block wait
// and by the Cyclops cycle are used up.
//
// The integral outputs receive the two channels' window integrals of the read-out that every
// mode shows when it ends (rows 22 and 23 from column 55): both 0 when no two-cursor read-out is
// shown.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/keys.h"
#include "signal/scope_panel.h"
#include "signal/state.h"

namespace app {
struct App;
}

namespace sig {

// The processing label of a mode (the code 48..52, which is also the character code of its key
// "0".."4"): "Single        ", "Average       ", "Average Vector", "Cyclops       ",
// "Cyclops Vector"; empty for any other number.
std::string_view processingLabel(ProcessingMode mode);
// The signal monitor's label of a mode: "AVERAGE", "AVERAGEV", "CYCLOPS", "CYCLOPSV"; empty for
// Single and any other number.
std::string_view monitorModeLabel(ProcessingMode mode);
// "Processing : " at row 9, column 40, followed by the processing label of the mode.
void showProcessingMode(app::App& a, ProcessingMode mode);

// One picture as it comes, for a caller that does not watch the live display (the experiment
// runner's Single mode): makes the scope ready, reads its status and fetches the picture until
// one has come; plots it and shows the read-out (offset 1). False when a key press cut it short
// (the key stays queued).
bool acquireSingle(app::App& a, PictureLength length, float& integral1, float& integral2);

// Average of `count` sweeps. With averageBlockLimit below 2 the computer adds each picture and
// shows the running average ("sweep:" k "/" count at row 1, column 40); a key press stops it at
// the next picture, keeping the average of the sweeps done. Otherwise the instrument averages in
// blocks (instrumentAverageRun). Ends with the read-out (offset 1) and the end steps (scope
// stopped and held, trigger mode NORMAL).
void acquireAverage(app::App& a, int count, PictureLength length, float& integral1, float& integral2);

// Average Vector: the mean over `count` sweeps of the magnitude sqrt(X^2 + Y^2) of the two
// channels, each picture's baseline removed first; the result is in row 0 (samples capped at
// 255, values the sum of magnitudes) and the view becomes channel X. With vectorBlockLimit below
// 2 each sweep is one fresh single-shot picture; otherwise the instrument averages blocks of up
// to vectorBlockLimit sweeps and the magnitude of each block's sum is accumulated. A key press
// ends the run after its end steps without a result. The read-out uses offset 0.
void acquireVectorAverage(app::App& a, int count, PictureLength length, float& integral1, float& integral2);

// Cyclops over `cycles` four-phase cycles ("sample:" and "phase:" on row 1): four fresh pictures
// with the RF phase of every pulse advanced by 180, 270, 180 and 90 degrees between them,
// combined channel-crossed; after each cycle the result so far is shown, samples
// -floor(sum / (4 x cycles done)) with the baseline removed. A key press ends the run after the
// cycle in progress. The read-out uses offset 0.
void acquireCyclops(app::App& a, int cycles, PictureLength length, float& integral1, float& integral2);

// Cyclops Vector: the mean magnitude over the same four phases of every cycle, in row 0 (the
// values the magnitudes summed over 4 x cycles pictures, as a signal file stores them). Sets
// only the trigger mode back to NORMAL at its end.
void acquireCyclopsVector(app::App& a, int cycles, PictureLength length, float& integral1, float& integral2);

// The instrument-side averaging engine (Average, the blocks of Average Vector, the experiment
// runner). Averages count (rounded down to an even number, at least 2) sweeps in blocks of the
// largest power of two that fits the sweeps left and averageBlockLimit (clamped into 2..128),
// adding each block's summed picture (PA for kind "L", PAS for "S") into the values; the first
// call of a run (sweepsBefore 0) or a quiet one clears them first. Unless quiet, intermediate
// results are shown ("INTERMEDIATE SIGNAL") and the last one ("AVERAGED SIGNAL    " when total
// equals the count averaged). total is the run's sweep count for the sweep line; context1 and
// context2 go into the diary line "Avg. block: " of a block that had to be repeated after the
// instrument stalled (reset, sequence and settings restored from "temperr.pls").
// On return count holds the sweeps averaged including sweepsBefore, completed is 0 when a key
// press cut the run short (count then covers the last result shown), and the samples hold the
// average.
void instrumentAverageRun(app::App& a, int& count, std::string_view kind, int& completed, int sweepsBefore,
                          int total, int quiet, float context1, float context2);

// Waits until the instrument has finished its averaging block, showing "sweep:" and the sweep
// number (the instrument's counter + before) "/" total at row 1, column 40. Gives up (sets
// AverageEndTime to 0) when the counter has not advanced for ScanTime + 5 s or the block's time
// has passed (averageCountOfRun x ScanTime + 7 s, the length AverageEndTime was set from,
// counted again from where the watchdog moves AverageEndTime on). Both limits run on the
// monotonic clock, across midnight too. Then ends the block (average memory cleared). Returns -1 when finished or
// given up, 0 when the operator pressed a key (the key is used up; the scope is then held).
int waitInstrumentBlock(app::App& a, int before, int total);

// One picture taken after a fresh trigger (the scope in SINGLE trigger mode): makes the scope
// ready and running, waits one sequence period, waits until it holds, then fetches the short or
// long picture. ok is false when a key press cut the wait short (the key stays queued).
void acquireFreshPicture(app::App& a, PictureLength length, bool& ok);

// Which table of the SignalBuffer an operation works on.
enum class SignalTable { Values, Samples };

// Subtracts from points 1..n of both channels the mean of points n - n/10 .. n of that channel
// (n the point count, n/10 integer division: 200 points use 180..200). On samples the results
// are rounded, halves to even.
void removeBaseline(app::App& a, SignalTable table);
// The samples of a Cyclops result from its values, for points 1..n of both channels: the
// combination summed over `cycles` cycles holds four pictures a cycle with the signal's sign
// reversed, so a sample is -floor(value / (4 x cycles)); then the baseline is taken off as
// removeBaseline does. The result has the sign and the scale of one picture of the signal at
// the sequence's own phase, about 0. Signal files of Cyclops runs are read back through it, so
// that review shows what the run showed.
void cyclopsSamples(const std::array<std::array<float, 2049>, 2>& values,
                    std::array<std::array<std::int16_t, 2049>, 2>& samples, int n, double cycles);
// removeBaseline on the table, then adds sqrt(X^2 + Y^2) of every point into sums row 0.
void accumulateMagnitude(app::App& a, SignalTable table);
// Advances the RF channel of every pulse that has one by `step` (1..4, wrapping after 4) and
// downloads the sequence again without its message. Pulses without RF output (channel 0) are
// left as they are.
void rotatePhases(app::App& a, int step);

// The averaged picture of one block added into the values, both channels: the point j takes
// bytes 2j - 1 (high) and 2j (low) of the samples up to the byte count of the picture; a high
// byte above 127 counts as 127 (the instrument's sums have 15 bits).
void addAveragedPicture(app::App& a);

// The end steps of a run in the given mode (48..52): scope stopped ("IS" "ST"), trigger mode
// NORMAL ("TM" "NO") and held ("HR" "HD"); Cyclops Vector sets only the trigger mode.
void endAcquisition(app::App& a, ProcessingMode mode);

}  // namespace sig
