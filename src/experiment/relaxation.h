#pragma once
// The relaxation measurement: the relaxation menu with its T1 and T2 methods (each a prepared
// pulse sequence and experiment table), the parameter dialog that writes the method's list of
// delays from the expected relaxation time, and the series of experiments with its summary file.
#include <string>
#include <string_view>
#include <vector>

namespace app {
struct App;
}

namespace experiment {

// The method roots (the file names without their extension, dot included).
inline constexpr std::string_view kRootT1 = "RELAXT1.";
inline constexpr std::string_view kRootT1Inversion = "RELAXT1P.";
inline constexpr std::string_view kRootT2 = "RELAXT2.";
inline constexpr std::string_view kResonanceFile = "RESONANC.PLS";
// The scratch file in which the dialog builds the new table before it replaces the old one.
inline constexpr std::string_view kNewTableFile = "tempRT.tab";

// The relaxation menu (the opening menu's F1); returns on Esc.
void RelaxationMenu(app::App& a);

// The parameter dialog of method m (1..4; 3 is spin echo) on its table file: shows the values,
// asks for new ones on "Y", rewrites the table file with the list of delays and the parameter
// block, sets WT to 10 x T1' and sends it. Leaves AbortStatus at 1 when the experiment must not
// start (no table file, Esc, T1' below T).
void RelaxationParameters(app::App& a, std::string_view tableFile, int method);

// The wait between two experiments of a series: the seconds left shown at row 21, column 47,
// again and again, until `delay` seconds of the time of day have passed; the wait lasts the
// full delay also when it passes midnight.
void waitSeriesDelay(app::App& a, double delay);

// --- the rules (pure) --------------------------------------------------------------------------

// The averages as typed: 2 to the power of the integer part of log2(v + 0.001), held to 2..8192.
int averagesFromEntry(double typed);

// The delays of one list. edition 2: a logarithmic list from start to stop; any other edition:
// for c = points down to 1, -ln(c / (points + 1)) x T, so that exp(-delay / T) falls in equal
// steps.
std::vector<double> relaxationDelays(int edition, double T, int points, double start, double stop);

// The parameter values the dialog works on.
struct RelaxationValues {
  double T = 0;       // expected relaxation time
  int averages = 0;
  int points = 0;
  double T1p = 0;     // expected T1 or the second relaxation time
  double start = 0;   // start and stop delays of the logarithmic list
  double stop = 0;
};

// The lines after the first four of the new table file (each without its line end): the delays
// (halved for spin echo), the second list for answer "3", the final delay 10 x T1', the mark and
// the six parameter lines.
std::vector<std::string> relaxationBlock(int edition, int method, bool secondList, const RelaxationValues& v);

}  // namespace experiment
