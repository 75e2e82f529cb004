// The relaxation models as separable least-squares problems: a few positive nonlinear
// parameters (relaxation times, a stretching exponent) and the amplitudes and offset, which
// enter linearly and are solved for at every step (variable projection).
#pragma once

#include <Eigen/Dense>

#include <functional>
#include <string>
#include <vector>

namespace fit {

using Eigen::MatrixXd;
using Eigen::VectorXd;

struct Model {
  std::string name;     // t2, sr, ir, multi, stretched
  std::string formula;  // as the report shows it
  int p = 1;            // nonlinear parameters, all positive, fitted as their logarithms
  int m = 1;            // linear coefficients (columns of the basis)
  std::vector<std::string> thetaNames;
  std::vector<bool> thetaIsTime;
  // Basis columns at the times for the nonlinear parameters theta; with dPhi, also the
  // derivative of column thetaColumn[k] with respect to ln(theta_k) as column k of dPhi (each
  // nonlinear parameter enters one column only).
  std::function<void(const VectorXd& t, const VectorXd& theta, MatrixXd& phi, MatrixXd* dPhi)> basis;
  std::vector<int> thetaColumn;
  // Where every nonlinear parameter is a time that makes its own column alone (columns 0 to
  // p-1) and the columns after them do not depend on theta: that column, and the others. The
  // starts are then costed from one table of columns.
  std::function<void(const VectorXd& t, double T, Eigen::Ref<VectorXd> column)> timeColumn;
  std::function<MatrixXd(const VectorXd& t)> fixedColumns;
  // Where the model can, the products of those weighted columns (the time columns of the sorted
  // distinct grid times, then the others) without a pass over the points; false otherwise.
  std::function<bool(const VectorXd& t, const VectorXd& w, const std::vector<double>& times, MatrixXd& products)> columnProducts;
  // Otherwise a model may cost its grid of starts itself (the sums of squares with the
  // coefficients solved for, weights w; a start it rules out without costing stays infinite and
  // is not tried); without either every start is projected.
  std::function<void(const VectorXd& t, const VectorXd& y, const VectorXd& w, std::vector<double>& cost)> costGrid;
  // The reported parameters from theta and the coefficients.
  std::vector<std::string> paramNames;
  std::function<VectorXd(const VectorXd& theta, const VectorXd& c)> natural;
  // The curve at any times, where it is not the basis times the coefficients (|ir|).
  std::function<VectorXd(const VectorXd& t, const VectorXd& theta, const VectorXd& c)> evaluate;
  MatrixXd grid;               // start values of theta that are tried, one a column
  VectorXd lower, upper;       // bounds of theta
  int discreteChoices = 0;     // counted in the information criterion (the null of |ir|)
};

// The span of times the models look for relaxation times in, from the data's times.
struct TimeSpan {
  double first = 0;  // smallest positive time or spacing
  double last = 0;   // largest time
};
TimeSpan timeSpan(const VectorXd& t);

// A * exp(-t/T) + c
Model decayModel(const TimeSpan& s, bool offset, const std::string& timeName);
// A * (1 - exp(-t/T1)) + c
Model saturationModel(const TimeSpan& s, bool offset, const std::string& timeName);
// A * (1 - 2f exp(-t/T1)) on signed data (an offset there only adds to A)
Model inversionSignedModel(const TimeSpan& s, const std::string& timeName);
// |A * (1 - 2f exp(-t/T1))| + c on magnitude data whose first `flipped` points lie before the
// null: there the signal is the negative of the curve.
Model inversionMagnitudeModel(const TimeSpan& s, int n, int flipped, bool offset, const std::string& timeName);
// sum of A_i exp(-t/T_i) + c, i = 1..k
Model multiModel(const TimeSpan& s, int k, bool offset, const std::string& timeName);
// A * exp(-(t/T)^beta) + c
Model stretchedModel(const TimeSpan& s, bool offset, const std::string& timeName);

}  // namespace fit
