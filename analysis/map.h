// T1-T2 correlation maps from a set of echo trains, each taken after an inversion pulse at its
// own delay (the numbered signal files of one experiment table run): the two-dimensional
// non-negative inversion on SVD-compressed kernels, with its smoothing chosen by GCV or the
// L-curve, and the peaks of the map.
#pragma once

#include "analysis/input.h"
#include "analysis/models.h"

#include <string>
#include <vector>

namespace fit {

struct MapFile {
  std::string file;
  double inversion = 0;    // from the inversion pulse's centre to the excitation's, s
  double ownPhase = 0;     // the phase of this file's summed echoes, radians
  double sum = 0;          // the summed echoes' real part after the set's phase (its sign), V
};

// The set as one matrix: a row per file in the order of the inversion times, a column per echo.
struct MapData {
  std::vector<MapFile> files;  // ascending inversion times
  VectorXd tau, t;             // inversion times and echo times, s
  MatrixXd signal;             // real part of every echo after the set's one phase, V
  double phase = 0;            // radians
  bool twoChannels = false;
  double noise = NAN;          // the rms of the imaginary parts after the phase (two channels), V
  std::vector<std::string> notes;
  std::vector<std::string> warnings;  // what in the files is not the signal (clipped echoes)
};

// Reads the files (each must be an echo train with an RF pulse before its excitation; all with
// the same echo times; no two with the same inversion time; at least three). Throws InputError.
MapData readMapFiles(const std::vector<std::string>& paths, std::size_t maxPoints = 100000);

// Builds the set from matrices already in memory (the benchmark's and the tests' data).
MapData mapDataOf(const VectorXd& tau, const VectorXd& t, const MatrixXd& signal);

struct MapSettings {
  int grid1 = 40, grid2 = 40;          // times in the T1 and T2 grids
  double low1 = 0, high1 = 0;          // T1 grid range, s; 0: from the inversion times
  double low2 = 0, high2 = 0;          // T2 grid range, s; 0: from the echo times
  std::string rule = "gcv";            // gcv, lcurve, or fixed (then lambda)
  double lambda = 0;
  double keep = 1e-6;                  // singular pairs kept: product above keep x the largest
};

struct MapPeak {
  double T1 = 0, T2 = 0;       // geometric means over the peak
  double volume = 0;           // sum of its amplitudes, V
  double fraction = 0;         // of all the peaks' volume
  double low1 = 0, high1 = 0, low2 = 0, high2 = 0;  // grid times it spans
};

struct T1T2Map {
  VectorXd T1, T2;             // the grid axes, s
  MatrixXd amplitude;          // T1 rows x T2 columns, V
  double lambda = 0;
  std::string rule;            // GCV, L-curve or given
  VectorXd lambdas, score, residualNorm, amplitudeNorm;  // the scan the choice was made on
  int kept1 = 0, kept2 = 0, keptPairs = 0;  // singular values of each kernel in the kept pairs
  double rss = 0, effectiveParameters = 0, variance = 0;
  std::size_t n = 0;           // data values
  int iterations = 0;          // Newton steps over the whole solve
  std::vector<MapPeak> peaks;
  std::vector<std::string> warnings, notes;
};

T1T2Map invertMap(const MapData& data, const MapSettings& settings);

std::string mapTextReport(const MapData& data, const T1T2Map& map);
std::string mapJsonReport(const MapData& data, const T1T2Map& map);

}  // namespace fit
