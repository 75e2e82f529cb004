// Weighted separable nonlinear least squares: Levenberg-Marquardt on the logarithms of the
// nonlinear parameters with the linear coefficients projected out (variable projection,
// Kaufman's Jacobian), several starts from a grid, and the uncertainties at the optimum.
#pragma once

#include "analysis/models.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fit {

struct Solution {
  VectorXd theta, c;
  double chi2 = 0;  // weighted sum of squared residuals
  int iterations = 0;
  int starts = 0;   // starts refined
  int costed = 0;   // grid starts whose sum of squares was finite
  int grid = 0;     // grid starts costed
  bool converged = false;
  std::string why;  // why it did not converge
  // The basis and its derivatives at theta as the optimiser computed them last (empty where it
  // did not), so that the uncertainties need not compute them again.
  MatrixXd phi, dphi;
};

struct Problem {
  VectorXd t, y, w;  // w: the weight of each point's residual, 1/sigma
};

// Levenberg-Marquardt from one start.
Solution refine(const Model& model, const Problem& pr, const VectorXd& theta0, int maxIterations = 200);
// The sum of squares at every start of the model's grid, the coefficients solved for.
std::vector<double> costStarts(const Model& model, const Problem& pr);
// Every grid start is costed, the best few are refined, the best result is kept.
Solution solve(const Model& model, const Problem& pr, int refined = 3);
// The weighted sum of squares with the coefficients solved for theta (no iteration).
double projectedChi2(const Model& model, const Problem& pr, const VectorXd& theta, VectorXd* c = nullptr);

struct Parameter {
  std::string name;
  double value = 0;
  double sigma = 0;  // standard uncertainty, NaN when the data do not determine it
  double bootLow = NAN, bootHigh = NAN, bootSigma = NAN;  // residual bootstrap 2.5 / 97.5 %
};

struct Fit {
  std::string model;
  std::string formula;
  Model form;  // the model as fitted, for its curve and refits
  Solution solution;
  std::vector<Parameter> params;
  int n = 0, dof = 0;
  double chi2 = 0, chi2Reduced = 0;
  double aicc = 0;
  bool weighted = false;
  bool converged = false;
  std::string why;
  // Whether the data determine the parameters: false where the search converged to values the
  // data cannot tell (no uncertainty, a time not determined, components cancelling each other);
  // such a fit is not to be trusted however well it converged.
  bool determined = true;
  std::string undetermined;  // why not
  VectorXd fitted, residual;
  std::vector<std::string> warnings, notes;
  int bootstrapRuns = 0, bootstrapFailed = 0;

  const Parameter* param(const std::string& name) const;
  double value(const std::string& name) const;
  VectorXd curve(const VectorXd& t) const;
  bool trusted() const { return converged && determined; }
  void notDetermined(const std::string& why);
};

// The uncertainties (covariance from the Jacobian at the optimum, scaled by the residual), the
// information criterion and the warnings about parameters the data do not determine.
Fit finish(const Model& model, const Problem& pr, const Solution& s, bool weighted);

// Residual bootstrap: N refits of the fitted curve plus resampled residuals, from a fixed
// random start so that a run can be repeated.
void bootstrap(Fit& fit, const Problem& pr, int runs, std::uint64_t randomStart);

}  // namespace fit
