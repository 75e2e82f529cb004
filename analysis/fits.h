// The models by the names the user gives, the automatic choice among them, and the operator
// program's own log-linear regression for comparison.
#pragma once

#include "analysis/input.h"
#include "analysis/solver.h"

#include <string>
#include <vector>

namespace fit {

struct FitSettings {
  int components = 2;        // multi
  bool offset = true;        // the constant c
  std::string irData;        // ir: "signed", "magnitude" or empty (magnitude when no signal is negative)
  std::string timeName;      // T1 or T2; empty: by the model and the direction of the curve
};

Problem problemOf(const Dataset& data);
std::size_t minimumPoints(const std::string& model, const FitSettings& s);
bool knownModel(const std::string& model);

// Fits one model by name: t2, sr, ir, multi, stretched.
Fit fitModel(const std::string& model, const Dataset& data, const FitSettings& s);

struct AutoChoice {
  std::vector<Fit> candidates;
  int chosen = -1;
  std::string reason;
};
// Fits every model that fits the curve's shape and chooses by the corrected Akaike criterion:
// the simplest model within 2 of the lowest.
AutoChoice fitAuto(const Dataset& data, const FitSettings& s);

// The operator program's single-component fit: the last point's signal is the baseline and is
// left out, the signs are turned when the sum is negative, ln(s) is regressed on t. Points whose
// signal is not above 0 after the baseline have no logarithm and are skipped.
struct LogLinear {
  bool ok = false;
  double T = 0, amplitude = 0, r2 = 0, sigma = 0;
  int used = 0, skipped = 0;
};
LogLinear logLinearFit(const std::vector<double>& t, const std::vector<double>& s);

}  // namespace fit
