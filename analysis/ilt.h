// Relaxation-time distributions: the regularised inverse Laplace transform. Non-negative
// amplitudes on a logarithmic grid of times, smoothed by a second-difference penalty whose
// weight is chosen by generalised cross-validation or the corner of the L-curve.
#pragma once

#include "analysis/input.h"
#include "analysis/models.h"

#include <string>
#include <vector>

namespace fit {

// Lawson-Hanson non-negative least squares: min |A x - b| with x >= 0.
VectorXd nnls(const MatrixXd& A, const VectorXd& b, int* iterations = nullptr);

struct IltSettings {
  int grid = 100;         // number of times in the grid
  double low = 0, high = 0;  // grid range in seconds; 0: from the data's times
  std::string rule = "gcv";  // gcv, lcurve, or fixed (then lambda)
  double lambda = 0;
  bool offset = true;
  std::string timeName;   // empty: T2 for a decay, T1 for a recovery
};

struct Peak {
  double position = 0;   // geometric mean time of the peak
  double area = 0;       // sum of its amplitudes
  double fraction = 0;   // of the whole distribution
  double low = 0, high = 0;  // grid times where it starts and ends
};

struct Distribution {
  std::string kernel;    // decay, saturation or inversion
  std::string timeName;
  VectorXd T, amplitude;
  double offset = 0;
  double lambda = 0;
  std::string rule;
  VectorXd lambdas, score, residualNorm, roughness;  // the scan the choice was made on
  double chi2 = 0, chi2Reduced = 0, effectiveParameters = 0;
  std::vector<Peak> peaks;
  double geometricMean = 0;
  VectorXd fitted, residual;
  std::vector<std::string> warnings, notes;
  VectorXd curve(const VectorXd& t) const;
};

Distribution invertLaplace(const Dataset& data, const IltSettings& settings);

// The L-curve's corner over a scan of smoothings: each point's score, the larger the nearer the
// corner (the point nearest the origin of the log-log curve of the penalty's norm against the
// residual's, both scaled to [0, 1]), sought only among the points whose residual is within 5 %
// of the least (the others score minus infinity). Beyond that the smoothing has merged or
// broadened the peaks while the penalty's norm keeps falling over decades; scaled over the whole
// scan that tail draws the nearest point into it.
VectorXd lcurveCorner(const VectorXd& residualNorm, const VectorXd& penaltyNorm);

}  // namespace fit
