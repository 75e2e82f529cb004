#pragma once
// Relaxation curve fitting: the table of points (t, s) of a result file (TEMP.RES and its saved
// copies: four numbers a record, t, an ignored number, s, an ignored number), the choice of a
// start and a reference point, the subtraction of the reference signal with the sign turned so
// that recovery (T1) and decay (T2) curves both decay, the straight-line fit of ln s against t
// (or t^alpha, the stretched models) and the peeling of several components.
//
// Callers (the relaxation menu, the experiment runner, the data processing menu) use
// ExponentialAnalysis; it is also the screen entry a.screens.exponentialAnalysis. Its results:
// a.processing->LastRelaxationTime (processing/state.h), compared on the fit screen with the
// expected time App::relaxation.T.
#include <string>
#include <string_view>
#include <vector>

#include "core/entries.h"
#include "platform/keys.h"

namespace app {
struct App;
}

namespace processing {

// --- the screens --------------------------------------------------------------------------

// Reads fileName + ".RES" (fileName empty: the operator chooses an existing .RES file in the
// browser titled "LINEAR REGRESSION FILE"; no choice ends the operation) and fits it.
//  multiplier 1 or 2: the direct single fit on all points (the start point 1, the reference the
//    last point), the relaxation time reported being multiplier x |1/slope| (2 for spin echo);
//    any other value: the operator chooses the start and reference points and a single (F4) or
//    multi-component (F3) analysis, with the multiplier 1.
//  alphaMode: the stretched models, fitted against t^alpha (alpha 1 at the start, F5 sets it).
//  report ResultsTable: the results table with its save key at the end; NoTable: no table;
//    NoWaits: no table and the fit screen drawn once, without waiting for a key (a series of
//    experiments).
// The measuring cursors (a.signalCursors 1 and 2) and their mode are given back as they were;
// the text screen is shown and cleared at the end. A file that cannot be read or fitted gets a
// message and no result (LastRelaxationTime then keeps its value). With NoWaits messages are
// shown without waiting for a key, so that a series runs on.
void ExponentialAnalysis(app::App& a, std::string_view fileName, int multiplier, bool alphaMode,
                         app::FitReport report);

// --- the computation (pure) -----------------------------------------------------------------

constexpr int kMaxPoints = 300;   // records read from a result file
constexpr int kMaxResults = 4;    // rows of the results table

struct RelaxationPoint {
  float t = 0;  // the stepped delay (s) or width
  float s = 0;  // the signal (a window integral)
};

// What the reader found in a result file.
struct ResultTableRead {
  std::vector<RelaxationPoint> points;  // at most kMaxPoints; records beyond are ignored
  enum Problem {
    Fine,
    NoRecords,     // empty, or not one complete record
    NotANumber,    // text, binary bytes or a number written wrong where a number belongs
    OutOfRange,    // t or s beyond the range of a single
  } problem = Fine;
  int badRecord = 0;              // 1-based record of NotANumber / OutOfRange
  bool lastRecordIncomplete = false;  // a last record of fewer than four numbers, left out
};
// Reads the records with the free number reading of all the program's text files. A file with a
// bad record is refused whole (points empty).
ResultTableRead readResultTable(std::string_view content);
// The operator's message for a refused file ("" when it can be used).
std::string resultTableProblemText(const ResultTableRead& r, std::string_view fileName);

// The points from `start` on (1-based) to the one before the last of the file, with the signal
// of point `ref` subtracted; when the signals then sum below zero every sign is turned (a
// recovery curve measured against its plateau). start 3 of 10 records gives records 3..9.
std::vector<RelaxationPoint> subtractReference(const std::vector<RelaxationPoint>& file, int start,
                                               int ref, bool* signTurned = nullptr);

// The abscissa of the fit: t^alpha in the stretched models, else t. Not finite (a negative t
// with a broken power, t 0 with a negative alpha) when the point has none.
double abscissa(float t, bool alphaMode, float alpha);

// The straight line through (x, ln s) of the points first..last (1-based, inclusive). Points
// without a logarithm (s 0 or negative, or no abscissa) are left out and counted.
struct LineFit {
  enum Status {
    Ok,
    TooFewPoints,  // fewer than 2 points with a logarithm: no slope
    NoSpread,      // every point at one abscissa: no slope
    NoDecay,       // slope 0 (or too small to invert): no relaxation time
    OutOfRange,    // a result that does not fit a single (amplitude, time)
  } status = TooFewPoints;
  int used = 0;     // points in the fit
  int leftOut = 0;  // points of the range without a logarithm
  double slope = 0, intercept = 0;
  double oneMinusR2 = 0;     // |1 - r^2|
  double sigma = 0;          // residual standard deviation
  bool sigmaValid = false;   // at least 3 points
  double T = 0;              // |1 / slope|
  double amplitude = 0;      // e^intercept
  bool ok() const { return status == Ok; }
};
LineFit fitLine(const std::vector<RelaxationPoint>& pts, int first, int last, bool alphaMode,
                float alpha);
// The operator's message for a fit that gave no result ("" for Ok).
std::string lineFitProblemText(const LineFit& f);

// One step of the peeling: the fitted component exp(x * slope + intercept) is subtracted from
// points 1..k, points after k are dropped, and every point 2..k whose remainder lies below 5 %
// of point 1's remainder is removed. Returns the removed points (index as they stood, t, s).
struct RemovedPoint {
  int index;
  float t, s;
};
std::vector<RemovedPoint> peelComponent(std::vector<RelaxationPoint>& pts, int k, double slope,
                                        double intercept, bool alphaMode, float alpha);

// One row of the results table.
struct FitResult {
  double T = 0;      // |1/slope|, seconds
  double A = 0;      // e^intercept
  float alpha = 1;
};
// 100 x A / (sum of every A): the relative amplitudes, summing to 100 (all 0 when the sum is 0).
std::vector<double> relativeAmplitudes(const std::vector<FitResult>& results);

}  // namespace processing

namespace processing {

// The plot frame of the fit screens in pixels: left 175, right 600, bottom 300, top 20
// (bottom 165, top 15 on the CGA screen, mode 2).
struct FitFrame {
  int left = 175, right = 600, bottom = 300, top = 20;
};
FitFrame fitFrameFor(int screenMode);

// What FitExponential gives back.
struct FitOutcome {
  KeyCode key = key::Esc;  // F2 (continue) or Esc
  LineFit fit;             // the fit of the range as it was left; fit.ok() when it gave a result
};

// The fit screen of one component: the semi-logarithmic plot of the points first..last with the
// fitted line, T (multiplier x |1/slope|, also LastRelaxationTime), 1-r², σ, and the keys to
// delete points (F1, Del), continue (F2), save the points (F3) or TEMP.RES (F4) under a new
// name, set alpha (F5, stretched models), leave (Esc). Deleting changes pts and last.
// callMode is the caller's report: other than ResultsTable the expected time is shown beside T
// (with the "VARIES more than 30%" warning), NoWaits draws the screen once and returns with Esc.
FitOutcome FitExponential(app::App& a, std::vector<RelaxationPoint>& pts, int& first, int& last,
                          const FitFrame& frame, bool alphaMode, float& alpha, int multiplier,
                          app::FitReport callMode);

}  // namespace processing
