// What nmr-fit says about one file: the readable report, JSON and CSV for scripts.
#pragma once

#include "analysis/fits.h"
#include "analysis/ilt.h"
#include "analysis/provenance.h"

#include <optional>
#include <string>
#include <vector>

namespace fit {

struct Outcome {
  Dataset data;
  std::string requested;  // the model named on the command line
  std::optional<Fit> fit;
  std::optional<AutoChoice> choice;
  std::optional<Distribution> distribution;
  std::optional<LogLinear> logLinear;
  Provenance provenance;
  bool timesDoubled = false;  // --spin-echo
  bool converged() const;
  bool trusted() const;  // converged, and its parameters determined by the data
};

std::string textReport(const Outcome& o, bool residuals);
std::string jsonReport(const std::vector<Outcome>& all);
std::string csvReport(const std::vector<Outcome>& all);

// The unit of the signal, from what the reader says it is ("V s" for the program's window
// integrals, "V" for a signal, "s" for a series' relaxation times); empty where the file does
// not say (plain columns).
std::string signalUnit(const Dataset& data);
// The unit of a reported parameter: times in the data's time unit, amplitudes and the offset in
// the signal's, fractions, f and beta "1".
std::string parameterUnit(const std::string& name, const Dataset& data);
// The 97.5 % point of Student's t with dof degrees of freedom (the 95 % interval is the value
// +- it times the standard uncertainty); NaN for dof below 1.
double studentT975(int dof);

// A number for JSON: shortest round-tripping text, null for NaN or infinity.
std::string jsonNumber(double v);
std::string jsonString(const std::string& s);

}  // namespace fit
